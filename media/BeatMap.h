#pragma once
// The beats of one track, in one-second buckets of ten slots each, so that
// storage is fixed when the map is made and a search touches only the buckets
// between a position and its answer.
//
//   vyr::ref_ptr<BeatMap> map(new BeatMap(240.0, 44100, false));
//   map->add(22050, 1.5, 1);
//   Beat next = map->findNext(-1);   // next.position == 22050
//
// In the raw map a beat's value is its strength and its type its band bits
// (1 low, 2 middle, 4 high). In a corrected map the type is the beat's number
// and the value its origin: -1 anchor, 1 set by the walk, 0 constant grid.
//
// Threads: the slots belong to the thread that runs the analysis or the grid
// edit. The position index may be read from any thread, the audio thread
// included, through indexedPosition(): it is an array of atomics sized at
// construction and published entry by entry, so a reader never waits and sees
// each entry from either the old or the new grid. Rebuilds are serialised by
// a mutex that readers never take.

#include "state/refcounted.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// One beat; position -1 means "none".
struct Beat
{
    int position = -1;
    double value = 0.0;
    int type = 0;

    bool valid() const noexcept { return position >= 0; }
    bool isAnchor() const noexcept { return value == -1.0; }
};

// What getBeats hands out: a grid beat, its number and whether it is pinned.
struct BeatRecord
{
    int position = 0;
    int number = 0;
    bool anchor = false;
};

class BeatMap : public vyr::refcounted
{
public:
    static constexpr int kSlotsPerBucket = 10;
    static constexpr int kLowBand = 1;

    BeatMap(double lengthSeconds, int sampleRate, bool complete);
    BeatMap(const BeatMap&) = delete;
    BeatMap& operator=(const BeatMap&) = delete;

    // Inserts in position order; a position outside the table is ignored, a
    // beat that finds its bucket full of earlier beats is dropped.
    void add(int position, double value, int type);
    // Removes the beat at exactly this position, if any.
    void remove(int position);
    void clear();

    Beat findPrevious(int position) const;      // last beat strictly before
    Beat findNext(int position) const;          // first beat strictly after (-1: from the start)
    Beat findNearest(int position) const;       // ties go to the later beat
    Beat findPreviousLowBand(int position) const;
    Beat findNextLowBand(int position) const;

    // The first beats in order, at most `capacity` records.
    void getBeats(BeatRecord* records, int capacity, int& count) const;
    // Beats whose value is -1. Cached; counted again when asked or unknown.
    int countAnchors(bool recount);

    void rebuildIndex();
    // The position at that index of the position index, or -1. Wait-free.
    int indexedPosition(int index) const noexcept;

    void setAnchor(int position, bool on);
    void shift(double frames);
    void renumber(bool keepFirst);
    void renumberFrom(int offset);
    void fillGrid(double bpm, int anchor);
    int moveBeat(int from, int to, double beatLength);

    // Helpers for callers that walk the map.
    int nextBeatAfter(int position) const;      // or position + 1 s past the table, + 10000 past the last slot
    int previousBeatBefore(int position) const; // or position - 10000
    bool hasBeatInRange(int from, int to) const; // any beat with from <= position < to
    std::vector<int> allPositions() const;
    std::vector<Beat> beats() const;
    // Replaces the map's beats by these (in any order); the index is rebuilt
    // once at the end when the map is complete.
    void assign(const std::vector<Beat>& beats);
    // A copy of every slot, the index and the anchor count.
    vyr::ref_ptr<BeatMap> clone() const;

    bool isComplete() const noexcept { return m_complete; }
    void setComplete(bool complete) noexcept { m_complete = complete; }
    double lengthSeconds() const noexcept { return m_lengthSeconds; }
    int sampleRate() const noexcept { return m_sampleRate; }
    int bucketCount() const noexcept { return m_bucketCount; }
    int capacity() const noexcept { return m_bucketCount * kSlotsPerBucket; }
    // The capacity of a map for a track of that length.
    static int capacityFor(double lengthSeconds, int sampleRate) noexcept;
    // Frames covered by the table: positions from 0 up to this, excluded.
    long long tableFrames() const noexcept { return (long long)m_sampleRate * m_bucketCount; }
    // Frames of the track: sampleRate · lengthSeconds.
    double trackFrames() const noexcept { return m_sampleRate * m_lengthSeconds; }
    // The shortest spacing a filled stretch may have: closer beats would
    // overflow the buckets (and a step below a frame would never end).
    double minimumStep() const noexcept { return m_sampleRate > kSlotsPerBucket ? double(m_sampleRate) / kSlotsPerBucket : 1.0; }

private:
    bool insert(int position, double value, int type);
    bool erase(int position);
    int bucketOf(long long position) const noexcept;

    double m_lengthSeconds;
    int m_sampleRate;
    int m_bucketCount;
    std::vector<int> m_positions;
    std::vector<double> m_values;
    std::vector<int> m_types;
    int m_highestSlot = -1;
    bool m_complete;
    int m_anchorCount = -1;

    std::mutex m_indexWriter;
    std::unique_ptr<std::atomic<int>[]> m_positionIndex;
    std::atomic<int> m_lastIndexEntry{-1};
};
