#pragma once
// The base of the browser's file list: the rows of the current folder of its
// data provider, listed in the background by a chain of FetchSongsWorkers
// (256 songs first, then 10240 a chunk), a full list and the shown (searched)
// list, the song total the provider reported, the active search and the sort
// setting. The browser's table model derives from it and adds columns,
// display, editing, sorting jobs and drops.
//
//   model->setDataProvider(clone);               // owns it, lists its current folder
//   connect(model, &SongTableModel::songsArrived, reader, &Reader::readTags);
//
// Threads: the model lives on the main thread. The lists, the song total,
// the search and the running fetch are read and written under mutex(), as
// copies, so fetch (and sort) workers can read them from pool threads; the
// main thread writes them only through the operations here. The rows
// themselves are shared by those copies: a pass that reads their songs and
// values on another thread holds rowDataMutex() shared, the main thread
// holds it alone while it edits a row in place.

#include "library/HashedMediaList.h"
#include "library/SongFilter.h"
#include "media/Song.h"
#include "state/Property.h"

#include <QAbstractTableModel>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

class DataProviderWorkerPool;
class FetchSongsWorker;
class IDataProvider;

class SongTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // busyCounter: "/Engine/Browser/Busy", counted by every worker.
    explicit SongTableModel(vyr::ref_ptr<Property> busyCounter, QObject* parent = nullptr);
    ~SongTableModel() override;

    // Ignored when null or the current one. Otherwise announces
    // mediaListChanged, takes ownership and starts a new listing. Rows of
    // another folder are cleared at once; the same folder's rows, and the
    // provider they name, stay until the new listing's first rows replace
    // them.
    void setDataProvider(IDataProvider* provider);
    IDataProvider* dataProvider() const { return m_provider.get(); }
    // The provider's current folder; null without provider.
    FolderPtr currentFolder() const;

    // Starts a chunk: a new listing without start song (dropping the running
    // one and the awaited sort), else the chunk after that song. True when
    // the chunk started; it is then the running fetch.
    bool fetchSongs(SongPtr after = SongPtr());
    // Empties both lists and drops the running fetch, in one model reset.
    void clear();
    // A listing is running.
    bool isFetching() const;

    // Copies, on any thread.
    HashedMediaList allRows() const;
    // With the lists' generation at the time of the copy.
    HashedMediaList allRows(quint64* generation) const;
    HashedMediaList shownRows() const;
    // Counts every change of the lists (installs, clears); any thread.
    quint64 listsGeneration() const { return m_listsGeneration.load(std::memory_order_acquire); }
    // The search the shown rows were picked with (null: all rows shown).
    std::shared_ptr<const SongFilter> shownSearch() const;
    // The song count the provider reported at the start of the listing (-1
    // when it cannot tell).
    int songTotal() const;
    std::shared_ptr<const SongFilter> search() const;
    bool isFilterActive() const;
    // Takes effect with the next chunk or filter pass.
    void setSearch(std::shared_ptr<const SongFilter> search);
    // On any thread: out becomes rows without a search; otherwise the rows
    // whose song the search matches, in order (rows without song as the
    // search says).
    void filterRows(const HashedMediaList& rows, HashedMediaList& out) const;
    // The same with a given search. Asks stop now and then and gives up,
    // returning false, when it says so; reads the rows under rowData (shared)
    // when given.
    static bool filterRows(const HashedMediaList& rows, HashedMediaList& out,
                           const std::shared_ptr<const SongFilter>& search, const std::function<bool()>& stop = {},
                           std::shared_mutex* rowData = nullptr);
    // Held shared by passes that read the rows' songs and values on other
    // threads, alone by the main thread while it edits a row in place.
    std::shared_mutex& rowDataMutex() const { return m_rowDataMutex; }

    // The sort setting in effect: playlists and crates keep a pair of their
    // own, every other location shares one. Column -1: the provider's order.
    int sortColumn() const;
    int sortOrder() const;
    void setSortSetting(int column, int order);

    // The shown rows (none under a valid parent).
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

    // A chunk's hand-over: the first chunk resets the model to its lists; a
    // later one installs both and announces the rows by which the shown list
    // grew (a shown list that shrank resets the model). search: what picked
    // the shown rows. A subclass whose row count is not the shown list's size
    // overrides it to match.
    virtual void installFetchedRows(const HashedMediaList& all, const HashedMediaList& shown,
                                    const std::shared_ptr<const SongFilter>& search, bool firstChunk);

    DataProviderWorkerPool* workerPool() const { return m_pool; }
    const vyr::ref_ptr<Property>& busyCounter() const { return m_busyCounter; }

