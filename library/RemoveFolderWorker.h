#pragma once
// Deletes the selected folders of the current location through its data
// store and removes their rows. When the current location is removed (or
// lies inside a removed folder), the removed folder's parent becomes the
// current location and the file list shows it.
//
//   pool->start(new RemoveFolderWorker(tree, view->selectionModel(), busy));  // LocationTreeModel::removeSelectedIndexes
//
// Without a current location the worker stays uninitialised. Only selected
// rows of the current location's provider are removed. A provider that is no
// IDataStore removes nothing (logged). Threads: as DataProviderWorker.

#include "library/DataProviderWorker.h"
#include "library/Folder.h"

#include <QVector>

class LocationTreeModel;
class QItemSelectionModel;

class RemoveFolderWorker : public DataProviderWorker
{
    Q_OBJECT

public:
    RemoveFolderWorker(LocationTreeModel* model, QItemSelectionModel* selection, vyr::ref_ptr<Property> busyCounter);
    ~RemoveFolderWorker() override;

    // Numbers the keys "Remove folders N" over the whole process.
    static int removeFolderCount();

protected:
    void proc() override;
    void finish() override;

private:
    LocationTreeModel* const m_model;
    QVector<FolderPtr> m_folders;
    QVector<FolderPtr> m_removed;
};
