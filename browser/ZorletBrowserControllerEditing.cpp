// The browser's editing commands: adding songs and folders to the database,
// crates and playlists, creating, renaming and duplicating crates and
// playlists, storing edited song fields, and the removal questions.

#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "library/BusyCounterGuard.h"
#include "library/CrateProvider.h"
#include "library/DataSpider.h"
#include "library/DatabaseEngine.h"
#include "library/FolderCall.h"
#include "library/IDataStore.h"
#include "library/MediaItem.h"
#include "media/TagReader.h"
#include "qml/DeclarativeDialog.h"
#include "qml/MessageBoxButton.h"
#include "qml/ZorletScriptRoot.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QSet>
#include <QSharedPointer>

#include <atomic>
#include <memory>

namespace {

// How long an edit of a row waits for its analysis file to be written.
constexpr int EditedTagsWaitMs = 300;
// How long adding a folder to the library waits for the look at it.
constexpr int AddedFolderWaitMs = 300;

const QString CratesPrefix = QStringLiteral("/Crates/");
const QString PlaylistsPrefix = QStringLiteral("/PlayLists/");

QString browserText(const char* text)
{
    return QCoreApplication::translate("Browser", text);
}

// The boxes' keys in the user's language (a button's letter follows its word).
QList<QKeySequence> acceptKeys()
{
    return {QKeySequence(QCoreApplication::translate("Browser", "Y", "This key is to accept the message box")),
            QKeySequence(QCoreApplication::translate("Browser", "ENTER", "This key is to accept the message box")),
            QKeySequence(QCoreApplication::translate("Browser", "RETURN", "This key is to accept the message box"))};
}

QList<QKeySequence> noKeys()
{
    return {QKeySequence(QCoreApplication::translate("Browser", "N", "This key is to reject the message box"))};
}

QList<QKeySequence> escapeKeys()
{
    return {QKeySequence(QCoreApplication::translate("Browser", "ESC", "This key is to reject the message box"))};
}

// The text after the last "/", one trailing "/" ignored.
QString leafName(QString path)
{
    if (path.endsWith('/'))
        path.chop(1);
    return path.mid(path.lastIndexOf('/') + 1);
}

QString withSlash(const QString& path)
{
    return path.endsWith('/') ? path : path + '/';
}

} // namespace

void ZorletBrowserController::missingStore(const char* signature, IDataProvider* provider) const
{
    qWarning().noquote() << "GUI(Browser):" << signature
                         << (provider ? "data store not implemented" : "data provider not found");
}

// ---- Adding

void ZorletBrowserController::addToDatabaseSlot() { addToDB(QStringLiteral("/Database/"), false); }

void ZorletBrowserController::addToDatabaseRecurseSlot() { addToDB(QStringLiteral("/Database/"), true); }

// The menu has closed before its action fires, so no events are pumped here
// (pumping could run a second command in the middle of this one).
void ZorletBrowserController::addToDB(QString target, bool recursive)
{
    BusyCounterGuard busy(m_busy);
    IDataProvider* provider = providerForPath(target);
    auto* store = dynamic_cast<IDataStore*>(provider);
    if (!store) {
        missingStore("void ZorletBrowserController::addToDB(QString,bool)", provider);
        return;
    }
    const FolderPtr targetFolder = provider->folderForPath(target);
    if (!targetFolder) {
        qDebug() << "no root folder for" << target;
        return;
    }
    SongsVector songs;
    for (const QModelIndex& index : selectedRowsOfFocusedView()) {
        MediaItem* item = itemOfIndex(index);
        if (!item)
            continue;
        if (item->folder() && !item->song()) {
            const QString full = item->folder()->path();
            const int second = full.indexOf('/', 1);
            const QString path = second < 0 ? QString() : full.mid(second + 1);
            if (path.isEmpty())
                continue;
            // Looked at on its folder's own thread for a short while: a
            // folder whose share stopped answering is added as it was
            // listed, and the adding thread waits for the share instead.
            const auto isDir = std::make_shared<std::atomic<bool>>(true);
            runFolderCallWithin(
                QFileInfo(path).path(), "looking at a folder added to the library",
                [isDir, path] { isDir->store(QFileInfo(path).isDir()); }, AddedFolderWaitMs);
            if (isDir->load())
                m_addingSpider->addFolder(QSharedPointer<IDataProvider>(provider->clone()), targetFolder, path,
                                          recursive);
        } else if (item->song()) {
            qDebug() << "Adding song to DB:" << item->song()->fullPath();
            songs << item->song();
        }
    }
    store->cd(targetFolder);
    store->addSongs(songs);
}

