#pragma once
// One sort of the file list by a column, off the main thread: sorts a copy
// of the model's full list, picks the shown rows with the search in effect
// and hands both back through done(). The model awaits one job at a time;
// one it stops awaiting is marked stale, skips what is left of its work and
// has its result rejected.
//
//   auto* job = new SortJob(model->allRows(), column, order, busy, model);
//   connect(job, &SortJob::done, model, &Model::sortedListsCame, Qt::QueuedConnection);
//   sortPool->start(job);                       // not auto-deleted: the model deletes it
//
// Threads: built and deleted on the main thread, run on one pool thread;
// markStale() from any thread.

#include "library/BusyCounterGuard.h"
#include "library/HashedMediaList.h"
#include "library/SongFilter.h"

#include <QObject>
#include <QRunnable>

#include <atomic>
#include <memory>

class SongTableModel;

class SortJob : public QObject, public QRunnable
{
    Q_OBJECT

public:
    SortJob(HashedMediaList rows, int column, int order, vyr::ref_ptr<Property> busyCounter, SongTableModel* model);
    ~SortJob() override;

    void run() override;

    void markStale() { m_stale.store(true, std::memory_order_release); }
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

signals:
    void done(SortJob* job);

private:
    HashedMediaList m_rows;
    HashedMediaList m_filteredRows;
    std::shared_ptr<const SongFilter> m_search;
    const int m_column;
    const int m_order;
    quint64 m_listsGeneration = 0;
    std::atomic<bool> m_stale{false};
    BusyCounterGuard m_busy;
    SongTableModel* const m_model;
};
