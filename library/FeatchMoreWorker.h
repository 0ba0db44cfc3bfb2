#pragma once
// Reads the child folders of a location-tree row when the view expands it
// and inserts them as the row's children. Its key is the row's path, so at
// most one fetch or check runs per row.
//
//   pool->start(new FeatchMoreWorker(busy, QPersistentModelIndex(index), tree));   // LocationTreeModel::fetchMore
//
// A row already fetched (or being fetched) leaves the worker uninitialised.
// The constructor marks the row fetched and loading; the hand-over clears
// loading. A row removed meanwhile gets nothing; a row whose children went
// away meanwhile (a drive pulled) gets nothing either and is read again, since
// the listing may hold what went. Threads: as DataProviderWorker.

#include "library/DataProviderWorker.h"
#include "library/Folder.h"

#include <QPersistentModelIndex>
#include <QVector>

class LocationTreeModel;

class FeatchMoreWorker : public DataProviderWorker
{
    Q_OBJECT

public:
    FeatchMoreWorker(vyr::ref_ptr<Property> busyCounter, const QPersistentModelIndex& index,
                     LocationTreeModel* model);
    ~FeatchMoreWorker() override;

protected:
    void proc() override;
    void finish() override;

private:
    LocationTreeModel* const m_model;
    const QPersistentModelIndex m_index;
    quint32 m_generation = 0;
    FolderPtr m_folder;
    QVector<FolderPtr> m_folders;
};
