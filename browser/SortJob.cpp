#include "browser/SortJob.h"

#include "library/SongTableModel.h"

SortJob::SortJob(HashedMediaList rows, int column, int order, vyr::ref_ptr<Property> busyCounter,
                 SongTableModel* model)
    : m_rows(std::move(rows)), m_column(column), m_order(order), m_busy(std::move(busyCounter)), m_model(model)
{
    setAutoDelete(false);
}

SortJob::~SortJob() = default;

void SortJob::run()
{
    if (!isStale())
        m_rows.sort(m_column, m_order, &m_model->rowDataMutex());
    if (!isStale()) {
        m_search = m_model->search();
        SongTableModel::filterRows(m_rows, m_filteredRows, m_search, [this] { return isStale(); },
                                   &m_model->rowDataMutex());
    }
    emit done(this);
}
