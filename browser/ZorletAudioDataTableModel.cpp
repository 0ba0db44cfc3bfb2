/*
 * Presents a list of songs as a Qt table model that can be filled in chunks, searched, sorted and
 * edited. Filter passes and sort jobs work on copies of the full list in two pools, post their
 * results to a mailbox guarded by m_mailMutex, and queue collectResults() to take them in on the
 * model's thread. Pass numbers, the lists generation and the identity of the search object decide
 * whether a result still fits. Fetched and computed lists go in through installFetchedRows() or
 * resetTo(), which keep m_rowCount in step with what views are told.
 */
#include "browser/ZorletAudioDataTableModel.h"

#include "browser/SongSearch.h"
#include "browser/SortJob.h"
#include "library/IDataProvider.h"
#include "library/IDataStore.h"
#include "library/LibraryMetaTypes.h"
#include "media/SongsTable.h"
#include "media/TagReader.h"
#include "state/StateMap.h"
#include "translators/Translator.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QDebug>
#include <QMetaObject>

#include <algorithm>

namespace {

// Per column: the song field the search reads, and the role's name.
const char* const kSearchFields[MediaItem::SongColumnCount] = {
    "artist", "title", "album", "track", "bpm", "key", "genre", "length",
    "custom1", "custom2", "custom3", "type", "bitrate", "year", "label", "path"};
// Same column order as kSearchFields, but other names at columns 8 to 10 and 15. An entry left out
// of either table would be a null pointer, so both must grow with SongColumnCount.
const char* const kRoleNames[MediaItem::SongColumnCount] = {
    "artist", "title", "album", "track", "bpm", "key", "genre", "length",
    "comment1", "comment2", "comment3", "type", "bitrate", "year", "label", "filename"};

vyr::ref_ptr<Property> propertyOf(StateMap* map, const char* path)
{
    return map ? map->property(path) : vyr::ref_ptr<Property>();
}

// A missing property or translator reads as an empty text, which the search code takes as no
// search term.
QString textOf(const vyr::ref_ptr<Property>& property)
{
    const vyr::ref_ptr<Translator> translator = property ? property->translator() : nullptr;
    return translator ? translator->string() : QString();
}

// Whether the new list begins with every row of the old one, in order.
bool extendsInPlace(const HashedMediaList& before, const HashedMediaList& after)
{
    if (after.size() < before.size())
        return false;
    // With [a, b] before, [a, b, c] passes and [a, c, b] fails at row 1. An empty old list passes
    // with any new one.
    for (int row = 0; row < before.size(); ++row)
        if (before.at(row) != after.at(row))
            return false;
    return true;
}

} // namespace

// One filter pass over a copy of the full list, on the model's filter pool.
class ZorletAudioDataTableModel::FilterPass : public QRunnable
{
public:
    FilterPass(ZorletAudioDataTableModel* model, HashedMediaList rows, std::shared_ptr<const SongFilter> search,
               quint64 pass, quint64 generation)
        : m_model(model), m_rows(std::move(rows)), m_search(std::move(search)), m_pass(pass),
          m_generation(generation)
    {
        m_handedOver.store(true, std::memory_order_release);
    }

    void run() override
    {
        // Only the ordering matters, so the value is ignored: the load pairs with the release
        // store at the end of the constructor, which makes the members written there visible to
        // the pool thread.
        m_handedOver.load(std::memory_order_acquire);
        HashedMediaList shown;
        // A newer pass or new lists make this one pointless.
        const auto superseded = [this] {
            return m_model->m_pass.load(std::memory_order_acquire) != m_pass ||
                   m_model->listsGeneration() != m_generation;
        };
        filterRows(m_rows, shown, m_search, superseded, &m_model->rowDataMutex());
        // Posted even when superseded. If only the lists changed, no newer pass will report, and
        // filterPassDone() still has to clear m_passRunning and decide whether to filter again.
        m_model->post(FilterResult{shown, m_pass, m_generation, m_search});
    }

private:
    ZorletAudioDataTableModel* const m_model;
    const HashedMediaList m_rows;
    const std::shared_ptr<const SongFilter> m_search;
    const quint64 m_pass;
    const quint64 m_generation;
    std::atomic<bool> m_handedOver{false};
};

