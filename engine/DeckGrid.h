#pragma once
// A deck's beat grid as other threads see it: an immutable BeatDetector
// snapshot behind an atomic pointer. Every change (a tempo edit, a phase
// move, an analysis slice) clones the newest snapshot, changes the copy and
// publishes it; the snapshot it replaces waits in a release queue until the
// audio thread has begun a later buffer, so a buffer that read the old one
// has ended before it goes.
//
// While the analysis of a new track builds the grid, the grid it builds is
// kept apart from the user's edits: each slice it takes publishes its grid
// with every edit the user made since the track's grid began laid over it
// again, in the order made. A grid the user edited during the analysis is
// then the analysis's grid as the user edited it, never the analysis's alone.
//
//   grid.startAnalysis(new BeatDetector(rate, frames, variance, data));   // a new track
//   grid.feed([&](BeatDetector& d) { d.addSamples(l, r, n, last); }, last);   // its analysis
//   grid.userEdit([](BeatDetector& d) { d.setBpm(128.0, -1); });  // any thread but audio
//   grid.edit([&](BeatDetector& d) { d.loadContent(file, path, false); });   // not the user's
//   if (vyr::ref_ptr<BeatDetector> d = grid.current()) d->localBpm(p);   // any thread
//   BeatDetector* d = grid.audio();                                 // audio thread, this buffer only
//   grid.bufferBegins();                                            // audio thread, every buffer
//
// Threads: edits, slices and replacements are serialised by a writer lock
// that readers never take; current() takes a short lock to count its
// reference (not on the audio thread, where the count is never the last);
// audio() and bufferBegins() neither lock nor allocate. An edit must not
// call back into its grid.

#include "engine/ReleaseQueue.h"
#include "media/BeatDetector.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class DeckGrid
{
public:
    DeckGrid() = default;
    ~DeckGrid();
    DeckGrid(const DeckGrid&) = delete;
    DeckGrid& operator=(const DeckGrid&) = delete;

    BeatDetector* audio() const noexcept { return m_published.load(); }
    // The cell the time-stretch reader reads its boundaries through.
    const std::atomic<BeatDetector*>* cell() const noexcept { return &m_published; }
    vyr::ref_ptr<BeatDetector> current() const;
    bool exists() const noexcept { return audio() != nullptr; }

    // Publishes a new grid (null: none); no analysis builds it.
    void replace(vyr::ref_ptr<BeatDetector> fresh);
    // Publishes the empty grid of a new track, which its analysis builds from
    // here (feed) unless the track's files give it its grid (endAnalysis).
    void startAnalysis(vyr::ref_ptr<BeatDetector> fresh);
    // The grid is no longer the analysis's to build: the user's edits from
    // here are plain edits.
    void endAnalysis();
    // Runs change on a copy of the newest grid and publishes the copy; false
    // (nothing run) without a grid. For the changes that are not the user's
    // (a grid read from the files, a sample's own tempo).
    template <class Change>
    bool edit(Change&& change)
    {
        std::lock_guard<std::mutex> writing(m_writer);
        vyr::ref_ptr<BeatDetector> newest = current();
        if (!newest)
            return false;
        vyr::ref_ptr<BeatDetector> copy = newest->clone();
        change(*copy);
        publish(std::move(copy));
        return true;
    }
    // A user's edit: as edit, and while the analysis builds the grid it is
    // kept and run again over each grid the analysis publishes. So it must
    // own what it captures and depend on nothing but the grid it is given.
    using Change = std::function<void(BeatDetector&)>;
    bool userEdit(Change change);
    // One slice of the analysis: slice runs on a copy of the analysis's own
    // newest grid, which is published with the user's edits laid over it;
    // last: the analysis has its grid, and ends. Without an analysis running,
    // as edit. false (nothing run) without a grid.
    template <class Slice>
    bool feed(Slice&& slice, bool last)
    {
        std::lock_guard<std::mutex> writing(m_writer);
        // Without an edit of the user's the analysis goes on from the grid
        // shown, as it always did.
        vyr::ref_ptr<BeatDetector> base = m_analysed && !m_userEdits.empty() ? m_analysed : current();
        if (!base)
            return false;
        vyr::ref_ptr<BeatDetector> copy = base->clone();
        slice(*copy);
        publish(analysed(std::move(copy), last));
        return true;
    }

    void bufferBegins() noexcept { m_release.bufferBegins(); }
    std::size_t retiredCount() const { return m_release.pendingCount(); }

private:
    void publish(vyr::ref_ptr<BeatDetector> fresh);
    // Keeps grid as the analysis's newest (while one runs) and answers the
    // grid to publish: a copy of it with the user's edits, where there are any.
    vyr::ref_ptr<BeatDetector> analysed(vyr::ref_ptr<BeatDetector> grid, bool last);

    std::mutex m_writer;
    // Under m_writer: the analysis's own newest grid, never edited by the
    // user (null when no analysis builds the grid), and the user's edits
    // made since the track's grid began, in order.
    vyr::ref_ptr<BeatDetector> m_analysed;
    std::vector<Change> m_userEdits;
    mutable std::mutex m_owner;
    vyr::ref_ptr<BeatDetector> m_current;
    std::atomic<BeatDetector*> m_published{nullptr};
    ReleaseQueue m_release;
};
