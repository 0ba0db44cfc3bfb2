#pragma once
// The per-track analysis file: the track's tag texts and its analysis block
// (tempo, loop, cue point, quick cues, waveform overview), kept in
// "<track path>.zad" beside the track. Every other part of the program reaches
// these files through this class.
//
//   PeakFileStore& store = *PeakFileStore::instance();
//   int version = PeakFileStore::currentVersion;
//   juce::MemoryBlock block = store.readAnalysis(trackPath, version);
//
// Thread-safety: every operation may run on any thread at the same time as
// any other, here or in another process; each one holds the file's ".lck"
// lock for its whole duration. A file is never rewritten in place: the new
// content goes to a temporary file in the same folder that then replaces the
// old one, so a reader sees the old file or the new one, never a torn one,
// and a failed write leaves the old content. A read-only analysis file is
// left alone by every writer. The flags may be set from any thread.

#include "media/TrackMetaData.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

class PeakFileStore
{
public:
    static constexpr int currentVersion = 11;
    static constexpr int oldestVersion = 5;
    // Fixed part of the analysis block before the waveform overview.
    static constexpr int analysisHeaderBytes = 44;

    PeakFileStore() = default;
    PeakFileStore(const PeakFileStore&) = delete;
    PeakFileStore& operator=(const PeakFileStore&) = delete;

    // The process-wide store: none before makeInstance, none after deleteInstance.
    static PeakFileStore* instance() noexcept;
    static PeakFileStore& makeInstance();
    // Lets the process's store go: at once, or once the last hold on it goes.
    static void deleteInstance();
    // The process-wide store, held: it stays for the holder however long a
    // use takes, also past deleteInstance. For work that may outlast the
    // engine (a file that answers after the quit).
    static std::shared_ptr<PeakFileStore> hold();

    void setWriteEnabled(bool enabled) noexcept { writeEnabled.store(enabled); }
    void setReadEnabled(bool enabled) noexcept { readEnabled.store(enabled); }
    bool isWriteEnabled() const noexcept { return writeEnabled.load(); }
    bool isReadEnabled() const noexcept { return readEnabled.load(); }

    // The track path with ".zad" appended.
    static juce::String peakFilePath(const juce::String& trackPath);

    // Replaces the stored tags (fields 0 to 12) and keeps the analysis block.
    void writeTags(const juce::String& trackPath, const TrackMetaData& tags);

    // Both at once, in one replacement of the file: what the analysis of a
    // track stores. beforeReplacing, when given, runs once the new file is
    // written and on the disk, just before it replaces the old one (the lock
    // still held): false leaves the old file. It does not run when nothing
    // is to be replaced (writing is off, the file is read-only or unreadable,
    // or the new file could not be written).
    void writeTagsAndAnalysis(const juce::String& trackPath, const TrackMetaData& tags,
                              const juce::MemoryBlock& block,
                              const std::function<bool()>& beforeReplacing = {});

    // Fills the stored leading fields of tags (9, 11 or 13 of them, by the
    // file's version) and clears its cache mark. Answers the file's version,
    // or 0 when there are no usable tags. With alreadyLocked the caller holds
    // the file's lock.
    int readTags(const juce::String& trackPath, TrackMetaData& tags, bool alreadyLocked = false);

    // Replaces the analysis block and keeps the tags, with the BPM field set
    // to tempo printed with one decimal, and the length field to lengthMs
    // (the milliseconds a deck decoded) when that is not negative.
    void writeAnalysis(const juce::String& trackPath, const juce::MemoryBlock& block, double tempo,
                       juce::int64 lengthMs = -1);

    // Answers everything after the tags, or an empty block when there is no
    // file, no block or a damaged one. version is set to the file's version
    // when the file could be read, and left as it was otherwise.
    juce::MemoryBlock readAnalysis(const juce::String& trackPath, int& version);

    // Deletes the track's analysis file unless it is read-only.
    void removePeakFile(const juce::String& trackPath);

    // True when the analysis block's overview count agrees with its size.
    static bool isAnalysisBlockValid(const void* data, size_t size) noexcept;

private:
    std::atomic<bool> writeEnabled{true};
    std::atomic<bool> readEnabled{true};
};

// The track path with ".zad" appended; the one rule for the whole program.
juce::String peakFilePathFor(const juce::String& trackPath);
