#pragma once
// A deck's beat grid as other threads see it: an immutable BeatDetector
// snapshot behind an atomic pointer. Every change (a tempo edit, a phase
// move, an analysis slice) clones the newest snapshot, changes the copy and
// publishes it; the snapshot it replaces waits in a release queue until the
// audio thread has begun a later buffer, so a buffer that read the old one
// has ended before it goes.
//
//   grid.replace(new BeatDetector(rate, frames, variance, data));   // a new track
//   grid.edit([&](BeatDetector& d) { d.setBpm(128.0, -1); });       // any thread but audio
//   if (vyr::ref_ptr<BeatDetector> d = grid.current()) d->localBpm(p);   // any thread
//   BeatDetector* d = grid.audio();                                 // audio thread, this buffer only
//   grid.bufferBegins();                                            // audio thread, every buffer
//
// Threads: edits and replacements are serialised by a writer lock that
// readers never take; current() takes a short lock to count its reference
// (not on the audio thread, where the count is never the last);
// audio() and bufferBegins() neither lock nor allocate. An edit must not
// call back into its grid.

#include "engine/ReleaseQueue.h"
#include "media/BeatDetector.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>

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

    // Publishes a new grid (null: none).
    void replace(vyr::ref_ptr<BeatDetector> fresh);
    // Runs change on a copy of the newest grid and publishes the copy; false
    // (nothing run) without a grid.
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

    void bufferBegins() noexcept { m_release.bufferBegins(); }
    std::size_t retiredCount() const { return m_release.pendingCount(); }

private:
    void publish(vyr::ref_ptr<BeatDetector> fresh);

    std::mutex m_writer;
    mutable std::mutex m_owner;
    vyr::ref_ptr<BeatDetector> m_current;
    std::atomic<BeatDetector*> m_published{nullptr};
    ReleaseQueue m_release;
};
