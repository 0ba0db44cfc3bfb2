// iPod music databases ("iPod_Control/iTunes/iTunesDB") as the library finds
// them on a mounted iPod: parsed at the first look-up of a file on the
// volume, then tracks looked up by their files.
#include "FuzzSupport.h"

#include "media/IpodDatabase.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    QDir().mkpath(fuzz::scratchPath(QStringLiteral("ipod/iPod_Control/iTunes")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const juce::File volume(juce::String::fromUTF8(fuzz::scratchPath(QStringLiteral("ipod")).toUtf8().constData()));
    static const QString database = fuzz::scratchPath(QStringLiteral("ipod/iPod_Control/iTunes/iTunesDB"));
    if (!fuzz::writeFile(database, data, size))
        return 0;
    IpodDatabase db(juce::Array<juce::File>{volume});
    for (const char* name : {"iPod_Control/Music/F01/XYZ.m4a", "iPod_Control/Music/F02/AB.mp3", "elsewhere.mp3"})
        if (const IpodDbItem* item = db.findTrack(volume.getChildFile(name)))
            item->title.length();
    IpodDbNode node(volume);
    node.parse();
    node.trackCount();
    node.playlistCount();
    return 0;
}
