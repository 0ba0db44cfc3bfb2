#pragma once
// Where objects the audio thread may still be using wait to be destroyed.
// An owner that replaces such an object first unpublishes it (swaps the
// pointer the audio thread reads), then retires it here; the engine idle
// drops the queue's reference once the audio thread has begun a later
// buffer, so the buffer that might have read the old object has ended and
// the audio thread never drops a last reference.
//
//   SampleBuffers* old = m_published.exchange(fresh.get());    // main thread
//   queue.retire(std::move(m_owned));                           // keeps the old set alive
//   queue.bufferBegins();                                       // audio thread, every buffer
//   queue.releaseDue();                                         // main thread, engine idle
//
// Threads: bufferBegins belongs to the audio thread (one atomic increment).
// retire may be called on any other thread; releaseDue and the destructor,
// which releases everything, run on the main thread. An object's destructor
// may retire further objects.

#include "state/refcounted.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class ReleaseQueue
{
public:
    ReleaseQueue() = default;
    ~ReleaseQueue();
    ReleaseQueue(const ReleaseQueue&) = delete;
    ReleaseQueue& operator=(const ReleaseQueue&) = delete;

    void bufferBegins() noexcept { m_buffersBegun.fetch_add(1, std::memory_order_seq_cst); }
    uint64_t buffersBegun() const noexcept { return m_buffersBegun.load(std::memory_order_seq_cst); }

    // Keeps the object until the audio thread has begun a buffer after this
    // call. Null is ignored.
    void retire(vyr::ref_ptr<vyr::refcounted> object);
    // Drops the objects whose wait is over; returns how many.
    std::size_t releaseDue();
    std::size_t pendingCount() const;

private:
    struct Entry
    {
        uint64_t stamp;
        vyr::ref_ptr<vyr::refcounted> object;
    };

    std::atomic<uint64_t> m_buffersBegun{0};
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
