/*
 * Maps library paths and providers to rows of the location tree, and turns user actions and drive
 * reports into changes of those rows. A path begins with its provider's prefix, so a lookup finds
 * the location first and then walks down level by level. Renames and drops need a provider that is
 * also an IDataStore and are refused without one; drops work on clones, so the location's own
 * provider keeps its current folder. Reports of the state watches enter through itemChanged(),
 * which finds the location and hands over to driveRemoved(), driveAdded() or locationMoved(). The
 * current index ties the tree to the file list, which is cleared or read again when its content
 * changes here.
 */
#include "browser/ZorletBrowserModel.h"

#include "browser/MediaItemIcon.h"
#include "library/BusyCounterGuard.h"
#include "library/DataProviderStateWatch.h"
#include "library/DataSpider.h"
#include "library/FolderCall.h"
#include "library/IDataProvider.h"
#include "library/IDataStore.h"
#include "media/ProviderPrefix.h"
#include "state/StateMap.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace {

// The closing "/" matters: these are compared whole with provider prefixes, and startsWith() must
// not take "/DatabaseOld" for a path of the database.
const QString CratesPrefix = QStringLiteral("/Crates/");
const QString PlaylistsPrefix = QStringLiteral("/PlayLists/");
const QString DatabasePrefix = QStringLiteral("/Database/");

// How long a drop waits for the folders of what it carries to answer.
constexpr int DroppedPathsWaitMs = 200;

vyr::ref_ptr<Property> busyProperty(StateMap* map)
{
    return map ? map->property("/Engine/Browser/Busy") : vyr::ref_ptr<Property>();
}

// A location's own root row: its folder path is the bare prefix.
bool isLocationRoot(const QString& path)
{
    // Both spellings count, so "/Crates/" and "/Crates" are roots while "/Crates/House" is not.
    // The database root is left out on purpose of the test: flags() and dropMimeData() let it take
    // drops.
    return path == CratesPrefix || path == PlaylistsPrefix || path == CratesPrefix.chopped(1)
           || path == PlaylistsPrefix.chopped(1);
}

// Row paths compare with "/" separators and without a trailing "/".
bool samePath(QString a, QString b)
{
    a = QDir::fromNativeSeparators(a);
    b = QDir::fromNativeSeparators(b);
    // One trailing "/" is dropped from either side, so "/Music/" equals "/Music"; the comparison
    // stays case-sensitive.
    if (a.endsWith(QLatin1Char('/')))
        a.chop(1);
    if (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return a == b;
}

// A provider clone that goes through the event loop once nothing holds it.
struct LaterDeleter
{
    // Used as the deleter of a unique_ptr, so an early return in dropMimeData() also releases its
    // clone through deleteLater().
    void operator()(IDataProvider* provider) const
    {
        if (provider)
            provider->deleteLater();
    }
};

} // namespace

ZorletBrowserModel::ZorletBrowserModel(StateMap* stateMap, const QList<IDataProvider*>& providers,
                                       SongTableModel* songTable, DataSpider* addingSpider,
                                       const QStringList& supportedFilePatterns, QObject* parent)
    : LocationTreeModel(busyProperty(stateMap), parent), m_patterns(supportedFilePatterns),
      m_addingSpider(addingSpider)
{
    // Queued signals can carry a QVector<QString> only once the type is registered under this
    // name.
    qRegisterMetaType<QVector<QString>>("QVector<QString>");
    setFileListModel(songTable);
    for (IDataProvider* provider : providers) {
        const QModelIndex location = appendLocation(provider);
        if (!location.isValid())
            continue;
        if (DataProviderStateWatch* watch = provider->stateWatch())
            connect(watch, &DataProviderStateWatch::dataUpdated, this, &ZorletBrowserModel::itemChanged);
        // The row number is stored once and not adjusted later, so the top rows must keep their
        // places for as long as the model lives.
        m_locationRows.insert(provider, location.row());
    }
}

// Done here and not left to the base destructor, because by then the members and overrides of this
// class would already be gone.
ZorletBrowserModel::~ZorletBrowserModel()
{
    // The workers' hand-overs reach back into this model.
    stopWorkers();
}

