/*
 * Collects a track's texts from several tag sources into one record and keeps the records in a map
 * keyed by full path. A lookup goes through withRecord, which calls fill when the map has no
 * record. fill takes the tags from the analysis file and turns to readTrackMetaData when those are
 * absent or of an older version. Map access happens under m_lock, tag reading and writing outside
 * it.
 */
#include "media/TrackMetaDataCache.h"

#include "media/AudioHelpers.h"
#include "media/HeldInstance.h"
#include "media/FModAudioFormat.h"
#include "media/IpodDatabase.h"
#include "media/PeakFileStore.h"
#include "media/WMAAudioFormat.h"
#include "media/WMFAudioFormat.h"

#include <atomic>
#include <cmath>
#include <memory>

namespace {

HeldInstance<TrackMetaDataCache> theCache;

// Tags from one source fill only what that source knows: an empty text
// never hides a text an earlier source found.
void put(TrackMetaData& record, int index, const juce::String& text)
{
    if (text.isNotEmpty())
        record[index] = text;
}

// Rounds to whole kilobits: 320000 becomes "320", while a rate that rounds to 0 gives an empty
// text, which put then ignores.
juce::String kilobitsText(double bitsPerSecond)
{
    const juce::int64 kbps = std::llround(bitsPerSecond * 0.001);
    return kbps != 0 ? juce::String(kbps) : juce::String();
}

} // namespace

// The sources fill the same record one after another, and a later one replaces what an earlier one
// found whenever its own text is not empty. Moving a block therefore changes which source wins.
bool readTrackMetaData(const juce::File& file, TrackMetaData& record)
{
    const juce::String path = file.getFullPathName();
    const juce::String extension = file.getFileExtension();

    // Held: a reading left to end by itself (a share that stopped
    // answering) may go on past the engine's end.
    const std::shared_ptr<IpodDatabase> ipod = IpodDatabase::hold();
    if (ipod && ipod->isOnIpod(file))
        if (const IpodDbItem* item = ipod->findTrack(file)) {
            put(record, TrackMetaData::Title, item->title);
            put(record, TrackMetaData::Artist, item->artist);
            put(record, TrackMetaData::Album, item->album);
            put(record, TrackMetaData::Comment, item->comment);
            put(record, TrackMetaData::TrackNumber, item->trackNumber);
            put(record, TrackMetaData::Genre, item->genre);
            put(record, TrackMetaData::Bitrate, item->bitRate);
            put(record, TrackMetaData::Year, item->year);
            put(record, TrackMetaData::Length, item->length);
            put(record, TrackMetaData::Type, typeNameForExtension(extension));
        }

    {
        FModAudioFormat format;
        if (format.canHandleFile(file))
            if (std::unique_ptr<FModAudioFormatReader> reader{format.createReaderForFile(file)}) {
                put(record, TrackMetaData::Title, reader->getTag("TITLE"));
                put(record, TrackMetaData::Artist, reader->getTag("ARTIST"));
                put(record, TrackMetaData::Album, reader->getTag("ALBUM"));
                put(record, TrackMetaData::Genre, reader->getTag("GENRE"));
                put(record, TrackMetaData::Comment, reader->getTag("COMMENT"));
            }
    }

    WMHeaderAttributes header;
    // Indexed in the order of WMHeaderAttributes, not of TrackMetaData::Field: 0 is the title, 1
    // the album and 2 the artist.
    juce::String texts[9];
    if (extension.equalsIgnoreCase(".wma") || extension.equalsIgnoreCase(".mp3")
        || extension.equalsIgnoreCase(".wav")) {
        // A failed read copies nothing; the type below is set either way, since it depends on the
        // extension alone.
        if (header.read(path, texts)) {
            put(record, TrackMetaData::Title, texts[0]);
            put(record, TrackMetaData::Artist, texts[2]);
            put(record, TrackMetaData::Album, texts[1]);
            put(record, TrackMetaData::Comment, texts[4]);
            put(record, TrackMetaData::TrackNumber, texts[5]);
            put(record, TrackMetaData::Genre, texts[3]);
            put(record, TrackMetaData::Bitrate, kilobitsText(texts[7].getDoubleValue()));
            put(record, TrackMetaData::Year, texts[8]);
        }
        put(record, TrackMetaData::Type, typeNameForExtension(extension));
    } else if (header.readGenreAndBpm(path, texts)) {
        put(record, TrackMetaData::Genre, texts[3]);
    }

    {
        WMFAudioFormat format;
        if (format.canHandleFile(file))
            if (std::unique_ptr<WMFAudioFormatReader> reader{format.createReaderForFile(file)}) {
                // Listed in the order of TrackMetaData::Field, because i indexes both this table
                // and the record.
                static const char* const keys[TrackMetaData::NumFields] = {
                    "Artist", "Title", "Album", "TrackNumber", "BPM", "Key", "Genre",
                    "Length", "Comment", "Type", "Bitrate", "Year", "Label", "FileName"};
                for (int i = 0; i < TrackMetaData::NumFields; ++i)
                    if (i != TrackMetaData::Bitrate)
                        put(record, i, reader->metadataValues[keys[i]]);
                // The reader's own "Bitrate" text is the rate shifted right by 10, so 128000 bits
                // per second reads 125 there; the decoder's rate put through kilobitsText gives
                // 128.
                put(record, TrackMetaData::Bitrate, kilobitsText(double(reader->decoder().bitRate())));
            }
    }

    // An untagged "Intro.mp3" gets the artist "Intro"; a text in either of the two fields is
    // enough to skip this.
    if (record[TrackMetaData::Artist].isEmpty() && record[TrackMetaData::Title].isEmpty())
        record[TrackMetaData::Artist] = file.getFileNameWithoutExtension();
    // Set last and without put, replacing the full path that fill or the AAC reader left here.
    record[TrackMetaData::FileName] = file.getFileName();
    return true;
}

