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
    m_analysed = nullptr;
    m_userEdits.clear();
    publish(std::move(fresh));
}

void DeckGrid::startAnalysis(vyr::ref_ptr<BeatDetector> fresh)
{
    std::lock_guard<std::mutex> writing(m_writer);
    m_analysed = fresh;
    m_userEdits.clear();
    publish(std::move(fresh));
}

void DeckGrid::endAnalysis()
{
    std::lock_guard<std::mutex> writing(m_writer);
    m_analysed = nullptr;
    m_userEdits.clear();
}

bool DeckGrid::userEdit(Change change)
{
    std::lock_guard<std::mutex> writing(m_writer);
    vyr::ref_ptr<BeatDetector> newest = current();
    if (!newest || !change)
        return false;
    vyr::ref_ptr<BeatDetector> copy = newest->clone();
    change(*copy);
    // The grid shown is the analysis's with the earlier edits laid over it:
    // this one, kept, comes after them over every grid the analysis makes.
    if (m_analysed)
        m_userEdits.push_back(std::move(change));
    publish(std::move(copy));
    return true;
}

vyr::ref_ptr<BeatDetector> DeckGrid::analysed(vyr::ref_ptr<BeatDetector> grid, bool last)
{
    if (!m_analysed)
        return grid;
    vyr::ref_ptr<BeatDetector> shown = grid;
    if (!m_userEdits.empty()) {
        // The copy shares the analysis's band lines; only the analysis's own
        // grid goes on taking slices.
        shown = grid->clone();
        for (const Change& change : m_userEdits)
            change(*shown);
    }
    if (last) {
        m_analysed = nullptr;
        m_userEdits.clear();
    } else {
        m_analysed = std::move(grid);
    }
    return shown;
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