ZorletAudioDataTableModel::ZorletAudioDataTableModel(const QStringList& nameFilters, StateMap* map, QObject* parent)
    : SongTableModel(propertyOf(map, "/Engine/Browser/Busy"), parent), m_nameFilters(nameFilters),
      m_resetSearchProperty(propertyOf(map, "/Engine/Browser/ResetSearch")),
      m_searchTermProperty(propertyOf(map, "/Engine/Browser/SearchTerm")),
      m_ignoreTermProperty(propertyOf(map, "/Engine/Browser/IgnoreTerm")),
      m_changedMetaDataProperty(propertyOf(map, "/Engine/Master/ChangedMetaDataFile")),
      m_tagWriter(writeSongToPeakFile)
{
    registerLibraryMetaTypes();
    // One thread per pool, so filter passes run one after another and so do sorts. Work no longer
    // wanted has to end before its successor can start.
    m_filterPool.setMaxThreadCount(1);
    m_sortPool.setMaxThreadCount(1);
    // The reverse of nameOf(), with which rebuildSearch() turns field names into indexes. The file
    // name field is added separately after the loop over the tag fields.
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        m_fieldIndex.insert(SongsTable::nameOf(field), field);
    m_fieldIndex.insert(SongsTable::nameOf(SongsTable::fileNameField), SongsTable::fileNameField);
    if (m_changedMetaDataProperty) {
        m_metaDataTap = vyr::ref_ptr<MetaDataTap>(new MetaDataTap(this));
        m_changedMetaDataProperty->addFilter(m_metaDataTap.get());
    }
    for (const vyr::ref_ptr<Property>& property :
         {m_resetSearchProperty, m_searchTermProperty, m_ignoreTermProperty, m_changedMetaDataProperty})
        if (property)
            property->addObserver(this);
}

// The order matters: sources of new work are stopped first, then running work is told it is
// unwanted, then the pools are waited for. Passes and jobs hold a plain pointer to this model and
// use its mutexes, so they must have ended before its members go away.
ZorletAudioDataTableModel::~ZorletAudioDataTableModel()
{
    if (m_metaDataTap)
        m_metaDataTap->stopFiltering();
    stopObserving();
    stopWorkers();
    // A FilterPass still running or queued now sees a number other than its own and counts as
    // superseded.
    m_pass.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> lock(mutex());
        discardSortJob();
    }
    m_filterPool.waitForDone();
    m_sortPool.waitForDone();
    // Jobs whose result was still on its way.
    std::lock_guard<std::mutex> lock(m_mailMutex);
    // A job is in m_jobs from startSort() until sortedListsCame() takes it out to delete it, so no
    // job is deleted twice. The pool is idle here, and awaitRunEnd() returns at once.
    for (SortJob* job : m_jobs) {
        job->awaitRunEnd();
        delete job;
    }
}

QString ZorletAudioDataTableModel::searchFieldName(int column)
{
    return column >= 0 && column < MediaItem::SongColumnCount ? QString::fromLatin1(kSearchFields[column])
                                                               : QString();
}

void ZorletAudioDataTableModel::setColumns(const QStringList& titles)
{
    const int before = m_columns.size();
    const int after = titles.size();
    // Only the difference in count is announced as a structural change, at the right end: going
    // from 3 to 5 titles inserts columns 3 and 4, going from 3 to 2 removes column 2. The titles
    // of columns that stay are refreshed by the header signal below.
    if (after > before) {
        beginInsertColumns(QModelIndex(), before, after - 1);
        m_columns = titles;
        endInsertColumns();
    } else if (after < before) {
        beginRemoveColumns(QModelIndex(), after, before - 1);
        m_columns = titles;
        endRemoveColumns();
    } else {
        m_columns = titles;
    }
    if (after > 0)
        emit headerDataChanged(Qt::Horizontal, 0, after - 1);
}

void ZorletAudioDataTableModel::setHighlightedHeaderColor(const QVariant& color)
{
    m_highlightedHeaderColor = color;
    if (!m_columns.isEmpty())
        emit headerDataChanged(Qt::Horizontal, 0, m_columns.size() - 1);
}

// Rows from the end of the shown list up to m_rowCount are announced but not read yet. They give a
// null item, as does any row out of range, so callers have to check.
MediaItemPtr ZorletAudioDataTableModel::itemAtRow(int row) const
{
    const HashedMediaList& shown = shownRowsRef();
    return row >= 0 && row < shown.size() ? shown.at(row) : MediaItemPtr();
}

