#include "library/PlayedTrackTagReader.h"

#include "library/BusyCounterGuard.h"
#include "library/DataSpider.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "media/TagReader.h"

PlayedTrackTagReader::PlayedTrackTagReader(vyr::ref_ptr<StateMap> stateMap, const QStringList& nameFilters,
                                           DatabaseController* library, vyr::ref_ptr<Property> busyCounter,
                                           QObject* parent)
    : QObject(parent)
    , ZorletThread(-1, -1)
    , m_library(library)
    , m_busyCounter(std::move(busyCounter))
    , m_tagReader(std::make_unique<TagReader>(std::move(stateMap), nameFilters))
{
    // The level of the scanners' threads: an idle-class thread could starve
    // while it holds the library, which everyone else then waits for.
    start(5);
}

PlayedTrackTagReader::~PlayedTrackTagReader()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    waitForDone();
    stop(-1);
}

void PlayedTrackTagReader::read(const SongsVector& songs)
{
    if (songs.isEmpty() || !m_library)
        return;
    Request request;
    request.window = std::make_shared<const TagReadingWindow>(*m_library);
    // Records of the reader's own: the caller's are never written here.
    for (const SongPtr& song : songs)
        if (song)
            request.songs << SongPtr(new Song(song->provider(), song->path()));
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_requests.push_back(std::move(request));
    }
    m_changed.notify_all();
}

void PlayedTrackTagReader::waitForDone()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return m_requests.empty() && !m_reading; });
}

SongsVector PlayedTrackTagReader::takeStored()
{
    std::lock_guard<std::mutex> hold(m_lock);
    SongsVector stored;
    stored.swap(m_stored);
    return stored;
}

void PlayedTrackTagReader::run()
{
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_changed.wait(hold, [this] { return m_ending || !m_requests.empty(); });
            if (m_requests.empty())
                return;
            request = std::move(m_requests.front());
            m_requests.pop_front();
            m_reading = true;
        }
        readAndStore(request);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_reading = false;
        }
        m_changed.notify_all();
    }
}

void PlayedTrackTagReader::readAndStore(const Request& request)
{
    BusyCounterGuard busy(m_busyCounter);
    // The rows as stored: a file the library has read already is not read again.
    SongsVector rows;
    {
        const QSharedPointer<DatabaseEngine> engine = m_library->createEngine();
        if (!engine)
            return;
        for (const SongPtr& song : request.songs)
            if (const SongPtr row = engine->findSong(song->provider(), song->path()))
                rows << row;
    }
    SongsVector read;
    for (const SongPtr& row : qAsConst(rows)) {
        bool stale = false;
        if (DataSpider::readSongTags(*m_tagReader, row, &stale) == DataSpider::Done && stale)
            read << row;
    }
    if (read.isEmpty())
        return;
    {
        const QSharedPointer<DatabaseEngine> engine = m_library->createEngine();
        if (!engine)
            return;
        engine->updateReadSongs(read, request.window->mark());
        if (engine->hasFailed() || !engine->commit())
            return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stored += read;
    }
    emit storedSome();
}
