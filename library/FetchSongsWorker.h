#pragma once
// One chunk of a song listing for a SongTableModel: reads the songs after a
// start song from the worker's clone of the model's provider, turns them
// into rows, merges them after the rows read so far, sorts and filters the
// result off the main thread, and on the main thread installs the lists and
// asks the model for the next chunk. A chunk without songs ends the listing.
//
//   auto* chunk = new FetchSongsWorker(busy, SongPtr(), model);   // what SongTableModel::fetchSongs does
//   chunk->setSortColumn(MediaItem::TitleColumn);
//   pool->start(chunk);
//
// Without a current folder the worker stays uninitialised. Threads: as
// DataProviderWorker; the work step reads and writes the model only through
// its locked operations.

#include "library/DataProviderWorker.h"
#include "library/HashedMediaList.h"
#include "library/SongFilter.h"
#include "media/Song.h"

class SongTableModel;

class FetchSongsWorker : public DataProviderWorker
{
    Q_OBJECT

public:
    static constexpr int firstChunkSize = 256;
    static constexpr int laterChunkSize = 10240;

    // start: the song the chunk continues after; null for a new listing.
    FetchSongsWorker(vyr::ref_ptr<Property> busyCounter, SongPtr start, SongTableModel* model);
    ~FetchSongsWorker() override;

    // Set before the start: the listing's sort (column -1: as read).
    void setSortOrder(int order) { m_sortOrder = order; }
    void setSortColumn(int column) { m_sortColumn = column; }

    bool isFirstChunk() const { return m_firstChunk; }

protected:
    void proc() override;
    void finish() override;

private:
    SongPtr m_start;
    SongPtr m_last;
    SongTableModel* const m_model;
    const bool m_firstChunk;
    HashedMediaList m_rows;
    HashedMediaList m_filteredRows;
    SongsVector m_songs;
    // The search that picked m_filteredRows.
    std::shared_ptr<const SongFilter> m_search;
    int m_sortOrder = 0;
    int m_sortColumn = -1;
};
