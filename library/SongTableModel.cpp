#include "library/SongTableModel.h"

#include "library/DataProviderWorkerPool.h"
#include "library/FetchSongsWorker.h"
#include "library/IDataProvider.h"
#include "library/LibraryMetaTypes.h"
#include "media/ProviderPrefix.h"

SongTableModel::SongTableModel(vyr::ref_ptr<Property> busyCounter, QObject* parent)
    : QAbstractTableModel(parent), m_busyCounter(std::move(busyCounter)), m_pool(new DataProviderWorkerPool(this))
{
    registerLibraryMetaTypes();
}

SongTableModel::~SongTableModel()
{
    stopWorkers();
}

void SongTableModel::stopWorkers()
{
    delete m_pool;
    m_pool = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fetchWorker = nullptr;
}

void SongTableModel::setDataProvider(IDataProvider* provider)
{
    if (!provider || provider == m_provider.get())
        return;
    // The same folder listed again keeps its rows until the new listing's
    // first chunk replaces them. Another location's rows go at once: a
    // folder that is slow to answer (a share that dropped out) would
    // otherwise show them, and the menu and the decks' loads act on them,
    // for as long as it is read.
    const FolderPtr shown = m_rowsProvider ? m_rowsProvider->currentFolder() : FolderPtr();
    const FolderPtr next = provider->currentFolder();
    const bool sameFolder = shown && next && shown->path() == next->path();
    emit mediaListChanged();
    if (!sameFolder && (m_rowsProvider || rowCount() > 0))
        clear();
    // The rows kept name their provider as their store; any other may go now.
    if (m_provider && m_provider.get() == m_rowsProvider)
        m_retiredProvider = std::move(m_provider);
    m_provider.reset(provider);
    fetchSongs();
}

FolderPtr SongTableModel::currentFolder() const
{
    return m_provider ? m_provider->currentFolder() : FolderPtr();
}

void SongTableModel::updateDataProvider()
{
    fetchSongs();
}

bool SongTableModel::fetchSongs(SongPtr after)
{
    if (!after) {
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelPendingWork();
    }
    if (!m_pool)
        return false;
    // Built and started outside the lock: a refused worker's end lowers the
    // busy counter, whose observers may ask this model things.
    auto* worker = new FetchSongsWorker(m_busyCounter, after, this);
    worker->setSortOrder(sortOrder());
    worker->setSortColumn(sortColumn());
    const bool started = m_pool->start(worker);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A continuation that cannot start ends the listing; the worker that
    // asked for it is deleted after its hand-over.
    m_fetchWorker = started ? worker : nullptr;
    return started;
}

void SongTableModel::cancelPendingWork()
{
    if (m_fetchWorker && m_pool)
        m_pool->forgetTask(m_fetchWorker);
    m_fetchWorker = nullptr;
    discardSortJob();
}

void SongTableModel::endFetch()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelPendingWork();
    }
    listingEnded();
}

void SongTableModel::clear()
{
    beginResetModel();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelPendingWork();
        m_songTotal = 0;
        m_allRows.clear();
        m_shownRows.clear();
        m_shownSearch = m_search;
        m_listsGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    m_rowsProvider = nullptr;
    m_retiredProvider.reset();
    listsCleared();
    endResetModel();
}

bool SongTableModel::isFetching() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fetchWorker != nullptr;
}

HashedMediaList SongTableModel::allRows() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allRows;
}

HashedMediaList SongTableModel::allRows(quint64* generation) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (generation)
        *generation = listsGeneration();
    return m_allRows;
}

HashedMediaList SongTableModel::shownRows() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shownRows;
}

std::shared_ptr<const SongFilter> SongTableModel::shownSearch() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shownSearch;
}

int SongTableModel::songTotal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_songTotal;
}

void SongTableModel::publishSongTotal(const FetchSongsWorker* worker, int total)
{
    // The model forgets fetches only under the mutex, so a chunk that is
    // still initialised here is the listing's running one.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (worker->isInitialized())
        m_songTotal = total;
}