public slots:
    // Lists the current folder again.
    void updateDataProvider();

signals:
    // The songs of a listing: each chunk's when unsorted, all songs in
    // order once at the end when sorted.
    void songsArrived(SongsVector songs);
    // A new provider is about to be installed.
    void mediaListChanged();

protected:
    // Installs both lists under the mutex, without announcing anything.
    // search: what picked the shown rows.
    void storeLists(const HashedMediaList& all, const HashedMediaList& shown,
                    const std::shared_ptr<const SongFilter>& search);
    // The lists as installed, for the main thread (which alone writes them).
    const HashedMediaList& allRowsRef() const { return m_allRows; }
    const HashedMediaList& shownRowsRef() const { return m_shownRows; }
    // Main thread, after a chunk whose shown rows were picked by a search
    // that has been replaced since: a subclass filters them again.
    virtual void shownRowsOutdated() {}
    // Main thread, once a listing is over (its last chunk came, or the next
    // one could not start).
    virtual void listingEnded() {}
    // Main thread, inside clear()'s model reset, after the lists emptied.
    virtual void listsCleared() {}
    // Guards the lists, the total, the search, the running fetch and the
    // subclass's sort bookkeeping.
    std::mutex& mutex() const { return m_mutex; }
    // Called with mutex() held: forgets the running fetch and calls
    // discardSortJob. The model forgets fetches nowhere else.
    void cancelPendingWork();
    // Called with mutex() held whenever pending work is cancelled: a
    // subclass marks its awaited sort stale and forgets it.
    virtual void discardSortJob() {}
    // Waits for the running workers and deletes the pool; a subclass whose
    // workers use what it adds calls it first in its destructor.
    void stopWorkers();

private:
    friend class FetchSongsWorker;
    // The first chunk's report, kept only while that chunk is not forgotten.
    void publishSongTotal(const FetchSongsWorker* worker, int total);
    // A chunk's hand-over: installFetchedRows, and the first rows of a
    // listing name the current provider from then on.
    void takeChunk(const HashedMediaList& all, const HashedMediaList& shown,
                   const std::shared_ptr<const SongFilter>& search, bool firstChunk);
    // The listing is over.
    void endFetch();
    bool usesListSort() const;

    const vyr::ref_ptr<Property> m_busyCounter;
    DataProviderWorkerPool* m_pool;
    std::unique_ptr<IDataProvider> m_provider;
    // The provider the shown rows name, when it is no longer the current one.
    std::unique_ptr<IDataProvider> m_retiredProvider;
    const IDataProvider* m_rowsProvider = nullptr;

    mutable std::mutex m_mutex;
    HashedMediaList m_allRows;
    HashedMediaList m_shownRows;
    int m_songTotal = 0;
    std::shared_ptr<const SongFilter> m_search;
    std::shared_ptr<const SongFilter> m_shownSearch;
    FetchSongsWorker* m_fetchWorker = nullptr;
    std::atomic<quint64> m_listsGeneration{0};
    mutable std::shared_mutex m_rowDataMutex;

    // Main thread only.
    int m_sortColumn = -1;
    int m_sortOrder = 0;
    int m_listSortColumn = -1;
    int m_listSortOrder = 0;
};
