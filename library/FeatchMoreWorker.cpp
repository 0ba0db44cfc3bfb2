/*
 * Fills a tree row in three steps: the constructor claims the row, proc lists its folder through
 * the clone without touching the row, and finish turns the result into child rows. The row's
 * generation number, taken at the start, tells finish whether the listing is still current.
 */
#include "library/FeatchMoreWorker.h"

#include "library/IDataProvider.h"
#include "library/LocationTreeModel.h"

#include <QDebug>

FeatchMoreWorker::FeatchMoreWorker(vyr::ref_ptr<Property> busyCounter, const QPersistentModelIndex& index,
                                   LocationTreeModel* model)
    : DataProviderWorker(std::move(busyCounter)), m_model(model), m_index(index)
{
    MediaItem* row = model ? model->item(index) : nullptr;
    if (!row || row->childrenFetched() || !row->folder())
        return;
    init(row->path(), row->dataProvider());
    if (!isInitialized())
        return;
    m_folder = row->folder();
    m_generation = row->listingGeneration();
    // Marked only once init has succeeded, so a refused worker does not leave the row looking
    // fetched with nobody to fill it.
    row->setChildrenFetched(true);
    row->setFetchPending(true);
}

FeatchMoreWorker::~FeatchMoreWorker() = default;

void FeatchMoreWorker::proc()
{
    if (clone()->cd(m_folder))
        clone()->fetchFolders(m_folders);
    qDebug() << "FetchMoreWorker." << m_folder->path() << "has" << m_folders.size() << "children";
}

void FeatchMoreWorker::finish()
{
    MediaItem* row = m_model->item(m_index);
    if (!row)
        return;
    // Started at generation 4 and now at 5, the result is dropped and another read requested.
    if (row->listingGeneration() != m_generation) {
        qDebug() << "FetchMoreWorker." << m_folder->path() << "changed while it was read; reading it again";
        m_model->refetchLater(m_index);
        return;
    }
    QList<MediaItem*> rows;
    for (const FolderPtr& folder : qAsConst(m_folders))
        rows.append(new MediaItem(folder, SongPtr(), provider(), row));
    m_model->insertChildRows(m_index, rows);
    // Reached with an empty list too, so loading also ends for a folder without children or one cd
    // refused.
    row->setFetchPending(false);
}
