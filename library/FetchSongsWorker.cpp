/*
 * Reads one chunk of songs, merges its rows into sorted and filtered lists, and hands these to the
 * table model. proc does the reading and leaves its results in members; finish then passes them on
 * and either continues the listing from m_last or ends it. A null m_last tells finish that the
 * chunk brought nothing.
 */
#include "library/FetchSongsWorker.h"

#include "library/IDataProvider.h"
#include "library/SongTableModel.h"

// m_firstChunk is worked out from the member m_start, since the parameter has been moved from by
// then.
FetchSongsWorker::FetchSongsWorker(vyr::ref_ptr<Property> busyCounter, SongPtr start, SongTableModel* model)
    : DataProviderWorker(std::move(busyCounter)), m_start(std::move(start)), m_model(model),
      m_firstChunk(m_start.isNull())
{
    IDataProvider* provider = model ? model->dataProvider() : nullptr;
    const FolderPtr folder = provider ? provider->currentFolder() : FolderPtr();
    if (!folder)
        return;
    init(QStringLiteral("Read songs from %1 starting %2")
             .arg(folder->path(), m_start ? m_start->fullPath() : QStringLiteral("start")),
         provider);
}

FetchSongsWorker::~FetchSongsWorker() = default;

void FetchSongsWorker::proc()
{
    IDataProvider* source = clone();
    m_search = m_model->search();
    if (m_firstChunk)
        m_model->publishSongTotal(this, source->songsCount());
    const int limit = m_firstChunk ? firstChunkSize : laterChunkSize;
    if (!source->fetchSongs(m_songs, m_start, limit) || m_songs.isEmpty() || !isInitialized()) {
        // A failed read counts as an empty chunk, also for what it delivered.
        m_songs.clear();
        return;
    }
    // Taken in read order, before the rows are sorted: the next chunk continues after the last
    // song read, not the last one shown.
    m_last = m_songs.last();

    const FolderPtr folder = source->currentFolder();
    MediaItemsVector items;
    items.reserve(m_songs.size());
    for (const SongPtr& song : qAsConst(m_songs))
        items.append(MediaItemPtr(new MediaItem(folder, song, provider(), nullptr)));

    m_rows.beginUpdate();
    if (!m_firstChunk)
        m_rows = m_model->allRows();
    m_rows.append(items);
    m_rows.sort(m_sortColumn, m_sortOrder, &m_model->rowDataMutex());
    m_rows.endUpdate();
    if (isInitialized()) {
        SongTableModel::filterRows(m_rows, m_filteredRows, m_search, {}, &m_model->rowDataMutex());
    }
}

void FetchSongsWorker::finish()
{
    SongTableModel* model = m_model;
    const bool broughtSongs = !m_last.isNull();
    // An empty later chunk carries no rows: the model's lists are complete.
    if (m_firstChunk || broughtSongs)
        model->takeChunk(m_rows, m_filteredRows, m_search, m_firstChunk);
    const bool continued = broughtSongs && model->fetchSongs(m_last);
    if (!continued)
        model->endFetch();
    // Unsorted chunks simply follow one another, so each announces its own songs. With a sort, a
    // later chunk can put rows between earlier ones, so the songs are announced once, in the
    // model's final order, when the listing ends.
    if (m_sortColumn == -1) {
        emit model->songsArrived(m_songs);
    } else if (!continued) {
        SongsVector all;
        const HashedMediaList rows = model->allRows();
        all.reserve(rows.size());
        for (const MediaItemPtr& row : rows.items())
            if (row && row->song())
                all.append(row->song());
        emit model->songsArrived(all);
    }
}