void ZorletBrowserController::updateTree(FolderPtr folder)
{
    BusyCounterGuard busy(m_busy);
    if (!folder)
        return;
    const QString full = folder->path();
    const int second = full.indexOf('/', 1);
    IDataProvider* provider = second < 0 ? nullptr : providerForPath(full.left(second + 1));
    if (!provider)
        return;
    const QModelIndex location = m_locationModel->indexOfProvider(provider);
    MediaItem* locationItem = itemOfIndex(location);
    if (!locationItem)
        return;
    m_locationModel->insertItem(location, folder, SongPtr(), provider);
    locationItem->setHasChildren(true);
    emit m_locationModel->layoutChanged();
}

void ZorletBrowserController::addToCratesPlaylist(const QString& prefix, const QString& name, bool remember)
{
    IDataProvider* provider = providerForPath(prefix);
    auto* store = dynamic_cast<IDataStore*>(provider);
    if (!store) {
        missingStore("void ZorletBrowserController::addToCratesPlaylist(const QString&,const QString&,bool)",
                     provider);
        return;
    }
    const QString path = providerForPath(name) ? name : prefix + name;
    const FolderPtr folder = provider->folderForPath(path);
    if (!folder)
        return;
    if (remember) {
        const QModelIndex index = m_locationModel->indexOfFolder(folder);
        if (index.isValid()) {
            repaintRow(m_rememberedCrate);
            repaintRow(m_rememberedPlaylist);
            if (prefix == CratesPrefix) {
                m_rememberedCrate = index;
                m_rememberedPlaylist = QPersistentModelIndex();
            } else if (prefix == PlaylistsPrefix) {
                m_rememberedCrate = QPersistentModelIndex();
                m_rememberedPlaylist = index;
            }
            repaintRow(m_rememberedCrate);
            repaintRow(m_rememberedPlaylist);
        }
    }
    if (!store->cd(folder))
        return;
    SongsVector songs;
    for (const QModelIndex& index : selectedRowsOfFocusedView()) {
        MediaItem* item = itemOfIndex(index);
        if (item && item->song())
            songs << item->song();
    }
    store->addSongs(songs);
}

// The submenu entries carry their crate's or playlist's full path.
void ZorletBrowserController::addToCratesSlot()
{
    BusyCounterGuard busy(m_busy);
    if (auto* entry = qobject_cast<QAction*>(sender()))
        addToCratesPlaylist(CratesPrefix, entry->whatsThis(), true);
}

void ZorletBrowserController::addToPlaylistSlot()
{
    BusyCounterGuard busy(m_busy);
    if (auto* entry = qobject_cast<QAction*>(sender()))
        addToCratesPlaylist(PlaylistsPrefix, entry->whatsThis(), true);
}

void ZorletBrowserController::addToNewCrateSlot() { doAddToNewCratesPlaylist(CratesPrefix); }

void ZorletBrowserController::addToNewPlaylistSlot() { doAddToNewCratesPlaylist(PlaylistsPrefix); }

void ZorletBrowserController::doAddToNewCratesPlaylist(QString prefix)
{
    BusyCounterGuard busy(m_busy);
    const QModelIndex parentIndex = m_locationModel->indexOfLocation(prefix);
    MediaItem* parentItem = itemOfIndex(parentIndex);
    const QModelIndexList selection = m_fileList->selectionModel()->selectedIndexes();
    if (selection.isEmpty() || !parentItem)
        return;
    IDataProvider* provider = providerForPath(prefix);
    auto* store = dynamic_cast<IDataStore*>(provider);
    if (!store) {
        missingStore("void ZorletBrowserController::doAddToNewCratesPlaylist(QString)", provider);
        return;
    }
    const QString base = prefix + (prefix == CratesPrefix ? QStringLiteral("NewCrate") : QStringLiteral("NewPlaylist"));
    const FolderPtr newFolder = store->addUniqueFolder(base);
    if (!newFolder || !store->cd(newFolder))
        return;
    m_locationModel->insertItem(parentIndex, newFolder, SongPtr(), provider);
    parentItem->setHasChildren(true);

    // Every selected cell of a row names the same song: each goes in once.
    SongsVector songs;
    QSet<int> rows;
    for (const QModelIndex& index : selection) {
        if (rows.contains(index.row()))
            continue;
        rows.insert(index.row());
        const MediaItemPtr item = m_songTable->itemAtRow(index.row());
        if (!item || !item->song())
            continue;
        if (SongPtr added = store->addSong(prefix + item->song()->path()))
            songs << added;
    }
    m_metadataSpider->getMetaInfo(songs, true, provider, 1000, false);

    const QModelIndex index = m_locationModel->indexOfFolder(newFolder);
    if (!index.isValid())
        return;
    m_locationTree->scrollTo(index);
    m_locationTree->setFocus(Qt::OtherFocusReason);
    m_locationTree->setCurrentIndex(index);
    m_locationTree->edit(index);
}

// ---- Creating, renaming, duplicating

