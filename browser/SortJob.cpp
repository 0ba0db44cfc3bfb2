/*
 * Runs one sort and one filter step on a pool thread, checking for staleness before each, and then
 * calls back whether or not the work was done.
 */
#include "browser/SortJob.h"

#include "library/SongTableModel.h"

#include <thread>

SortJob::SortJob(HashedMediaList rows, int column, int order, vyr::ref_ptr<Property> busyCounter,
                 SongTableModel* model, std::function<void(SortJob*)> finished)
    : m_rows(std::move(rows)), m_column(column), m_order(order), m_finished(std::move(finished)),
      m_busy(std::move(busyCounter)), m_model(model)
{
    // The pool must not delete the job, because the model still reads its result after run().
    setAutoDelete(false);
}

SortJob::~SortJob() = default;

void SortJob::run()
{
    m_handedOver.load(std::memory_order_acquire);
    if (!isStale())
        m_rows.sort(m_column, m_order, &m_model->rowDataMutex(), m_usesCache ? &m_cache : nullptr);
    if (!isStale()) {
        // Kept beside the filtered rows, so the model can tell by comparing pointers whether the
        // search was replaced meanwhile.
        m_search = m_model->search();
        SongTableModel::filterRows(m_rows, m_filteredRows, m_search, [this] { return isStale(); },
                                   &m_model->rowDataMutex());
    }
    m_finished(this);
    // Nothing touches the job after this store: the model may delete it.
    m_runEnded.store(true, std::memory_order_release);
}

void SortJob::reuseKeys(SortKeyCache cache, quint64 stamp)
{
    m_cache = std::move(cache);
    m_usesCache = true;
    m_keysStamp = stamp;
}

void SortJob::awaitRunEnd() const
{
    while (!m_runEnded.load(std::memory_order_acquire))
        std::this_thread::yield();
}