QModelIndex ZorletBrowserModel::indexOfLocation(const QString& prefix) const
{
    // The prefix has to match exactly, closing "/" included: "/Crates" finds nothing where the
    // provider says "/Crates/".
    for (auto it = m_locationRows.cbegin(); it != m_locationRows.cend(); ++it)
        if (it.key()->prefix() == prefix)
            return index(it.value(), 0);
    return QModelIndex();
}

QModelIndex ZorletBrowserModel::indexOfProvider(IDataProvider* provider) const
{
    return index(m_locationRows.value(provider, 0), 0);
}

// Splits the path into the location prefix and the rest, then matches one more path part per
// level. For "/Crates/House/Deep" the second "/" is at 7, which gives the prefix "/Crates/" and
// the rest "House/Deep"; the rows wanted are "/Crates/House" and then "/Crates/House/Deep". A bare
// prefix has no rest and gives an invalid index, so use indexOfLocation() for a location's own
// row.
QModelIndex ZorletBrowserModel::indexOfFolder(const FolderPtr& folder) const
{
    if (!folder)
        return QModelIndex();
    const QString path = folder->path();
    const int second = path.indexOf(QLatin1Char('/'), 1);
    // Refuses what cannot hold a prefix: a path without a leading "/", one without a second "/",
    // and one such as "//x" whose first part is empty.
    if (path.size() <= 2 || !path.startsWith(QLatin1Char('/')) || second <= 1)
        return QModelIndex();
    const QString prefix = path.left(second + 1);
    QModelIndex current = indexOfLocation(prefix);
    QString rest = path.mid(prefix.size());
    if (!current.isValid() || rest.isEmpty())
        return QModelIndex();
    int consumed = 0;
    while (consumed < rest.size()) {
        const int slash = rest.indexOf(QLatin1Char('/'), consumed);
        const int end = slash < 0 ? rest.size() : slash;
        // Folders carry their full path, so the wanted text grows from the prefix on each level
        // instead of being the bare part name.
        const QString wanted = prefix + rest.left(end);
        QModelIndex next;
        for (int row = 0; row < rowCount(current) && !next.isValid(); ++row) {
            const QModelIndex child = index(row, 0, current);
            const FolderPtr& childFolder = item(child)->folder();
            if (childFolder && childFolder->path() == wanted)
                next = child;
        }
        if (!next.isValid())
            return QModelIndex();
        current = next;
        // Steps over the "/" as well. With "House/Deep" this is 6 after the first level and 11
        // after the second, which is past the size of 10 and ends the loop.
        consumed = end + 1;
    }
    return current;
}

MediaItem* ZorletBrowserModel::insertItem(const QModelIndex& parent, FolderPtr folder, SongPtr song,
                                          IDataProvider* provider)
{
    MediaItem* owner = item(parent);
    if (!owner)
        return nullptr;
    // Built before the check so that both sides of the comparison come from MediaItem::path().
    // Until appendChild() the row belongs to this method, hence the delete on a duplicate.
    auto* row = new MediaItem(std::move(folder), std::move(song), provider, owner);
    // Refused before anything is announced, so views never see the duplicate.
    for (const MediaItem* child : owner->children()) {
        if (child->path() == row->path()) {
            delete row;
            return nullptr;
        }
    }
    // Taken before the append: with three children the new row is announced as row 3, and
    // beginInsertRows() has to come before the change itself.
    const int at = owner->childCount();
    beginInsertRows(parent, at, at);
    owner->appendChild(row);
    endInsertRows();
    return row;
}

QVariant ZorletBrowserModel::data(const QModelIndex& index, int role) const
{
    const MediaItem* row = item(index);
    if (!row)
        return QVariant();
    switch (role) {
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(mediaItemIcon(*row)) : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(int(Qt::AlignRight)) : QVariant();
    // Only playlists are marked; a crate with missing files keeps the normal colour. An invalid
    // QVariant leaves the choice of colour to the view.
    case Qt::ForegroundRole: {
        const FolderPtr& folder = row->folder();
        if (folder && folder->hasMissingFiles() && folder->providerPrefix() == PlaylistsPrefix)
            return m_markedForeground;
        return QVariant();
    }
    default:
        return LocationTreeModel::data(index, role);
    }
}