TrackMetaDataCache* TrackMetaDataCache::instance() noexcept
{
    return theCache.get();
}

TrackMetaDataCache& TrackMetaDataCache::makeInstance()
{
    return theCache.make();
}

void TrackMetaDataCache::deleteInstance()
{
    theCache.drop();
}

std::shared_ptr<TrackMetaDataCache> TrackMetaDataCache::hold()
{
    return theCache.hold();
}

void TrackMetaDataCache::fill(const juce::File& file)
{
    const juce::String key = file.getFullPathName();
    TrackMetaData record;
    record[TrackMetaData::FileName] = key;

    if (file.getFileExtension() == ".cda") {
        record[TrackMetaData::Artist] = file.getFileNameWithoutExtension();
        // The assignment replaces an earlier record of the track, its mark included, unlike the
        // emplace at the end.
        std::lock_guard<std::mutex> hold(m_lock);
        m_records[key] = record;
        return;
    }
    {
        // Spares a known track the file reading. The answer can be outdated once the lock is
        // released, which the emplace below allows for.
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_records.count(key) != 0)
            return;
    }

    // The files are read without the lock: another thread may fill the same
    // track meanwhile, and the first record stored stays.
    const std::shared_ptr<PeakFileStore> store = PeakFileStore::hold();
    const int version = store != nullptr ? store->readTags(key, record, false) : 0;
    if (version == 0) {
        readTrackMetaData(file, record);
    } else if (version < 9) {
        // Stored tags of a version below 9 are kept and topped up from the audio file: version 7
        // takes year and label, version 4 also type and bit rate. An empty fresh text leaves the
        // stored one.
        TrackMetaData fresh;
        readTrackMetaData(file, fresh);
        put(record, TrackMetaData::Year, fresh[TrackMetaData::Year]);
        put(record, TrackMetaData::Label, fresh[TrackMetaData::Label]);
        if (version <= 5) {
            put(record, TrackMetaData::Type, fresh[TrackMetaData::Type]);
            put(record, TrackMetaData::Bitrate, fresh[TrackMetaData::Bitrate]);
        }
    }
    // Tags already at version 9 or later are not written again, and neither are those of a track
    // on an iPod.
    const std::shared_ptr<IpodDatabase> ipod = IpodDatabase::hold();
    if (version < 9 && store != nullptr && !(ipod && ipod->isOnIpod(file)))
        store->writeTags(key, record);

    std::lock_guard<std::mutex> hold(m_lock);
    // emplace does nothing when another thread stored the track first, so marks and edits made to
    // that record meanwhile survive.
    m_records.emplace(key, record);
}

// Runs the action on the record under the lock and returns its result by value, so callers get a
// copy. The action must not call back into the cache, because std::mutex is not recursive. The
// deduced return type requires this definition to stand above the methods that use it.
template <class Action>
auto TrackMetaDataCache::withRecord(const juce::File& file, Action action)
{
    const juce::String key = file.getFullPathName();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            const auto it = m_records.find(key);
            if (it != m_records.end())
                return action(it->second);
        }
        // Called with the lock released, since fill takes it itself. fill leaves a record in the
        // map unless it throws, so the next pass finds one.
        fill(file);
    }
}

TrackMetaData TrackMetaDataCache::record(const juce::File& file)
{
    return withRecord(file, [](TrackMetaData& r) { return r; });
}

juce::String TrackMetaDataCache::field(const juce::File& file, int index)
{
    // Checked before the lookup, so a bad index loads no track; 13 passes, while 14 would make the
    // array's at() throw.
    if (index < 0 || index >= TrackMetaData::NumFields) {
        juce::Logger::writeToLog("TrackMetaDataCache: no field " + juce::String(index) + " for "
                                 + file.getFullPathName());
        return {};
    }
    return withRecord(file, [index](TrackMetaData& r) { return r[index]; });
}

TrackMetaData TrackMetaDataCache::mark(const juce::File& file)
{
    // The copy is taken after the mark is set, so the returned record carries it.
    return withRecord(file, [](TrackMetaData& r) {
        r.cacheMark = true;
        return r;
    });
}

bool TrackMetaDataCache::isMarked(const juce::File& file)
{
    return withRecord(file, [](TrackMetaData& r) { return r.cacheMark; });
}

void TrackMetaDataCache::setField(const juce::File& file, int index, const juce::String& text, bool writeBack)
{
    if (index < 0 || index >= TrackMetaData::NumFields) {
        juce::Logger::writeToLog("TrackMetaDataCache: no field " + juce::String(index) + " for "
                                 + file.getFullPathName());
        return;
    }
    const juce::String key = file.getFullPathName();
    TrackMetaData copy;
    {
        // The record is compared, changed and copied under one lock; the copy lets the analysis
        // file be written after its release. An unchanged text ends here, without a write.
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = m_records.find(key);
        if (it == m_records.end() || it->second[index] == text)
            return;
        it->second[index] = text;
        copy = it->second;
    }
    if (writeBack)
        if (PeakFileStore* store = PeakFileStore::instance())
            store->writeTags(key, copy);
}

// Only looks: an unknown track is not filled.
bool TrackMetaDataCache::contains(const juce::File& file) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records.count(file.getFullPathName()) != 0;
}

size_t TrackMetaDataCache::size() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records.size();
}
