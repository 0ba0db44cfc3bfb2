#pragma once
// The base of the browser's location tree: one top row per library location
// (a provider's root folder), with the folders, crates or playlists below,
// read lazily by workers on the model's own pool when a row is expanded. It
// keeps the current location (the row last clicked) and hands a provider
// positioned on a row to the file list. The browser's tree model derives
// from it and adds icons, renaming, drops and drive changes.
//
//   LocationTreeModel tree(busy);
//   tree.setFileListModel(&songs);
//   tree.appendLocation(crates);               // rows for the providers, in order
//   view->setModel(&tree);                     // expanding calls fetchMore
//   tree.setCurrentIndex(clicked); tree.showInFileList(clicked);
//
// Every operation runs on the main thread; the workers' work steps only use
// their clones and report back through their hand-overs.

#include "library/MediaItem.h"
#include "library/SongTableModel.h"
#include "state/Property.h"

#include <QAbstractItemModel>
#include <QPersistentModelIndex>
#include <QPointer>

class DataProviderWorkerPool;
class IDataProvider;
class QItemSelectionModel;

class LocationTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // busyCounter: "/Engine/Browser/Busy", counted by every worker.
    explicit LocationTreeModel(vyr::ref_ptr<Property> busyCounter, QObject* parent = nullptr);
    // Waits for the running workers, then deletes every row.
    ~LocationTreeModel() override;

    using QObject::parent;

    // The file list fed by showInFileList; not owned.
    void setFileListModel(SongTableModel* model) { m_fileList = model; }
    SongTableModel* fileListModel() const { return m_fileList; }

    // A top row for the provider's root folder (the provider is not owned);
    // invalid when the provider has none or a row with its path exists.
    QModelIndex appendLocation(IDataProvider* provider);

    // The invisible row above the locations.
    MediaItem* rootItem() const { return m_root; }
    // The row of a valid index of this model, else null.
    MediaItem* item(const QModelIndex& index) const;
    // Invalid for the root and null.
    QModelIndex indexOfItem(MediaItem* item) const;
    // The row with that full path ("/Crates/House", native separators and
    // one trailing "/" allowed). A path that reaches below a row whose
    // children were not read gives that row. Invalid, with a warning, when
    // a row with children has none on the path.
    QModelIndex index(const QString& path) const;

    // Appends the rows (which the model owns from here) to the parent row's
    // children; a row whose path the parent or an earlier row has is deleted,
    // as are all of them for an invalid parent. The number of rows added.
    int insertChildRows(const QModelIndex& parent, const QList<MediaItem*>& rows);
    // Removes (and deletes) the row's children and marks them not fetched,
    // so the view fetches them again.
    void resetChildRows(const QModelIndex& index);
    // Children of the row went away: a listing of the row still under way
    // read them before, so its result is dropped and the row read again.
    void outdateListings(const QModelIndex& index);
    // A listing that arrived out of date: the row is marked not fetched and
    // the view asked again whether to fetch it.
    void refetchLater(const QModelIndex& index);

    // The location last clicked; followed when rows move or go.
    QModelIndex currentIndex() const { return m_current; }
    void setCurrentIndex(const QModelIndex& index) { m_current = index; }
    // Hands a clone of the row's provider, moved into the row's folder, to
    // the file list. False without a row, provider, clone or file list.
    bool showInFileList(const QModelIndex& index);

    DataProviderWorkerPool* workerPool() const { return m_pool; }
    const vyr::ref_ptr<Property>& busyCounter() const { return m_busyCounter; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The invisible root always; a row when its folder says it has children.
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    // Display, edit and user role: the row's value of the column.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Under a valid parent: removes and deletes the rows; the parent stays
    // expandable while children remain. Nothing (true) for the locations.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    // Until the row's children were fetched.
    bool canFetchMore(const QModelIndex& parent) const override;
    // Starts a FeatchMoreWorker for the row.
    void fetchMore(const QModelIndex& parent) override;

public slots:
    // Starts a CheckFolderWorker: a shown row whose folders changed is
    // emptied, so the view reads it again.
    void checkFolder(const QModelIndex& index);
    // Starts a RemoveFolderWorker for the selected folders of the current
    // location's provider.
    void removeSelectedIndexes(QItemSelectionModel* selection);

protected:
    // Waits for the running workers and deletes the pool; a subclass whose
    // hand-overs use what it adds calls it first in its destructor.
    void stopWorkers();

private:
    const vyr::ref_ptr<Property> m_busyCounter;
    DataProviderWorkerPool* m_pool;
    MediaItem* m_root;
    QPersistentModelIndex m_current;
    QPointer<SongTableModel> m_fileList;
};
