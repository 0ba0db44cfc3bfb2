#pragma once
// The item model of the browser's location tree: one top row per library
// location, in the order of the providers given, with their folders, crates
// and playlists read lazily below (the tree mechanics are LocationTreeModel's).
// It adds what the browser shows and does with the rows: icons, the marked
// playlists' colour, renaming crates and playlists in place, files and
// folders dropped onto the library, and the locations' state watches (drives
// plugged and pulled, a moved music folder, folders with new sub-folders).
//
//   ZorletBrowserModel tree(map, providers, &songTable, addingSpider, mediaFileNamePatterns());
//   treeView->setModel(&tree);
//   connect(treeView, &QTreeView::clicked, &tree, &ZorletBrowserModel::itemClicked);
//
// Main thread only; the state watches' signals from other threads arrive queued.

#include "library/DeviceMonitor.h"
#include "library/FolderCall.h"
#include "library/LocationTreeModel.h"

#include <QHash>
#include <QStringList>
#include <QVariant>

#include <vector>

class DataSpider;
class StateMap;

class ZorletBrowserModel : public LocationTreeModel
{
    Q_OBJECT

public:
    // providers: one per location, not owned, kept for the model's life.
    // songTable and addingSpider may be null (nothing shown, folders not added).
    ZorletBrowserModel(StateMap* stateMap, const QList<IDataProvider*>& providers, SongTableModel* songTable,
                       DataSpider* addingSpider, const QStringList& supportedFilePatterns, QObject* parent = nullptr);
    ~ZorletBrowserModel() override;

    using LocationTreeModel::index;

    // The colour of playlists whose songs are missing (set by the skin code).
    void setMarkedPlaylistForeground(const QVariant& brush) { m_markedForeground = brush; }
    QVariant markedPlaylistForeground() const { return m_markedForeground; }

    // The location row whose provider has that prefix ("/Crates/"), or invalid.
    QModelIndex indexOfLocation(const QString& prefix) const;
    // The provider's location row; row 0 for a provider without one.
    QModelIndex indexOfProvider(IDataProvider* provider) const;
    // The row of the folder (matched by path, level by level), or invalid.
    QModelIndex indexOfFolder(const FolderPtr& folder) const;
    // A new last child row of parent; null (nothing announced) when parent
    // is invalid or already has a row with the folder's path.
    MediaItem* insertItem(const QModelIndex& parent, FolderPtr folder, SongPtr song, IDataProvider* provider);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Renames a crate or playlist (edit role); a name that is empty, blank or
    // holds "/" is refused.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // Audio files go into the row's crate, playlist or database folder;
    // folders are queued for the adding spider. What lies on a share that
    // does not answer within a short wait is taken, and added once it answers.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

public slots:
    // Makes the row the current location and lists its songs.
    void itemClicked(const QModelIndex& index);
    // A state watch's report: 1 drive plugged, 2 pulled, 3 location moved,
    // 4 folder to be read again.
    void itemChanged(DeviceMonitor::eStatus status, const QString& path);

private:
    // Adds what the looks found of the paths to copy's current folder (copy
    // is a clone of provider, one of this model's locations).
    void addDropped(IDataProvider* provider, IDataProvider& copy, const QStringList& paths,
                    const std::vector<PathLook>& looks);
    void driveRemoved(const QModelIndex& location, const QString& path);
    void driveAdded(const QModelIndex& location, const QString& path);
    void locationMoved(const QModelIndex& location, const QString& path);

    QStringList m_patterns;
    DataSpider* m_addingSpider;
    QHash<IDataProvider*, int> m_locationRows;
    QVariant m_markedForeground;
};