MediaItemPtr ZorletAudioDataTableModel::itemForKey(const QString& key) const
{
    return shownRowsRef().item(key);
}

QModelIndex ZorletAudioDataTableModel::indexForKey(const QString& key) const
{
    const int row = shownRowsRef().indexOf(key);
    return row >= 0 && row < m_rowCount ? index(row, 0) : QModelIndex();
}

// Without a search, the view gets the full expected length at once: a known total of 500 with 200
// rows read gives 500. With a search, or with a negative (unknown) total, only the rows at hand
// count.
int ZorletAudioDataTableModel::wantedRowCount(int shownSize, const SongFilter* search) const
{
    return !search && m_knownRowCount >= 0 ? std::max(m_knownRowCount, shownSize) : shownSize;
}

// Adds or removes rows at the end only. Going from 100 to 97 removes rows 97 to 99. Qt requires
// the count to change between the begin and end calls.
void ZorletAudioDataTableModel::settleRowCount(int count)
{
    if (count > m_rowCount) {
        beginInsertRows(QModelIndex(), m_rowCount, count - 1);
        m_rowCount = count;
        endInsertRows();
    } else if (count < m_rowCount) {
        beginRemoveRows(QModelIndex(), count, m_rowCount - 1);
        m_rowCount = count;
        endRemoveRows();
    }
}

void ZorletAudioDataTableModel::resetTo(const HashedMediaList& all, const HashedMediaList& shown,
                                        const std::shared_ptr<const SongFilter>& search, bool keepCurrent)
{
    // The lists may be the installed ones themselves.
    const HashedMediaList newAll = all;
    const HashedMediaList newShown = shown;
    QString currentKey;
    // The current song is remembered by its path, as its row number may mean another song in the
    // new lists. A current row without a song is not restored.
    if (keepCurrent && m_selectionModel && m_selectionModel->model() == this) {
        const MediaItemPtr item = itemAtRow(m_selectionModel->currentIndex().row());
        if (item && item->song())
            currentKey = item->path();
    }
    // Lists and row count change inside one reset, so a view asking afterwards finds both in
    // agreement.
    beginResetModel();
    storeLists(newAll, newShown, search);
    m_rowCount = wantedRowCount(newShown.size(), search.get());
    endResetModel();
    if (currentKey.isEmpty())
        return;
    // A song the new search hides is not found, and then no row is made current.
    const int row = newShown.indexOf(currentKey);
    if (row >= 0)
        m_selectionModel->setCurrentIndex(index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Current |
                                                             QItemSelectionModel::Rows);
}

// A null pointer keeps the installed list in that place. The search stays the one that picked the
// shown rows.
void ZorletAudioDataTableModel::setLists(const HashedMediaList* all, const HashedMediaList* shown)
{
    resetTo(all ? *all : allRowsRef(), shown ? *shown : shownRowsRef(), shownSearch(), true);
}

void ZorletAudioDataTableModel::installFetchedRows(const HashedMediaList& all, const HashedMediaList& shown,
                                                   const std::shared_ptr<const SongFilter>& search, bool firstChunk)
{
    if (firstChunk) {
        dropSortKeys();
        // A negative total means unknown and stays so. A known one is raised to the rows already
        // delivered, as a total of 10 with 12 rows read would be too small.
        m_knownRowCount = songTotal();
        if (m_knownRowCount >= 0)
            m_knownRowCount = std::max(m_knownRowCount, all.size());
        if (m_rowCount == 0 && wantedRowCount(shown.size(), search.get()) == 0) {
            // An empty location after the list emptied: nothing to announce.
            storeLists(all, shown, search);
            return;
        }
        // The first chunk begins another listing, so the former current song is not looked up
        // again.
        resetTo(all, shown, search, false);
        return;
    }
    if (m_knownRowCount >= 0)
        m_knownRowCount = std::max(m_knownRowCount, all.size());
    // A sorted listing, or one whose search changed, moves rows around: the
    // view starts over, keeping the current song.
    if (search != shownSearch() || !extendsInPlace(shownRowsRef(), shown)) {
        resetTo(all, shown, search, true);
        return;
    }
    // Suppose 100 rows are announced and 20 are read. A chunk that brings the list to 40 inserts
    // nothing, and rows 20 to 39 only need repainting. Had 30 rows been announced under an unknown
    // total, rows 30 to 39 would be inserted and 20 to 29 repainted. Both old values must be taken
    // before the lists are stored.
    const int filledFrom = shownRowsRef().size();
    const int rowsBefore = m_rowCount;
    const int count = wantedRowCount(shown.size(), search.get());
    if (count > m_rowCount) {
        beginInsertRows(QModelIndex(), m_rowCount, count - 1);
        storeLists(all, shown, search);
        m_rowCount = count;
        endInsertRows();
    } else {
        storeLists(all, shown, search);
        settleRowCount(count);
    }
    // Rows that were shown empty until now.
    const int filledTo = std::min(shown.size(), rowsBefore) - 1;
    // The range is empty when no announced row was waiting for its song, or when the chunk brought
    // nothing new.
    if (filledTo >= filledFrom && !m_columns.isEmpty())
        emit dataChanged(index(filledFrom, 0), index(filledTo, m_columns.size() - 1));
}