void ZorletBrowserController::createCrateSlot()
{
    BusyCounterGuard busy(m_busy);
    createSubItem(CratesPrefix, nullptr);
}

void ZorletBrowserController::createPlaylistSlot()
{
    BusyCounterGuard busy(m_busy);
    createSubItem(PlaylistsPrefix, nullptr);
}

void ZorletBrowserController::createSubItem(QString prefix, MediaItem* parent)
{
    const QModelIndex locationIndex = m_locationModel->indexOfLocation(prefix);
    QModelIndex target;
    if (prefix == PlaylistsPrefix) {
        // Playlists do not nest.
        if (!locationIndex.isValid())
            return;
        target = locationIndex;
        parent = itemOfIndex(locationIndex);
    } else if (parent) {
        if (parent->folder())
            target = m_locationModel->indexOfFolder(parent->folder());
    } else {
        const QModelIndexList rows = selectedRowsOfFocusedView();
        if (rows.isEmpty())
            return;
        target = rows.first();
        parent = itemOfIndex(target);
    }
    if (!parent || !parent->folder() || target.model() != m_locationModel)
        return;
    const QString parentPath = parent->folder()->path();
    qDebug() << parentPath;

    const QString name = prefix == CratesPrefix       ? QStringLiteral("New Crate")
                         : prefix == PlaylistsPrefix ? QStringLiteral("New Playlist")
                                                     : QString();
    IDataProvider* provider = providerForPath(prefix);
    auto* store = dynamic_cast<IDataStore*>(provider);
    if (!store) {
        missingStore("void ZorletBrowserController::createSubItem(QString,MediaItem*)", provider);
        return;
    }
    const FolderPtr parentFolder = provider->folderForPath(parentPath);
    if (!parentFolder || !provider->cd(parentFolder))
        return;
    const FolderPtr newFolder = store->addUniqueFolder(withSlash(parentPath) + name);
    if (!newFolder)
        return;
    qDebug() << "added folder" << newFolder->path();

    m_locationModel->insertItem(target, newFolder, SongPtr(), provider);
    parent->setHasChildren(true);
    if (parent->folder())
        parent->folder()->setHasChildren(true);

    const QModelIndex index = m_locationModel->indexOfFolder(newFolder);
    if (!index.isValid())
        return;
    m_locationTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Select);
    m_locationTree->edit(index);
}

void ZorletBrowserController::renameSlot()
{
    const QModelIndexList rows = selectedRowsOfFocusedView();
    if (rows.isEmpty())
        return;
    MediaItem* item = itemOfIndex(rows.first());
    if (!item || isLocationRoot(item, m_providers) || !item->dataProvider())
        return;
    const QString prefix = item->dataProvider()->prefix();
    if (prefix != PlaylistsPrefix && prefix != CratesPrefix)
        return;
    if (rows.first().model() == m_locationModel)
        m_locationTree->edit(rows.first());
}

void ZorletBrowserController::renameItem(MediaItem* item)
{
    if (!item || !item->dataProvider())
        return;
    const QString prefix = item->dataProvider()->prefix();
    if (prefix == PlaylistsPrefix || prefix == CratesPrefix)
        renameSlot();
}

void ZorletBrowserController::mediaItemEdited(MediaItem* item)
{
    // A record not read yet has no tags to give: written, it would wipe
    // those its file and analysis file hold.
    if (!item || !item->dataProvider() || !item->song() || !item->song()->isRead())
        return;
    // The analysis file first: a tag reading that began before the database
    // write below either skips this song or, having begun after it, reads
    // the analysis file with the edit in it. It is written on the folder's
    // own thread, waited for a short while: a share that stopped answering
    // gets the edit once it answers (its file then being newer than the
    // stored song, the edit is read back from it), and holds nobody.
    const SongPtr copy = item->song()->tagsCopy();
    const QString folder = QFileInfo(copy->path()).path();
    if (!runFolderCallWithin(folder, "writing its edited tags to its analysis file",
                             [copy] { writeSongToPeakFile(copy); }, EditedTagsWaitMs))
        qWarning().noquote() << "The analysis file of" << copy->path() << "is written once its folder answers";
    if (auto* store = dynamic_cast<IDataStore*>(item->dataProvider())) {
        store->updateSongs(SongsVector{item->song()});
    } else if (const QSharedPointer<DatabaseEngine> engine = m_database.createEngine()) {
        // A folder's listing takes its songs' tags from the library's record
        // of each file: without the edit there, the folder listed again would
        // show the tags from before it.
        engine->updateEditedSongs(SongsVector{item->song()});
        if (!engine->hasFailed())
            engine->commit();
    }
}

