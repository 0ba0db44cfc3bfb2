// Track analysis files ("<track>.zad"): the tags and the analysis block as
// the library and the decks read them, the cache of loaded tracks that fills
// its records from them, and both writers, which keep what they do not
// replace.
#include "FuzzSupport.h"

#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "media/TrackMetaDataCache.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    static FModSystem decoders;
    PeakFileStore::makeInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString trackName = fuzz::scratchPath(QStringLiteral("track.mp3"));
    static const juce::String track = juce::String::fromUTF8(trackName.toUtf8().constData());
    static const QString zad = trackName + QStringLiteral(".zad");
    PeakFileStore& store = *PeakFileStore::instance();
    if (!fuzz::writeFile(zad, data, size))
        return 0;

    TrackMetaData tags;
    store.readTags(track, tags);
    int version = 0;
    juce::MemoryBlock block = store.readAnalysis(track, version);
    PeakFileStore::isAnalysisBlockValid(block.getData(), block.getSize());

    {
        // A loaded track's record, filled from the file (and written back
        // when the file is old).
        TrackMetaDataCache cache;
        cache.field(juce::File(track), TrackMetaData::Bpm);
    }

    tags[TrackMetaData::Artist] = "Writer";
    store.writeTags(track, tags);
    store.writeAnalysis(track, block, 128.0);
    store.readTags(track, tags);
    store.readAnalysis(track, version);
    QFile::remove(zad);
    return 0;
}