void ZorletAudioDataTableModel::listingEnded()
{
    // The provider's total was an estimate: the rows read are the truth.
    if (m_knownRowCount < 0 || m_knownRowCount == allRowsRef().size())
        return;
    // With 100 rows announced and 97 read, the three empty ones at the end are removed. Under a
    // search the view's count already follows the shown rows.
    m_knownRowCount = allRowsRef().size();
    settleRowCount(wantedRowCount(shownRowsRef().size(), shownSearch().get()));
}

void ZorletAudioDataTableModel::listsCleared()
{
    // Zero says the list is known to be empty, while a negative value would mean an unknown
    // length.
    m_knownRowCount = 0;
    m_rowCount = 0;
    m_unreadReports.clear();
    dropSortKeys();
}

// The job is only marked, not deleted, since the pool thread may be working on it. It stays in
// m_jobs until its callback's result is collected or the model is destroyed. m_sortJob is shared
// under mutex(), which the destructor holds for this call.
void ZorletAudioDataTableModel::discardSortJob()
{
    if (m_sortJob)
        m_sortJob->markStale();
    m_sortJob = nullptr;
}

bool ZorletAudioDataTableModel::isSorting() const
{
    std::lock_guard<std::mutex> lock(mutex());
    return m_sortJob != nullptr;
}

int ZorletAudioDataTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int ZorletAudioDataTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

QVariant ZorletAudioDataTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return QVariant();
    // Null for a row announced before its song was read, which then shows as blank.
    const MediaItemPtr item = itemAtRow(index.row());
    if (!item)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::UserRole:
        return item->value(index.column());
    case Qt::ForegroundRole:
        // Being unavailable outranks having been played, so a song that is both gets the invalid
        // colour.
        if (item->song() && !item->song()->isAvailable())
            return m_invalidTextColor;
        return item->isPlayed() ? m_playedTextColor : QVariant();
    default:
        // Lets a caller read any column from any index of the row: FirstColumnRole + 1 is the
        // title, whichever column the index names. roleNames() gives these roles their names.
        if (role >= FirstColumnRole && role < FirstColumnRole + MediaItem::SongColumnCount)
            return item->value(role - FirstColumnRole);
        return QVariant();
    }
}

bool ZorletAudioDataTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.model() != this)
        return false;
    const MediaItemPtr item = itemAtRow(index.row());
    // A row whose song was not read yet shows no song to edit: what is
    // typed there would be taken for the song's tags.
    if (!item || (item->song() && !item->song()->isRead()))
        return false;
    {
        // Sorts and searches may be reading this row's song right now.
        std::unique_lock<std::shared_mutex> lock(rowDataMutex());
        item->setData(index.column(), value);
    }
    // Gives the row a newer stamp than any sort started so far, so that the next sort does not
    // rely on a text kept from before the edit.
    rowValuesChanged(item.data());
    if (item->song())
        noteEdited(*item->song(), index.column());
    emit dataChanged(index, index);
    emit itemEdited(item.data());
    return true;
}