// Asks the provider for the folder record, renames it in the store and gives it to the row once
// the store has agreed. Returns false, leaving the row's folder and text alone, when the row is
// not editable, the name is refused, the record is not found or the store declines.
bool ZorletBrowserModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    MediaItem* row = item(index);
    if (!row || role != Qt::EditRole || !row->dataProvider() || !row->folder()
        || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const QString name = value.toString();
    // A "/" would make a nested path (and a playlist file outside its folder).
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char('/'))) {
        qWarning().noquote() << "GUI(Browser): ZorletBrowserModel::setData(): refused the name" << name
                             << "for" << row->path();
        return false;
    }
    IDataProvider* provider = row->dataProvider();
    const FolderPtr record = provider->folderForPath(row->folder()->path());
    auto* store = dynamic_cast<IDataStore*>(provider);
    if (record && store && !record->path().isEmpty()) {
        const QString oldPath = record->path();
        const int slash = oldPath.lastIndexOf(QLatin1Char('/'));
        // Swaps the last path part only: "/PlayLists/Party/Old" with the name "New" becomes
        // "/PlayLists/Party/New".
        const QString newPath = slash < 0 ? provider->prefix() + name : oldPath.left(slash + 1) + name;
        record->setName(name);
        if (store->renameFolder(record, newPath)) {
            // Carried over from the row's present folder before that is replaced, so the row does
            // not lose its expand mark by being renamed.
            record->setHasChildren(row->folder()->hasChildren());
            row->setFolder(record);
            row->setValue(0, name);
            emit dataChanged(index, index);
            // Rows read below the old path carry it: read them again.
            if (row->childCount() > 0)
                resetChildRows(index);
            return true;
        }
    }
    qWarning().noquote() << "error renaming folder to " + name;
    return false;
}

QVariant ZorletBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return LocationTreeModel::headerData(section, orientation, role);
    if (section == 0 && role == Qt::DisplayRole)
        return QCoreApplication::translate("Browser", "INDEX");
    return QVariant();
}

Qt::ItemFlags ZorletBrowserModel::flags(const QModelIndex& index) const
{
    const MediaItem* row = item(index);
    if (!row)
        return Qt::NoItemFlags;
    Qt::ItemFlags result = LocationTreeModel::flags(index) | Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const FolderPtr& folder = row->folder();
    if (!folder)
        return result;
    // The row's provider, not the folder's text: the snapshots row has no path.
    const QString prefix = row->dataProvider() ? row->dataProvider()->prefix() : QString();
    // Crates and playlists can be renamed and dropped on, but not the roots that hold them. Since
    // setData() asks for ItemIsEditable, this condition also decides what can be renamed.
    if ((prefix == CratesPrefix || prefix == PlaylistsPrefix) && !isLocationRoot(folder->path()))
        result |= Qt::ItemIsEditable | Qt::ItemIsDropEnabled;
    if (prefix == DatabasePrefix)
        result |= Qt::ItemIsDropEnabled;
    return result;
}

QStringList ZorletBrowserModel::mimeTypes() const
{
    return {QStringLiteral("application/vnd.text.list"), QStringLiteral("text/uri-list")};
}

