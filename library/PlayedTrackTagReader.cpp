#include "library/PlayedTrackTagReader.h"

#include "library/BusyCounterGuard.h"
#include "library/DataSpider.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "media/TagReader.h"
#include "state/ZorletThread.h"

#include <QDebug>

#include <condition_variable>
#include <deque>
#include <mutex>

struct PlayedTrackTagReader::Shared
{
    struct Request
    {
        SongsVector songs;
        // Open from the request on: an edit stored meanwhile wins over the file.
        std::shared_ptr<const TagReadingWindow> window;
    };

    Shared(const QStringList& nameFilters, DatabaseController* library, vyr::ref_ptr<Property> busyCounter,
           PlayedTrackTagReader* owner)
        : tagReader(std::make_unique<TagReader>(nullptr, nameFilters))
        , library(library)
        , busyCounter(std::move(busyCounter))
        , owner(owner)
    {
    }

    // The reader's thread alone. It reads tags and never analyses, so it
    // holds no state map: one given up may outlive the map.
    const std::unique_ptr<TagReader> tagReader;

    // Held by the reader's thread while it uses what the owner gives up
    // (the library and its window, the busy counter, the owner's signal), and
    // by the owner while it gives them up: a reading that ends after that
    // finds givenUp and touches none of them. Taken before lock.
    std::mutex useLock;
    DatabaseController* const library;
    vyr::ref_ptr<Property> busyCounter;
    PlayedTrackTagReader* const owner;
    std::unique_ptr<BusyCounterGuard> busy; // while a request is read

    std::mutex lock; // the fields below; window is also read under useLock
    std::condition_variable changed;
    std::deque<Request> requests;
    std::shared_ptr<const TagReadingWindow> window; // of the request being read
    QStringList reading; // the paths of the request being read
    bool ending = false;  // no request comes any more
    bool givenUp = false; // see useLock
    SongsVector stored;
};

PlayedTrackTagReader::PlayedTrackTagReader(const QStringList& nameFilters, DatabaseController* library,
                                           vyr::ref_ptr<Property> busyCounter, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>(nameFilters, library, std::move(busyCounter), this))
{
    m_thread = std::thread(&PlayedTrackTagReader::run, m_shared);
}

PlayedTrackTagReader::~PlayedTrackTagReader()
{
    finish(QuitWait);
}

void PlayedTrackTagReader::read(const SongsVector& songs)
{
    if (songs.isEmpty() || !m_shared->library)
        return;
    Shared::Request request;
    // Records of the reader's own: the caller's are never written here.
    for (const SongPtr& song : songs)
        if (song)
            request.songs << SongPtr(new Song(song->provider(), song->path()));
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_shared->ending)
            return;
        request.window = std::make_shared<const TagReadingWindow>(*m_shared->library);
        m_shared->requests.push_back(std::move(request));
    }
    m_shared->changed.notify_all();
}

bool PlayedTrackTagReader::finish(std::chrono::milliseconds limit)
{
    if (!m_thread.joinable())
        return true;
    bool done = false;
    {
        std::unique_lock<std::mutex> hold(m_shared->lock);
        m_shared->ending = true;
        m_shared->changed.notify_all();
        done = m_shared->changed.wait_for(hold, limit, [this] {
            return m_shared->requests.empty() && m_shared->reading.isEmpty();
        });
    }
    if (done) {
        m_thread.join();
        return true;
    }
    giveUp(limit);
    m_thread.detach();
    return false;
}

void PlayedTrackTagReader::giveUp(std::chrono::milliseconds waited)
{
    std::lock_guard<std::mutex> use(m_shared->useLock);
    QStringList pending;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->givenUp = true;
        pending = m_shared->reading;
        for (const Shared::Request& request : m_shared->requests)
            for (const SongPtr& song : request.songs)
                pending << song->path();
        // Their windows close here, while the library is there.
        m_shared->requests.clear();
        m_shared->window.reset();
    }
    m_shared->changed.notify_all();
    m_shared->busy.reset();
    m_shared->busyCounter.reset();
    qWarning().noquote() << QStringLiteral("The tags of %1 were not read within %2 ms at the end of the run: given up; "
                                           "the library keeps the path alone")
                                .arg(pending.join(QLatin1String(", ")))
                                .arg(qint64(waited.count()));
}

SongsVector PlayedTrackTagReader::takeStored()
{
    std::lock_guard<std::mutex> hold(m_shared->lock);
    SongsVector stored;
    stored.swap(m_shared->stored);
    return stored;
}

void PlayedTrackTagReader::run(const std::shared_ptr<Shared>& shared)
{
    // The level of the scanners' threads: an idle-class thread could starve
    // while it holds the library, which everyone else then waits for.
    setThreadPriorityLevel(pthread_self(), 5);
    setCurrentThreadName("PlayedTrackTags");
    initComAndMediaFoundation(-1);
    for (;;) {
        SongsVector songs;
        {
            std::unique_lock<std::mutex> hold(shared->lock);
            shared->changed.wait(hold, [&] { return shared->ending || shared->givenUp || !shared->requests.empty(); });
            if (shared->givenUp || shared->requests.empty())
                break;
            Shared::Request request = std::move(shared->requests.front());
            shared->requests.pop_front();
            songs = request.songs;
            for (const SongPtr& song : qAsConst(songs))
                shared->reading << song->path();
            shared->window = std::move(request.window);
        }
        readAndStore(*shared, songs);
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->reading.clear();
        }
        shared->changed.notify_all();
    }
    shutdownComAndMediaFoundation(-1);
}

void PlayedTrackTagReader::readAndStore(Shared& shared, const SongsVector& songs)
{
    // What is left of the request once it ends: its window and its count.
    // Under useLock, not given up: the library is there to close the window.
    const auto endRequest = [&shared] {
        std::shared_ptr<const TagReadingWindow> window;
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            window.swap(shared.window);
        }
        window.reset();
        shared.busy.reset();
    };
    // The rows as stored: a file the library has read already is not read again.
    SongsVector rows;
    {
        std::lock_guard<std::mutex> use(shared.useLock);
        if (shared.givenUp)
            return;
        shared.busy = std::make_unique<BusyCounterGuard>(shared.busyCounter);
        const QSharedPointer<DatabaseEngine> engine = shared.library->createEngine();
        if (!engine) {
            endRequest();
            return;
        }
        for (const SongPtr& song : songs)
            if (const SongPtr row = engine->findSong(song->provider(), song->path()))
                rows << row;
    }
    // The files, without holding anything the owner may give up meanwhile.
    SongsVector read;
    for (const SongPtr& row : qAsConst(rows)) {
        bool stale = false;
        if (DataSpider::readSongTags(*shared.tagReader, row, &stale) == DataSpider::Done && stale)
            read << row;
    }
    std::lock_guard<std::mutex> use(shared.useLock);
    if (shared.givenUp)
        return;
    bool stored = false;
    if (!read.isEmpty()) {
        const QSharedPointer<DatabaseEngine> engine = shared.library->createEngine();
        if (engine) {
            engine->updateReadSongs(read, shared.window->mark());
            stored = !engine->hasFailed() && engine->commit();
        }
    }
    endRequest();
    if (!stored)
        return;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.stored += read;
    }
    emit shared.owner->storedSome();
}
