#pragma once
// One sort of the file list by a column, off the main thread: sorts a copy
// of the model's full list, picks the shown rows with the search in effect
// and hands itself to its finish callback. The model awaits one job at a
// time; one it stops awaiting is marked stale, skips what is left of its
// work and has its result rejected.
//
//   auto* job = new SortJob(model->allRows(), column, order, busy, model, post);
//   job->reuseKeys(std::move(cache), stamp);      // optional: texts of an earlier sort
//   job->handOver();
//   sortPool->start(job);                 // not auto-deleted: the model deletes it
//   ...                                   // later, on the main thread:
//   job->awaitRunEnd(); delete job;
//
// Threads: built and deleted on the main thread, run on one pool thread;
// markStale() from any thread. What the main thread set before handOver()
// is visible to run(); what run() wrote is visible to whoever the callback
// publishes it to (under the callback's own lock).

#include "library/BusyCounterGuard.h"
#include "library/HashedMediaList.h"
#include "library/SongFilter.h"

#include <QObject>
#include <QRunnable>

#include <atomic>
#include <functional>
#include <memory>

class SongTableModel;

class SortJob : public QObject, public QRunnable
{
    Q_OBJECT

public:
    // finished: called last on the pool thread with the job, which may be
    // deleted once awaitRunEnd() returns.
    SortJob(HashedMediaList rows, int column, int order, vyr::ref_ptr<Property> busyCounter, SongTableModel* model,
            std::function<void(SortJob*)> finished);
    ~SortJob() override;

    void run() override;

    // Before handOver(): the sort takes the texts it can from cache.earlier
    // and leaves its own in madeKeys(); stamp names the row changes the
    // cache's changed list covers.
    void reuseKeys(SortKeyCache cache, quint64 stamp);
    // Once done: the sort's texts (null for a job that did not sort), and
    // the stamp given with the cache.
    const SortKeysPtr& madeKeys() const { return m_cache.made; }
    quint64 keysStamp() const { return m_keysStamp; }

    void markStale() { m_stale.store(true, std::memory_order_release); }
    // Publishes the job to the pool thread; call right before starting it.
    void handOver() { m_handedOver.store(true, std::memory_order_release); }
    // Main thread, after the callback: until run() has returned.
    void awaitRunEnd() const;
    bool isStale() const { return m_stale.load(std::memory_order_acquire); }

    // The result, once done() came.
    const HashedMediaList& rows() const { return m_rows; }
    const HashedMediaList& filteredRows() const { return m_filteredRows; }
    // The search that picked filteredRows.
    const std::shared_ptr<const SongFilter>& search() const { return m_search; }
    int column() const { return m_column; }
    int order() const { return m_order; }
    // The model's lists generation when rows was copied.
    void setListsGeneration(quint64 generation) { m_listsGeneration = generation; }
    quint64 listsGeneration() const { return m_listsGeneration; }

private:
    HashedMediaList m_rows;
    HashedMediaList m_filteredRows;
    std::shared_ptr<const SongFilter> m_search;
    const int m_column;
    const int m_order;
    quint64 m_listsGeneration = 0;
    SortKeyCache m_cache;
    bool m_usesCache = false;
    quint64 m_keysStamp = 0;
    std::atomic<bool> m_stale{false};
    std::atomic<bool> m_handedOver{false};
    std::atomic<bool> m_runEnded{false};
    const std::function<void(SortJob*)> m_finished;
    BusyCounterGuard m_busy;
    SongTableModel* const m_model;
};
