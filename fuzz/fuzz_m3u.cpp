// Playlist files ("*.m3u") imported from anywhere: the text is read into
// track paths relative to the file's folder, and the same bytes are read as
// a playlist file whose entries are looked at on disk.
#include "FuzzSupport.h"

#include "library/M3UPlaylist.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString file = fuzz::scratchPath(QStringLiteral("set.m3u"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    parseM3UPlaylist(bytes, QStringLiteral("/media/usb/sets"));
    if (!fuzz::writeFile(file, bytes))
        return 0;
    QStringList paths, skipped;
    readM3UPlaylist(file, paths, &skipped);
    return 0;
}
