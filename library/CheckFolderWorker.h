#pragma once
// Reads the child folders of a location-tree row that is shown with its
// children and, when they no longer match the child rows (another number,
// or a child row whose path is not among them), empties the row so the view
// fetches it again. Its key is the row's path.
//
//   pool->start(new CheckFolderWorker(busy, QPersistentModelIndex(index), tree));  // LocationTreeModel::checkFolder
//
// A row not fetched yet, or still loading, leaves the worker uninitialised;
// a row removed meanwhile is left alone. Threads: as DataProviderWorker.

#include "library/DataProviderWorker.h"
#include "library/Folder.h"

#include <QPersistentModelIndex>
#include <QVector>

class LocationTreeModel;
class MediaItem;

class CheckFolderWorker : public DataProviderWorker
{
    Q_OBJECT

public:
    CheckFolderWorker(vyr::ref_ptr<Property> busyCounter, const QPersistentModelIndex& index,
                      LocationTreeModel* model);
    ~CheckFolderWorker() override;

    // True when the fetched folders and the row's children differ in number,
    // or a child row with a folder finds no fetched folder of its path.
    static bool childrenDiffer(const MediaItem& row, const QVector<FolderPtr>& folders);

protected:
    void proc() override;
    void finish() override;

private:
    QVector<FolderPtr> m_folders;
    LocationTreeModel* const m_model;
    const QPersistentModelIndex m_index;
    FolderPtr m_folder;
};