// Row and column are ignored: a drop goes into the folder of parent, wherever between its children
// it was let go. True means the drop was taken, not that something was added, as addDropped() may
// still pass over paths.
bool ZorletBrowserModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                      const QModelIndex& parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    MediaItem* target = item(parent);
    if (!data || !data->hasUrls() || !target || !target->folder()
        || !dynamic_cast<IDataStore*>(target->dataProvider()))
        return false;
    BusyCounterGuard busy(busyCounter());
    IDataProvider* provider = target->dataProvider();
    // cd() moves a provider's current folder, so it is done on a clone and the location's own
    // provider is not disturbed.
    const std::unique_ptr<IDataProvider, LaterDeleter> copy(provider->clone());
    if (!copy || !dynamic_cast<IDataStore*>(copy.get()) || !copy->cd(target->folder()))
        return false;
    const QString targetPath = target->folder()->path();
    if (isLocationRoot(targetPath))
        return false;
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        // Empty for a URL that is not a local file, such as a web address; those are passed over.
        const QString local = url.toLocalFile();
        if (!local.isEmpty())
            paths << local;
    }
    // Each path is looked at on its folder's own thread a short while; what
    // a share that stopped answering holds is added once it answers, to the
    // row's folder if it is still there.
    const std::vector<PathLook> looks = lookAtPaths(
        paths, DroppedPathsWaitMs, "looking at what was dropped on the library", this,
        [this, provider, targetPath](const QStringList& late, const std::vector<PathLook>& lateLooks) {
            // By now the clone of the drop is gone and the row may be too. That is why the
            // callback keeps the path and the location's provider, which outlives the model's use
            // of it, and looks the folder up afresh.
            const std::unique_ptr<IDataProvider, LaterDeleter> again(provider->clone());
            const FolderPtr folder = again ? again->folderForPath(targetPath) : FolderPtr();
            if (!folder || !again->cd(folder)) {
                qWarning().noquote() << QStringLiteral("%1 is gone: what was dropped on it is not added (%2)")
                                            .arg(targetPath, late.join(QStringLiteral(", ")));
                return;
            }
            BusyCounterGuard lateBusy(busyCounter());
            addDropped(provider, *again, late, lateLooks);
        });
    addDropped(provider, *copy, paths, looks);
    return true;
}

// Expects one look per path in the same order, and copy already standing in the target folder. A
// path whose look is neither Folder nor File adds nothing.
void ZorletBrowserModel::addDropped(IDataProvider* provider, IDataProvider& copy, const QStringList& paths,
                                    const std::vector<PathLook>& looks)
{
    auto* store = dynamic_cast<IDataStore*>(&copy);
    const FolderPtr target = copy.currentFolder();
    if (!store || !target)
        return;
    const QString targetPath = target->path();
    // Folders below a database folder would make a second copy of the tree.
    const bool foldersRefused = targetPath.startsWith(DatabasePrefix) && targetPath != DatabasePrefix;
    for (int i = 0; i < paths.size(); ++i) {
        const QFileInfo info(paths.at(i));
        if (looks[size_t(i)] == PathLook::Folder) {
            if (foldersRefused || !m_addingSpider)
                continue;
            // Each folder gets a clone of its own, set to the target, because the spider works
            // through its queue after this call has returned. The shared pointer's deleter sends
            // the clone through the event loop.
            QSharedPointer<IDataProvider> adder(provider->clone(), &QObject::deleteLater);
            if (!adder || !adder->cd(target))
                continue;
            m_addingSpider->addFolder(adder, target, info.absoluteFilePath(), true);
        } else if (looks[size_t(i)] == PathLook::File) {
            // The suffix is lowered before the lookup, so "Track.MP3" is tested as "*.mp3"; the
            // supported patterns must therefore be in lower case.
            const QString pattern = QStringLiteral("*.") + info.suffix().toLower();
            if (m_patterns.contains(pattern))
                store->addSong(QStringLiteral("/FileSystem/") + info.absoluteFilePath());
        }
    }
    SongTableModel* table = fileListModel();
    const FolderPtr shown = table ? table->currentFolder() : FolderPtr();
    // The file list is read again only if it shows the very folder dropped on. Folders handed to
    // the spider may still be on their way at this point.
    if (shown && shown->path() == targetPath)
        table->updateDataProvider();
}

void ZorletBrowserModel::itemClicked(const QModelIndex& index)
{
    // Set before the songs are listed: driveRemoved() later walks up from the current index to
    // decide whether the file list has to be cleared.
    setCurrentIndex(index);
    showInFileList(index);
}