QVariant ZorletAudioDataTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QVariant();
    if (role == Qt::DisplayRole)
        return m_columns.at(section);
    if (role == Qt::ForegroundRole && m_highlightedSections.contains(section))
        return m_highlightedHeaderColor;
    return QVariant();
}

Qt::DropActions ZorletAudioDataTableModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions ZorletAudioDataTableModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::ItemFlags ZorletAudioDataTableModel::flags(const QModelIndex& index) const
{
    // In Qt a drop between rows or on the empty area asks for the flags of an invalid index. That
    // is why the drop flag is added there and not to the rows.
    Qt::ItemFlags result = SongTableModel::flags(index);
    if (index.isValid())
        return result | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
    // Drops land in ordered lists only: unsorted, unsearched, and writable.
    if (sortColumn() == -1 && dynamic_cast<IDataStore*>(dataProvider()) && !isFilterActive())
        result |= Qt::ItemIsDropEnabled;
    return result;
}

// Inserts items without a song into both lists. The row is a position in the shown list, which is
// also the position in the full list only when no search picked the shown rows.
bool ZorletAudioDataTableModel::insertRows(int row, int count, const QModelIndex& parent)
{
    HashedMediaList shown = shownRowsRef();
    if (parent.isValid() || count <= 0 || row < 0 || row > shown.size())
        return false;
    HashedMediaList all = allRowsRef();
    const std::shared_ptr<const SongFilter> picked = shownSearch();
    int allRow = row;
    if (picked) {
        // Before the row's item in the full list too; at its end past the
        // shown rows.
        allRow = all.size();
        if (row < shown.size()) {
            const MediaItem* anchor = shown.at(row).data();
            // -1 means not found yet and ends the loop as soon as it is replaced. The comparison
            // is by item address, so two rows with equal contents are not confused.
            allRow = -1;
            for (int i = 0; i < all.size() && allRow < 0; ++i)
                if (all.at(i).data() == anchor)
                    allRow = i;
            if (allRow < 0) {
                qCritical() << "insertRows: couldn't find an item in medialist";
                return false;
            }
        }
    }
    beginInsertRows(parent, row, row + count - 1);
    shown.beginUpdate();
    all.beginUpdate();
    for (int i = 0; i < count; ++i) {
        // Both lists share the same item object, which lets later code find it in the full list by
        // its address.
        const MediaItemPtr empty(new MediaItem(FolderPtr(), SongPtr(), dataProvider(), nullptr));
        shown.insert(row + i, empty);
        all.insert(allRow + i, empty);
    }
    shown.endUpdate();
    all.endUpdate();
    storeLists(all, shown, picked);
    // An unknown total stays unknown, and a total of zero needs no upkeep because wantedRowCount()
    // never goes below the number of shown rows.
    if (m_knownRowCount > 0)
        m_knownRowCount += count;
    m_rowCount += count;
    endInsertRows();
    return true;
}

bool ZorletAudioDataTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    HashedMediaList shown = shownRowsRef();
    if (parent.isValid() || count <= 0 || row < 0 || row + count > shown.size())
        return false;
    HashedMediaList all = allRowsRef();
    const std::shared_ptr<const SongFilter> picked = shownSearch();
    beginRemoveRows(parent, row, row + count - 1);
    // Without a search both lists have the same row numbers. With one they differ, so each item is
    // looked up in the full list instead.
    if (!picked) {
        all.removeRows(row, count);
    } else {
        all.beginUpdate();
        // Reads the items from the shown list, which therefore must not be shortened until this
        // loop is over.
        for (int i = row; i < row + count; ++i)
            all.removeItem(shown.at(i).data());
        all.endUpdate();
    }
    // Also under a search: the songs left the full list, so the total
    // shown once the search ends must not count them.
    if (m_knownRowCount > 0)
        m_knownRowCount = std::max(0, m_knownRowCount - count);
    shown.removeRows(row, count);
    storeLists(all, shown, picked);
    m_rowCount -= count;
    endRemoveRows();
    return true;
}

QHash<int, QByteArray> ZorletAudioDataTableModel::roleNames() const
{
    QHash<int, QByteArray> names = SongTableModel::roleNames();
    for (int column = 0; column < MediaItem::SongColumnCount; ++column)
        names.insert(FirstColumnRole + column, kRoleNames[column]);
    return names;
}

