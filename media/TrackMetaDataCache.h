#pragma once
// The tags of every track the decks have loaded, kept for the process's
// life: a record is read once, from the track's analysis file when that
// holds recent tags, otherwise from the audio file (readTrackMetaData), and
// then written back into the analysis file so the next run is cheap.
//
//   TrackMetaData tags = TrackMetaDataCache::instance()->record(file);
//   deckArtist = tags[TrackMetaData::Artist];
//
// One cache per process, made and deleted by the engine root node. Every
// operation may run on any thread: the map is guarded by a lock, files are
// read and written outside it, and records are handed out as copies.

#include "media/TrackMetaData.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>

class TrackMetaDataCache
{
public:
    TrackMetaDataCache() = default;
    TrackMetaDataCache(const TrackMetaDataCache&) = delete;
    TrackMetaDataCache& operator=(const TrackMetaDataCache&) = delete;

    // The process-wide cache: none before makeInstance, none after deleteInstance.
    static TrackMetaDataCache* instance() noexcept;
    static TrackMetaDataCache& makeInstance();
    // Lets the cache go: at once, or once the last hold on it goes.
    static void deleteInstance();
    // The cache, held for a reading that may outlast the engine (a file
    // whose folder answers only after the quit).
    static std::shared_ptr<TrackMetaDataCache> hold();

    // Adds the record of a file that has none. An audio-CD track (".cda")
    // always gets a fresh record named after the track and touches no file.
    void fill(const juce::File& file);

    // The operations below fill a missing record first.
    TrackMetaData record(const juce::File& file);
    // Field 0 to 13; an empty text, with a log line, for any other index.
    juce::String field(const juce::File& file, int index);
    // Sets the record's mark and answers the record.
    TrackMetaData mark(const juce::File& file);
    bool isMarked(const juce::File& file);

    // Only for a file that already has a record: stores a changed text and,
    // with writeBack, the record's tags into the analysis file.
    void setField(const juce::File& file, int index, const juce::String& text, bool writeBack);

    bool contains(const juce::File& file) const;
    size_t size() const;

private:
    template <class Action>
    auto withRecord(const juce::File& file, Action action);

    mutable std::mutex m_lock;
    std::map<juce::String, TrackMetaData> m_records; // by full path, letter case significant
};

// Fills record from the audio file's own tags: the iPod database, the
// fallback format's tags, the Windows Media header attributes and the AAC
// reader, in that order; a source never replaces a text with an empty one.
// Field 13 becomes the file's name. Always true.
bool readTrackMetaData(const juce::File& file, TrackMetaData& record);
