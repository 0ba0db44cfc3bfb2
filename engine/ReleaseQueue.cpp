#include "engine/ReleaseQueue.h"

#include <utility>

ReleaseQueue::~ReleaseQueue()
{
    // Destructors may retire more; take them in rounds until none are left.
    for (;;) {
        std::vector<Entry> entries;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            entries.swap(m_entries);
        }
        if (entries.empty())
            break;
    }
}

void ReleaseQueue::retire(vyr::ref_ptr<vyr::refcounted> object)
{
    if (!object)
        return;
    // Read after the caller unpublished the object: a buffer that loaded the
    // old pointer began no later than this count (the increment precedes the
    // load on the audio thread, sequentially consistent on both sides).
    const uint64_t stamp = m_buffersBegun.load(std::memory_order_seq_cst);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(Entry{stamp, std::move(object)});
}

std::size_t ReleaseQueue::releaseDue()
{
    const uint64_t begun = m_buffersBegun.load(std::memory_order_seq_cst);
    std::vector<Entry> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto keep = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->stamp < begun)
                due.push_back(std::move(*it));
            else
                *keep++ = std::move(*it);
        }
        m_entries.erase(keep, m_entries.end());
    }
    // The references drop here, outside the lock.
    return due.size();
}

std::size_t ReleaseQueue::pendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}
