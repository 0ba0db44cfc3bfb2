/*
 * Keeps the tree's rows as MediaItem objects, whose pointers travel inside the model indexes, and
 * wraps changes to them in the announcements a view relies on. Children come lazily: canFetchMore
 * looks at the row's fetched mark, fetchMore starts a worker on the pool, and insertChildRows
 * takes new rows in. resetChildRows and refetchLater clear the mark, so the view asks again. The
 * workers hold a pointer to the model, so the pool has to go before the rows do.
 */
#include "library/LocationTreeModel.h"

#include "library/CheckFolderWorker.h"
#include "library/DataProviderWorkerPool.h"
#include "library/FeatchMoreWorker.h"
#include "library/IDataProvider.h"
#include "library/LibraryMetaTypes.h"
#include "library/RemoveFolderWorker.h"
#include "library/SongTableModel.h"

#include <QDebug>
#include <QDir>
#include <QSet>

namespace {

// A row path as index() compares it: "/" separators, no trailing "/".
QString comparablePath(const QString& path)
{
    QString clean = QDir::fromNativeSeparators(path);
    // One separator goes at most: "/Crates/House/" becomes "/Crates/House", and "/" becomes empty.
    if (clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean;
}

} // namespace

LocationTreeModel::LocationTreeModel(vyr::ref_ptr<Property> busyCounter, QObject* parent)
    : QAbstractItemModel(parent), m_busyCounter(std::move(busyCounter)), m_pool(new DataProviderWorkerPool(this)),
      m_root(new MediaItem(FolderPtr(), SongPtr(), nullptr, nullptr))
{
    registerLibraryMetaTypes();
}

LocationTreeModel::~LocationTreeModel()
{
    // Left to QObject's clean-up of children, the pool would go only after m_root was deleted,
    // while workers could still be using the model.
    stopWorkers();
    delete m_root;
}

void LocationTreeModel::stopWorkers()
{
    delete m_pool;
    // A subclass may have called this already: deleting null does nothing the second time, and the
    // methods that start workers test the pointer first.
    m_pool = nullptr;
}

QModelIndex LocationTreeModel::appendLocation(IDataProvider* provider)
{
    const FolderPtr root = provider ? provider->rootFolder() : FolderPtr();
    if (!root)
        return QModelIndex();
    // The search by path takes the first matching row, so a second location with the same path
    // could not be reached by it.
    for (const MediaItem* location : m_root->children())
        if (location->path() == root->path())
            return QModelIndex();
    const int row = m_root->childCount();
    beginInsertRows(QModelIndex(), row, row);
    auto* location = new MediaItem(root, SongPtr(), provider, m_root);
    m_root->appendChild(location);
    endInsertRows();
    return createIndex(row, 0, location);
}

MediaItem* LocationTreeModel::item(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this ? static_cast<MediaItem*>(index.internalPointer()) : nullptr;
}

QModelIndex LocationTreeModel::indexOfItem(MediaItem* item) const
{
    if (!item || item == m_root)
        return QModelIndex();
    const int row = item->row();
    return row >= 0 ? createIndex(row, 0, item) : QModelIndex();
}

QModelIndex LocationTreeModel::index(const QString& path) const
{
    if (!path.startsWith(QLatin1Char('/')))
        return QModelIndex();
    // "/Crates/House/" gives the parts "Crates" and "House", so running is "/Crates" on the first
    // turn and "/Crates/House" on the second.
    const QStringList parts = comparablePath(path).mid(1).split(QLatin1Char('/'));
    MediaItem* current = m_root;
    QString running;
    bool found = false;
    for (const QString& part : parts) {
        running += QLatin1Char('/') + part;
        // Nothing is loaded below this row, so the remaining parts pass without a search and found
        // keeps its last answer. That is how a path deeper than the loaded rows ends at the
        // deepest row reached; in an empty tree found stays false.
        if (current->childCount() == 0)
            continue;
        MediaItem* next = nullptr;
        for (MediaItem* child : current->children()) {
            if (comparablePath(child->path()) == running) {
                next = child;
                break;
            }
        }
        // A miss does not end the search: current stays while running grows. A location with the
        // path "/A/B" misses at "/A" and matches at "/A/B". The last part that was searched for
        // decides the result.
        found = next != nullptr;
        if (next)
            current = next;
    }
    if (!found) {
        qWarning().noquote() << "ZorletBrowserModel::index(). Can't find media item: " + path;
        return QModelIndex();
    }
    return indexOfItem(current);
}

int LocationTreeModel::insertChildRows(const QModelIndex& parent, const QList<MediaItem*>& rows)
{
    MediaItem* target = item(parent);
    if (!target) {
        qDeleteAll(rows);
        return 0;
    }
    // The parent refuses a row whose path it has: leave those out before
    // announcing, so the announcement names exactly the rows that arrive.
    QSet<QString> paths;
    for (const MediaItem* child : target->children())
        paths.insert(child->path());
    QList<MediaItem*> accepted;
    for (MediaItem* row : rows) {
        if (!row)
            continue;
        const QString path = row->path();
        if (paths.contains(path)) {
            delete row;
            continue;
        }
        paths.insert(path);
        accepted.append(row);
    }
    if (accepted.isEmpty())
        return 0;
    // The announced range includes both ends: with 3 children present and 2 rows accepted it is 3
    // to 4. It must be computed before appendChildren changes the count.
    const int first = target->childCount();
    beginInsertRows(parent, first, first + accepted.size() - 1);
    target->appendChildren(accepted);
    endInsertRows();
    return accepted.size();
}

void LocationTreeModel::resetChildRows(const QModelIndex& index)
{
    MediaItem* row = item(index);
    if (!row)
        return;
    QList<MediaItem*> taken;
    // A row without children would announce the range 0 to -1, which Qt does not accept.
    if (row->childCount() > 0) {
        beginRemoveRows(index, 0, row->childCount() - 1);
        row->removeChildren(0, row->childCount(), &taken);
        endRemoveRows();
    }
    // The rows are only detached between the begin and end calls and deleted afterwards, so an
    // index used during the announcements still points to a living row.
    qDeleteAll(taken);
    row->setChildrenFetched(false);
    row->outdateListings();
    // The view asks again whether the row can be expanded and fetched.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void LocationTreeModel::outdateListings(const QModelIndex& index)
{
    if (MediaItem* row = item(index))
        row->outdateListings();
}

void LocationTreeModel::refetchLater(const QModelIndex& index)
{
    MediaItem* row = item(index);
    if (!row)
        return;
    // canFetchMore answers true again once the fetched mark is gone; the pending mark goes with it
    // because the listing has ended.
    row->setChildrenFetched(false);
    row->setFetchPending(false);
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

bool LocationTreeModel::showInFileList(const QModelIndex& index)
{
    MediaItem* row = item(index);
    if (!row || !row->dataProvider() || !m_fileList)
        return false;
    IDataProvider* copy = row->dataProvider()->clone();
    if (!copy)
        return false;
    // Only the copy moves into the folder; the shared provider keeps its own current folder.
    copy->cd(row->folder());
    m_fileList->setDataProvider(copy);
    return true;
}

QModelIndex LocationTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex checks row and column against rowCount and columnCount, so child() is asked only
    // for a row in range.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    MediaItem* owner = parent.isValid() ? item(parent) : m_root;
    MediaItem* child = owner ? owner->child(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex LocationTreeModel::parent(const QModelIndex& child) const
{
    MediaItem* row = item(child);
    MediaItem* owner = row ? row->parentItem() : nullptr;
    // The locations hang below m_root, which the view must not see, so their parent is the invalid
    // index.
    return owner && owner != m_root ? indexOfItem(owner) : QModelIndex();
}

int LocationTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 carries children, as Qt's tree views expect.
    if (parent.column() > 0)
        return 0;
    const MediaItem* owner = parent.isValid() ? item(parent) : m_root;
    return owner ? owner->childCount() : 0;
}

int LocationTreeModel::columnCount(const QModelIndex& parent) const
{
    // An invalid parent has column -1, so the top level gets its one column too.
    return parent.column() < 1 ? 1 : 0;
}

bool LocationTreeModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    const MediaItem* row = item(parent);
    return row && row->hasChildren();
}

QVariant LocationTreeModel::data(const QModelIndex& index, int role) const
{
    const MediaItem* row = item(index);
    if (!row || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::UserRole))
        return QVariant();
    return row->value(index.column());
}

bool LocationTreeModel::removeRows(int row, int count, const QModelIndex& parent)
{
    MediaItem* owner = item(parent);
    if (!owner)
        return true;
    // The sum is made in 64 bits: row 1 with a count of 2147483647 would overflow an int and could
    // slip past the check.
    if (row < 0 || count <= 0 || qint64(row) + count > owner->childCount())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    QList<MediaItem*> taken;
    const bool removed = owner->removeChildren(row, count, &taken);
    // Set before endRemoveRows, because a view may ask hasChildren while it handles that signal.
    owner->setHasChildren(owner->childCount() > 0);
    endRemoveRows();
    qDeleteAll(taken);
    return removed;
}

bool LocationTreeModel::canFetchMore(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    const MediaItem* row = item(parent);
    return row && !row->childrenFetched();
}

void LocationTreeModel::fetchMore(const QModelIndex& parent)
{
    if (!m_pool)
        return;
    MediaItem* row = item(parent);
    auto* worker = new FeatchMoreWorker(m_busyCounter, QPersistentModelIndex(parent), this);
    // Read before start, as the worker is not touched again once the pool has been given it. A
    // worker that did not claim the row leaves the row's marks alone.
    const bool claimedRow = worker->isInitialized();
    // Refused because a check of the row still runs: the row must not stay
    // marked as fetched and loading with nothing coming.
    if (!m_pool->start(worker) && claimedRow && row) {
        row->setChildrenFetched(false);
        row->setFetchPending(false);
    }
}

void LocationTreeModel::checkFolder(const QModelIndex& index)
{
    if (m_pool)
        m_pool->start(new CheckFolderWorker(m_busyCounter, QPersistentModelIndex(index), this));
}

void LocationTreeModel::removeSelectedIndexes(QItemSelectionModel* selection)
{
    if (m_pool)
        m_pool->start(new RemoveFolderWorker(this, selection, m_busyCounter));
}