QVariant ZorletAudioDataTableModel::getCellData(int row, const QString& field) const
{
    const MediaItemPtr item = itemAtRow(row);
    if (!item || !item->song())
        return QVariant();
    const Song& song = *item->song();
    // The last part of the path: "/music/a.mp3" gives "a.mp3".
    if (field == QLatin1String("fileName"))
        return QDir(song.path()).dirName();
    if (field == QLatin1String("filePath"))
        return song.path();
    if (field == QLatin1String("index"))
        return row;
    if (field == QLatin1String("title"))
        return song.title();
    if (field == QLatin1String("artist"))
        return song.artist();
    if (field == QLatin1String("length"))
        return song.length();
    if (field == QLatin1String("genre"))
        return song.genre();
    if (field == QLatin1String("bpm"))
        return song.bpm();
    return QVariant();
}

// Nothing is passed along: the queued slots read the current terms or the mailbox when they run.
// Several quick changes may thus be handled by the first call, and the later ones find nothing
// new.
void ZorletAudioDataTableModel::stateChanged(Property* property)
{
    // Any thread: the reactions run on the model's.
    if (property == m_resetSearchProperty.get())
        QMetaObject::invokeMethod(this, "resetSearch", Qt::QueuedConnection);
    else if (property == m_searchTermProperty.get() || property == m_ignoreTermProperty.get())
        QMetaObject::invokeMethod(this, "searchTermsUpdated", Qt::QueuedConnection);
    else if (property == m_changedMetaDataProperty.get())
        QMetaObject::invokeMethod(this, "collectResults", Qt::QueuedConnection);
    else
        qWarning() << "ZorletAudioDataTableModel::stateChanged" << "Unhandled property: " << property->pathString();
}

// Makes a new search object each time, even for equal terms. Other methods compare these pointers
// to learn whether rows were picked by the search now in effect. Null stands for no search.
void ZorletAudioDataTableModel::rebuildSearch()
{
    if (!m_filterActive) {
        setSearch(nullptr);
        return;
    }
    QVector<int> fields;
    // The fields keep the order in which they were ticked, which is the order a word is tried in.
    // A name absent from m_fieldIndex gives field 0.
    for (const QString& name : qAsConst(m_searchedFields))
        fields.append(m_fieldIndex.value(name, 0));
    setSearch(std::make_shared<const SongSearch>(m_searchText, m_ignoreText, std::move(fields)));
}

void ZorletAudioDataTableModel::searchTermsUpdated()
{
    const QString searchText = textOf(m_searchTermProperty);
    const QString ignoreText = textOf(m_ignoreTermProperty);
    // Also ends the surplus calls when several changes were queued and the first one already took
    // the latest texts.
    if (searchText == m_searchText && ignoreText == m_ignoreText)
        return;
    m_searchText = searchText;
    m_ignoreText = ignoreText;
    // Spaces alone count as active too, but SongSearch drops empty words, so such a search matches
    // every song.
    m_filterActive = !searchText.isEmpty() || !ignoreText.isEmpty();
    rebuildSearch();
    if (dataProvider())
        applyFilters();
}

void ZorletAudioDataTableModel::resetSearch()
{
    if (!m_filterActive)
        return;
    m_filterActive = false;
    m_searchText.clear();
    m_ignoreText.clear();
    rebuildSearch();
    if (dataProvider())
        applyFilters();
}

void ZorletAudioDataTableModel::checkColumnForSearching(int column, bool searched)
{
    if (column < 0 || column >= MediaItem::SongColumnCount) {
        qWarning() << "ZorletAudioDataTableModel::checkColumnForSearching"
                   << " Action index is out of bound" << column;
        return;
    }
    const QString name = searchFieldName(column);
    const bool listed = m_searchedFields.contains(name);
    if (searched && !listed)
        m_searchedFields.append(name);
    else if (!searched && listed)
        m_searchedFields.removeAll(name);
    else
        return;
    // This changes the search but starts no pass. The rows are filtered again by the next
    // applyFilters(), which setHighlightedSections() calls while a search is active.
    if (m_filterActive)
        rebuildSearch();
}

void ZorletAudioDataTableModel::setHighlightedSections(const QSet<int>& sections)
{
    m_highlightedSections = sections;
    if (!m_columns.isEmpty())
        emit headerDataChanged(Qt::Horizontal, 0, m_columns.size() - 1);
    if (m_filterActive)
        applyFilters();
}

