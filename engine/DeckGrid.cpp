#include "engine/DeckGrid.h"

#include "engine/AudioThreadMark.h"

DeckGrid::~DeckGrid()
{
    m_published.store(nullptr);
}

vyr::ref_ptr<BeatDetector> DeckGrid::current() const
{
    // The audio thread counts without locking: a replaced grid waits in the
    // release queue until the deck has rendered a later buffer, so its
    // count (taken and dropped within one buffer) is never the last.
    if (vyr::engine::onAudioThread())
        return vyr::ref_ptr<BeatDetector>(m_published.load());
    std::lock_guard<std::mutex> hold(m_owner);
    return m_current;
}

void DeckGrid::replace(vyr::ref_ptr<BeatDetector> fresh)
{
    std::lock_guard<std::mutex> writing(m_writer);
    publish(std::move(fresh));
}

void DeckGrid::publish(vyr::ref_ptr<BeatDetector> fresh)
{
    // Queries on other threads must only read: a lazily counted anchor total
    // would otherwise be written by the first reader.
    if (fresh)
        fresh->refreshGrid();
    vyr::ref_ptr<BeatDetector> old;
    {
        std::lock_guard<std::mutex> hold(m_owner);
        old = std::move(m_current);
        m_current = fresh;
        m_published.store(fresh.get());
    }
    m_release.retire(vyr::ref_ptr<vyr::refcounted>(old.get()));
    old = nullptr;
    m_release.releaseDue();
}
