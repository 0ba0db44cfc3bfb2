/*
 * Compares a shown row with a fresh read of its folder. The constructor takes folder and path from
 * the model, proc() reads the child folders through the cloned provider, and finish() resets the
 * row when the two no longer match.
 */
#include "library/CheckFolderWorker.h"

#include "library/IDataProvider.h"
#include "library/LocationTreeModel.h"

#include <QSet>

CheckFolderWorker::CheckFolderWorker(vyr::ref_ptr<Property> busyCounter, const QPersistentModelIndex& index,
                                     LocationTreeModel* model)
    : DataProviderWorker(std::move(busyCounter)), m_model(model), m_index(index)
{
    MediaItem* row = model ? model->item(index) : nullptr;
    if (!row || !row->childrenFetched() || row->fetchPending() || !row->folder())
        return;
    m_folder = row->folder();
    init(row->path(), row->dataProvider());
}

CheckFolderWorker::~CheckFolderWorker() = default;

bool CheckFolderWorker::childrenDiffer(const MediaItem& row, const QVector<FolderPtr>& folders)
{
    if (folders.size() != row.childCount())
        return true;
    QSet<QString> paths;
    for (const FolderPtr& folder : folders)
        if (folder)
            paths.insert(folder->path());
    // The sizes are equal here, so with distinct paths one direction is enough: rows A, B against
    // folders A, C differ at B.
    for (const MediaItem* child : row.children())
        if (child->folder() && !paths.contains(child->folder()->path()))
            return true;
    return false;
}

void CheckFolderWorker::proc()
{
    if (clone()->cd(m_folder))
        clone()->fetchFolders(m_folders);
}

void CheckFolderWorker::finish()
{
    // Looked up again because the row may have gone during the read.
    const MediaItem* row = m_model->item(m_index);
    if (row && childrenDiffer(*row, m_folders))
        m_model->resetChildRows(m_index);
}