std::shared_ptr<const SongFilter> SongTableModel::search() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_search;
}

bool SongTableModel::isFilterActive() const
{
    return search() != nullptr;
}

void SongTableModel::setSearch(std::shared_ptr<const SongFilter> search)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_search = std::move(search);
}

void SongTableModel::filterRows(const HashedMediaList& rows, HashedMediaList& out) const
{
    filterRows(rows, out, search(), {}, &m_rowDataMutex);
}

bool SongTableModel::filterRows(const HashedMediaList& rows, HashedMediaList& out,
                                const std::shared_ptr<const SongFilter>& search, const std::function<bool()>& stop,
                                std::shared_mutex* rowData)
{
    if (!search) {
        out = rows;
        return true;
    }
    // Blocks keep an edit on the main thread from waiting for a whole pass,
    // and let a superseded pass end soon.
    constexpr int blockSize = 1024;
    const MediaItemsVector& items = rows.items();
    MediaItemsVector picked;
    for (int first = 0; first < items.size(); first += blockSize) {
        if (stop && stop())
            return false;
        std::shared_lock<std::shared_mutex> lock;
        if (rowData)
            lock = std::shared_lock<std::shared_mutex>(*rowData);
        const int end = std::min(first + blockSize, items.size());
        for (int i = first; i < end; ++i) {
            const MediaItemPtr& row = items.at(i);
            if (!row)
                continue;
            const SongPtr& song = row->song();
            if (song ? search->matches(*song) : search->matchesRowWithoutSong())
                picked.append(row);
        }
    }
    out.beginUpdate();
    out.clear();
    out.append(picked);
    out.endUpdate();
    return true;
}

bool SongTableModel::usesListSort() const
{
    if (!m_provider)
        return false;
    const QString prefix = m_provider->prefix();
    return prefix == QLatin1String(dataProviderPrefix(0)) || prefix == QLatin1String(dataProviderPrefix(1));
}

int SongTableModel::sortColumn() const
{
    return usesListSort() ? m_listSortColumn : m_sortColumn;
}

int SongTableModel::sortOrder() const
{
    return usesListSort() ? m_listSortOrder : m_sortOrder;
}

void SongTableModel::setSortSetting(int column, int order)
{
    if (usesListSort()) {
        m_listSortColumn = column;
        m_listSortOrder = order;
    } else {
        m_sortColumn = column;
        m_sortOrder = order;
    }
}

int SongTableModel::rowCount(const QModelIndex& parent) const
{
    // Only the main thread writes the lists, so it may read them unlocked.
    return parent.isValid() ? 0 : m_shownRows.size();
}

void SongTableModel::storeLists(const HashedMediaList& all, const HashedMediaList& shown,
                                const std::shared_ptr<const SongFilter>& search)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allRows = all;
    m_shownRows = shown;
    m_shownSearch = search;
    m_listsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void SongTableModel::takeChunk(const HashedMediaList& all, const HashedMediaList& shown,
                               const std::shared_ptr<const SongFilter>& search, bool firstChunk)
{
    installFetchedRows(all, shown, search, firstChunk);
    if (firstChunk) {
        m_rowsProvider = m_provider.get();
        m_retiredProvider.reset();
    }
    if (search != this->search())
        shownRowsOutdated();
}

void SongTableModel::installFetchedRows(const HashedMediaList& all, const HashedMediaList& shown,
                                        const std::shared_ptr<const SongFilter>& search, bool firstChunk)
{
    const int before = m_shownRows.size();
    const int after = shown.size();
    if (firstChunk && before == 0 && after == 0) {
        // An empty location after the list emptied: nothing to announce.
        storeLists(all, shown, search);
    } else if (firstChunk || after < before) {
        beginResetModel();
        storeLists(all, shown, search);
        endResetModel();
    } else if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        storeLists(all, shown, search);
        endInsertRows();
    } else {
        // A search hid every new row: nothing to announce, but the full list
        // must hold them for the next chunk and the next filter pass.
        storeLists(all, shown, search);
    }
}