void ZorletBrowserModel::itemChanged(DeviceMonitor::eStatus status, const QString& path)
{
    if (status == DeviceMonitor::ChildrenFound) {
        // The path lookup answers an unread parent for a row not listed yet;
        // that row takes the folder's flag when it comes, the parent must
        // not be read again for it.
        MediaItem* row = item(index(path));
        if (!row || !samePath(row->path(), path))
            return;
        row->setHasChildren(true);
        // Makes the next expansion read the folder again instead of relying on the rows known so
        // far.
        row->setChildrenFetched(false);
        // The pair makes attached views lay out their rows again, so that the expand mark appears.
        emit layoutAboutToBeChanged();
        emit layoutChanged();
        return;
    }
    qDebug().noquote() << "item changed" << int(status) << QStringLiteral("\"%1\"").arg(path);
    // The other reports name a drive or a new folder that may have no row, so just the location is
    // looked up from the prefix.
    const QModelIndex location = indexOfLocation(providerPrefixOf(path, true));
    MediaItem* row = item(location);
    if (!row) {
        qCritical().noquote() << QStringLiteral("ZorletBrowserModel::itemChanged(). Invalid path \"%1\"").arg(path);
        return;
    }
    qDebug().noquote() << "searching for changed items" << location.row()
                       << QStringLiteral("\"%1\"").arg(row->folder() ? row->folder()->path() : QString());
    switch (status) {
    case DeviceMonitor::DeviceUnplugged:
        driveRemoved(location, path);
        break;
    case DeviceMonitor::DevicePlugged:
        driveAdded(location, path);
        break;
    case DeviceMonitor::SourceChanged:
        locationMoved(location, path);
        break;
    default:
        break;
    }
}

void ZorletBrowserModel::driveRemoved(const QModelIndex& location, const QString& path)
{
    // A listing of the location under way may have read the drive before it went.
    outdateListings(location);
    int found = -1;
    for (int row = 0; row < rowCount(location) && found < 0; ++row) {
        if (item(index(row, 0, location))->path() == path) {
            found = row;
            qDebug().noquote() << "found mount point" << path << "at" << row;
        }
    }
    // Whatever the file list shows of this location may be on the drive.
    for (QModelIndex walk = currentIndex(); walk.isValid(); walk = walk.parent()) {
        if (walk == location) {
            if (fileListModel())
                fileListModel()->clear();
            setCurrentIndex(QModelIndex());
            break;
        }
    }
    if (found >= 0)
        removeRows(found, 1, location);
    emit dataChanged(location, location);
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void ZorletBrowserModel::driveAdded(const QModelIndex& location, const QString& path)
{
    MediaItem* row = item(location);
    IDataProvider* provider = row->dataProvider();
    qDebug().noquote() << "appending data from" << row->path();
    if (!row->childrenFetched()) {
        // Never expanded: the first expansion lists every drive, this one too.
        // Marking the row fetched here would hide the others for good.
        row->setHasChildren(true);
        emit dataChanged(location, location);
        return;
    }
    // From here the location's rows have been read before, so the one new drive is added to them
    // without resetting the others and what is expanded below them.
    if (!provider || !provider->cd(row->folder()))
        return;
    QVector<FolderPtr> folders;
    provider->fetchFolders(folders);
    qDebug().noquote() << folders.size() << "folders";
    for (const FolderPtr& folder : qAsConst(folders)) {
        qDebug().noquote() << folder->path();
        // The provider lists its folders anew, but just the plugged one is inserted; insertItem()
        // refuses a path that already has a row, so a repeated report does no harm.
        if (folder->path() == path)
            insertItem(location, folder, SongPtr(), provider);
    }
    row->setChildrenFetched(true);
    row->setHasChildren(true);
}

void ZorletBrowserModel::locationMoved(const QModelIndex& location, const QString& path)
{
    MediaItem* row = item(location);
    const FolderPtr old = row->folder();
    if (!old)
        return;
    // A new record: clones on the pool may still read the old one.
    FolderPtr moved(new Folder(path));
    moved->setName(old->name());
    moved->setIconType(old->iconType());
    moved->setHasChildren(true);
    // The new folder goes in before the child rows are reset, so that reading them again starts
    // from the new path.
    row->setFolder(moved);
    row->update();
    resetChildRows(location);
    row->setHasChildren(true);
    emit dataChanged(location, location);
}