void ZorletAudioDataTableModel::applyFilters()
{
    // fetch_add() returns the old number, so one is added to get this pass's own. If 7 was stored,
    // this pass is 8, and pass 7 becomes superseded from this moment.
    const quint64 pass = m_pass.fetch_add(1, std::memory_order_acq_rel) + 1;
    quint64 generation = 0;
    // The generation comes with the copied rows, so that filterPassDone() can tell whether the
    // lists changed after the copy.
    const HashedMediaList rows = allRows(&generation);
    const std::shared_ptr<const SongFilter> filter = search();
    m_passRunning = true;
    // The pool deletes the pass after its run, the default for a QRunnable, unlike a SortJob,
    // which the model deletes.
    m_filterPool.start(new FilterPass(this, rows, filter, pass, generation));
}

void ZorletAudioDataTableModel::post(FilterResult result)
{
    {
        std::lock_guard<std::mutex> lock(m_mailMutex);
        m_filterResults.push_back(std::move(result));
    }
    QMetaObject::invokeMethod(this, "collectResults", Qt::QueuedConnection);
}

void ZorletAudioDataTableModel::post(SortJob* job)
{
    {
        std::lock_guard<std::mutex> lock(m_mailMutex);
        m_sortedJobs.push_back(job);
    }
    QMetaObject::invokeMethod(this, "collectResults", Qt::QueuedConnection);
}

void ZorletAudioDataTableModel::collectResults()
{
    // The mailbox is emptied by swapping under the lock and handled after releasing it, so workers
    // can post meanwhile. One call may take the results of several posts, leaving nothing for the
    // calls queued after it.
    std::vector<FilterResult> results;
    std::vector<SortJob*> jobs;
    std::vector<QString> changedMetaData;
    {
        std::lock_guard<std::mutex> lock(m_mailMutex);
        results.swap(m_filterResults);
        jobs.swap(m_sortedJobs);
        changedMetaData.swap(m_changedMetaData);
    }
    for (const QString& text : changedMetaData)
        onChangedMetaDataFile(text);
    emptyHandledMetaData();
    for (const FilterResult& result : results)
        filterPassDone(result.shown, result.pass, result.listsGeneration, result.search);
    for (SortJob* job : jobs)
        sortedListsCame(job);
}

void ZorletAudioDataTableModel::filterPassDone(const HashedMediaList& shown, quint64 pass, quint64 generation,
                                               const std::shared_ptr<const SongFilter>& filter)
{
    if (pass != m_pass.load(std::memory_order_acquire))
        return; // a newer pass reports
    // Cleared only for the latest pass, since an older one reporting late says nothing about the
    // one still running.
    m_passRunning = false;
    if (generation != listsGeneration() || filter != search()) {
        // Rows installed meanwhile were picked by their own search; only a
        // search other than the current one needs another pass.
        if (shownSearch() != search())
            applyFilters();
        return;
    }
    // The generation matched, so the installed full list is the one this pass read, and only the
    // shown rows change.
    resetTo(allRowsRef(), shown, filter, true);
    emit songsFiltered(shown);
}

void ZorletAudioDataTableModel::sort(int column, Qt::SortOrder order)
{
    // The setting is stored even when startSort() declines to sort.
    setSortSetting(column, order);
    startSort();
}