void ZorletBrowserController::duplicateSlot()
{
    BusyCounterGuard busy(m_busy);
    QModelIndex chosen;
    MediaItem* item = nullptr;
    for (const QModelIndex& index : selectedRowsOfFocusedView()) {
        if ((item = itemOfIndex(index))) {
            chosen = index;
            break;
        }
    }
    if (!item || !item->folder() || !item->dataProvider() || isLocationRoot(item, m_providers)
        || chosen.model() != m_locationModel)
        return;
    // The job owns both copies; the new row carries the location's own provider.
    std::shared_ptr<IDataProvider> source(item->dataProvider()->clone());
    std::shared_ptr<IDataProvider> target(item->dataProvider()->clone());
    auto* targetStore = dynamic_cast<IDataStore*>(target.get());
    if (!source || !target || !targetStore)
        return;

    const QString path = item->folder()->path();
    QString candidate;
    for (int n = 1;; ++n) {
        candidate = path + ' ' + QString::number(n);
        if (!target->folderForPath(candidate))
            break;
    }
    const QModelIndex parentIndex = chosen.parent();
    MediaItem* parentItem = itemOfIndex(parentIndex);
    if (!parentItem || !parentItem->folder() || !target->cd(parentItem->folder()))
        return;
    const FolderPtr newFolder = targetStore->addFolder(candidate);
    if (!newFolder) {
        qDebug() << "error adding folder" << candidate;
        return;
    }
    if (!source->cd(source->folderForPath(path)) || !target->cd(newFolder))
        return;
    startJob(NoJobSlot, [source, target] { copyFolderTree(source.get(), target.get()); });

    m_locationModel->insertItem(parentIndex, newFolder, SongPtr(), item->dataProvider());
    parentItem->setHasChildren(true);
    emit m_locationModel->layoutChanged();
}

void ZorletBrowserController::copyFolderTree(IDataProvider* source, IDataProvider* target)
{
    auto* store = dynamic_cast<IDataStore*>(target);
    if (!store)
        return;
    SongsVector songs;
    source->fetchAllSongs(songs);
    for (const SongPtr& song : songs) {
        // The copy's row takes the source's tag fields.
        if (SongPtr copy = store->addSong(song->fullPath())) {
            song->setId(copy->id());
            store->updateSongs(SongsVector{song});
        }
    }
    const FolderPtr base = target->currentFolder();
    QVector<FolderPtr> folders;
    const FolderPtr sourceLevel = source->currentFolder();
    source->fetchFolders(folders);
    for (const FolderPtr& folder : folders) {
        if (!base || !source->cd(folder))
            continue;
        const QString newPath = withSlash(base->path()) + leafName(folder->path());
        qDebug() << "duplicating path" << newPath;
        if (target->cd(base)) {
            const FolderPtr sub = store->addFolder(newPath);
            if (sub && target->cd(sub))
                copyFolderTree(source, target);
        }
        source->cd(sourceLevel);
    }
}

// ---- Removal questions

// Asked in a skin box, answered to the crates' provider: 1 moves the
// sub-crates' songs into the parent, 0 drops them, 2 cancels.
void ZorletBrowserController::onCrateRemove()
{
    QList<MessageBoxButton> buttons;
    buttons << MessageBoxButton(browserText(QT_TRANSLATE_NOOP("Browser", "Yes")), acceptKeys(), 1)
            << MessageBoxButton(browserText(QT_TRANSLATE_NOOP("Browser", "No")), noKeys(), 0)
            << MessageBoxButton(browserText(QT_TRANSLATE_NOOP("Browser", "Cancel")),
                                escapeKeys(), 2);
    DeclarativeDialog* box =
        m_root ? m_root->createMessageBox(
                     QStringLiteral("Default"), browserText(QT_TRANSLATE_NOOP("Browser", "Warning")),
                     browserText(QT_TRANSLATE_NOOP(
                         "Browser", "Would like to move the songs in the sub-crate into the parent crate? ")),
                     buttons,
                     QString())
               : nullptr;
    if (!box) {
        // Without a box nobody could answer: the waiting removal is cancelled.
        onCrateRemoveDialogFinished(2);
        return;
    }
    connect(box, &QDialog::finished, this, &ZorletBrowserController::onCrateRemoveDialogFinished);
}

void ZorletBrowserController::onCrateRemoveDialogFinished(int result)
{
    if (IDataProvider* crates = providerForPath(CratesPrefix))
        QMetaObject::invokeMethod(crates, "onRemoveFolderDialogFinished", Qt::QueuedConnection, Q_ARG(int, result));
}

void ZorletBrowserController::onSessionPlaylistRemove()
{
    if (!m_root)
        return;
    m_root->createMessageBox(QStringLiteral("Default"), browserText(QT_TRANSLATE_NOOP("Browser", "Warning")),
                             browserText(QT_TRANSLATE_NOOP("Browser", "Cannot delete active session playlist")),
                             {MessageBoxButton(browserText(QT_TRANSLATE_NOOP("Browser", "OK")), acceptKeys(), 1)}, QString());
}