void ZorletAudioDataTableModel::startSort()
{
    const int column = sortColumn();
    // Nothing to do while rows are being fetched, without a sort column, or with fewer than two
    // rows.
    if (isFetching() || column < 0 || allRowsRef().size() < 2)
        return;
    auto* job = new SortJob(allRowsRef(), column, sortOrder(), busyCounter(), this,
                            [this](SortJob* finished) { post(finished); });
    // Read on the same thread right after the rows were copied. A different generation when the
    // result comes back means it lacks later insertions or removals.
    job->setListsGeneration(listsGeneration());
    SortKeyCache cache;
    const auto kept = m_sortKeys.find(column);
    if (kept != m_sortKeys.end()) {
        // m_sortCount serves as a clock: a higher value means more recent use, and keepSortKeys()
        // drops the column with the lowest.
        kept->second.lastUse = ++m_sortCount;
        cache.earlier = kept->second.keys;
        // If the kept texts have stamp 5, a row changed at 6 is listed and a row changed at 4 is
        // not, as that change was already in place when they were made.
        for (auto row = m_changedRows.cbegin(); row != m_changedRows.cend(); ++row)
            if (row.value() > kept->second.stamp)
                cache.changed.push_back(row.key());
        // std::less orders pointers to unrelated objects consistently, which the plain < operator
        // does not promise.
        std::sort(cache.changed.begin(), cache.changed.end(), std::less<const MediaItem*>());
    }
    // The stamp is taken before the job starts, so an edit made during the sort gets a higher one
    // and counts as a change to the texts this job makes.
    job->reuseKeys(std::move(cache), m_changeStamp);
    {
        std::lock_guard<std::mutex> lock(mutex());
        // Earlier work is cancelled before m_sortJob is set, so that the new job is not the one
        // found there.
        cancelPendingWork();
        m_sortJob = job;
    }
    m_jobs.insert(job);
    job->handOver();
    m_sortPool.start(job, 0);
}

void ZorletAudioDataTableModel::sortedListsCame(SortJob* job)
{
    if (!m_jobs.count(job))
        return;
    bool awaited = false;
    {
        std::lock_guard<std::mutex> lock(mutex());
        // Decided under the lock, because m_sortJob is shared. A job that was replaced or marked
        // stale is still cleaned up below, but its rows are not used.
        awaited = job == m_sortJob && !job->isStale();
        if (job == m_sortJob)
            m_sortJob = nullptr;
    }
    m_jobs.erase(job);
    // The job posts itself from inside run(), so this slot can be reached before run() has
    // finished with it. Deleting it without waiting would pull it from under the pool thread.
    job->awaitRunEnd();
    std::unique_ptr<SortJob> finished(job);
    if (!awaited) {
        qWarning() << "Sorted list was rejected";
        return;
    }
    // Kept even if the rows turn out to be outdated: the repeated sort below can then reuse these
    // texts.
    if (job->madeKeys())
        keepSortKeys(job->column(), job->madeKeys(), job->keysStamp());
    if (job->listsGeneration() != listsGeneration()) {
        // Rows were added or removed in place meanwhile: sort them too.
        startSort();
        return;
    }
    // The job's rows are shown even if the search changed after it filtered them. The pass started
    // next replaces the shown rows with those of the current search.
    resetTo(job->rows(), job->filteredRows(), job->search(), true);
    if (job->search() != search())
        applyFilters();
}

// A repeated change overwrites the row's stamp, so only its latest change is remembered.
void ZorletAudioDataTableModel::rowValuesChanged(const MediaItem* item)
{
    if (item)
        m_changedRows.insert(item, ++m_changeStamp);
}

void ZorletAudioDataTableModel::keepSortKeys(int column, const SortKeysPtr& keys, quint64 stamp)
{
    // Each column's texts take about as much memory as the rows' own.
    constexpr size_t kColumnsKept = 4;
    // The entry just added has the highest lastUse, so it is not the one dropped. With uses 3, 7,
    // 8 and 9 kept and a fifth column added at 10, the column last used at 3 goes.
    m_sortKeys[column] = KeptSortKeys{keys, stamp, ++m_sortCount};
    while (m_sortKeys.size() > kColumnsKept) {
        auto oldest = m_sortKeys.begin();
        for (auto it = m_sortKeys.begin(); it != m_sortKeys.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        m_sortKeys.erase(oldest);
    }
    // A change older than every kept text's sort is in all of them.
    quint64 oldestStamp = m_changeStamp;
    // With kept stamps 5 and 8, changes up to 5 are forgotten. Those at 6 to 8 remain, as the
    // older texts still need them.
    for (const auto& kept : m_sortKeys)
        oldestStamp = std::min(oldestStamp, kept.second.stamp);
    for (auto row = m_changedRows.begin(); row != m_changedRows.end();)
        row = row.value() <= oldestStamp ? m_changedRows.erase(row) : std::next(row);
}

void ZorletAudioDataTableModel::dropSortKeys()
{
    // The change records go too, since without kept texts they have nothing to correct.
    // m_changeStamp is not reset, so later stamps stay higher than that of a job still running.
    m_sortKeys.clear();
    m_changedRows.clear();
}
