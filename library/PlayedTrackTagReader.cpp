#include "library/PlayedTrackTagReader.h"

#include "library/BusyCounterGuard.h"
#include "library/DataSpider.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "media/TagReader.h"
#include "platform/GivenUpThreads.h"
#include "platform/MountPoints.h"
#include "state/ZorletThread.h"

#include <QDebug>
#include <QFile>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

struct PlayedTrackTagReader::Shared
{
    // One song's reading, asked for by read and run by a reader thread.
    struct Reading
    {
        SongPtr song;
        // The mount point that holds the song's file: its readers are its storage's.
        std::string storage;
        // Open from the request on: an edit stored meanwhile wins over the file.
        std::shared_ptr<const TagReadingWindow> window;
        std::unique_ptr<BusyCounterGuard> busy; // while it runs
    };

    Shared(const QStringList& nameFilters, DatabaseController* library, vyr::ref_ptr<Property> busyCounter,
           PlayedTrackTagReader* owner)
        : nameFilters(nameFilters), library(library), busyCounter(std::move(busyCounter)), owner(owner)
    {
    }

    // Each reading makes its own tag reader from these. It reads
    // tags and never analyses, so it holds no state map: one given up may
    // outlive the map.
    const QStringList nameFilters;

    // Held by a reading's thread while it uses what the owner gives up (the
    // library and its windows, the busy counter, the owner's signal), and by
    // the owner while it gives them up: a reading that ends after that finds
    // givenUp and touches none of them. Taken before lock.
    std::mutex useLock;
    DatabaseController* const library;
    vyr::ref_ptr<Property> busyCounter;
    PlayedTrackTagReader* const owner;

    std::mutex lock; // the fields below
    std::condition_variable changed;
    // The readings asked for and not ended, by number. Their windows and
    // busy guards are made and dropped under useLock only.
    std::map<quint64, Reading> readings;
    // Those of them no reader has taken yet, in the order asked for.
    std::deque<quint64> queue;
    // The readings of each storage that a reader has taken and not ended:
    // MaxReaders at the most, so the readings of a storage whose files hang
    // wait in the queue and hold no thread.
    std::map<std::string, int> underWay;
    // The reader threads that will still look at the queue, and how many of
    // them are in a reading.
    int readers = 0;
    int busyReaders = 0;
    // The reader threads that have done with everything but this, to be joined.
    std::vector<quint64> ended;
    bool givenUp = false; // see useLock
    SongsVector stored;

    // Under lock: how many of the queued readings readers may take now.
    size_t takeable() const
    {
        std::map<std::string, int> taken = underWay;
        size_t count = 0;
        for (const quint64 number : queue) {
            int& ofStorage = taken[readings.at(number).storage];
            if (ofStorage < MaxReaders) {
                ++ofStorage;
                ++count;
            }
        }
        return count;
    }

    // Under lock: takes the first queued reading whose storage has a reader
    // free, if there is one.
    bool take(quint64& reading, std::string& storage)
    {
        for (auto queued = queue.begin(); queued != queue.end(); ++queued) {
            const std::string& of = readings.at(*queued).storage;
            int& ofStorage = underWay[of];
            if (ofStorage >= MaxReaders)
                continue;
            ++ofStorage;
            reading = *queued;
            storage = of;
            queue.erase(queued);
            return true;
        }
        return false;
    }

    // Under lock: a reading taken from storage has ended.
    void endedIn(const std::string& storage)
    {
        const auto found = underWay.find(storage);
        if (found != underWay.end() && --found->second <= 0)
            underWay.erase(found);
    }
};

PlayedTrackTagReader::PlayedTrackTagReader(const QStringList& nameFilters, DatabaseController* library,
                                           vyr::ref_ptr<Property> busyCounter, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>(nameFilters, library, std::move(busyCounter), this))
{
}

PlayedTrackTagReader::~PlayedTrackTagReader()
{
    finish(QuitWait);
}

void PlayedTrackTagReader::read(const SongsVector& songs)
{
    if (songs.isEmpty() || !m_shared->library || m_finished)
        return;
    joinEnded();
    const std::vector<std::string> mountPoints = vyr::platform::currentMountPoints();
    for (const SongPtr& song : songs) {
        if (!song)
            continue;
        const quint64 number = ++m_lastReading;
        const std::string storage =
            vyr::platform::mountPointOf(QFile::encodeName(song->path()).toStdString(), mountPoints);
        std::lock_guard<std::mutex> hold(m_shared->lock);
        Shared::Reading& reading = m_shared->readings[number];
        // A record of the reader's own: the caller's are never written here.
        reading.song = SongPtr(new Song(song->provider(), song->path()));
        reading.storage = storage;
        reading.window = std::make_shared<const TagReadingWindow>(*m_shared->library);
        m_shared->queue.push_back(number);
    }
    startReaders();
}

void PlayedTrackTagReader::startReaders()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_shared->lock);
            const int idle = m_shared->readers - m_shared->busyReaders;
            if (m_shared->givenUp || m_shared->readers >= MaxThreads || m_shared->takeable() <= size_t(idle))
                return;
            ++m_shared->readers;
        }
        const quint64 reader = ++m_lastReader;
        try {
            m_threads.emplace(reader, std::thread(&PlayedTrackTagReader::serve, m_shared, reader));
        } catch (const std::system_error& error) {
            int waiting = 0;
            {
                std::lock_guard<std::mutex> hold(m_shared->lock);
                --m_shared->readers;
                waiting = int(m_shared->queue.size());
            }
            m_shared->changed.notify_all();
            qWarning().noquote() << QStringLiteral("No thread to read the tags of played tracks (%1): %2 of them wait "
                                                   "for a running reader or the next track played")
                                        .arg(QString::fromLocal8Bit(error.what()))
                                        .arg(waiting);
            return;
        }
    }
}

bool PlayedTrackTagReader::finish(std::chrono::milliseconds limit)
{
    if (m_finished)
        return true;
    m_finished = true;
    // Readings a refused thread left waiting get another chance.
    startReaders();
    bool done = false;
    {
        std::unique_lock<std::mutex> hold(m_shared->lock);
        // With no reader left, what still waits waits for nothing.
        m_shared->changed.wait_for(hold, limit,
                                   [this] { return m_shared->readings.empty() || m_shared->readers == 0; });
        done = m_shared->readings.empty();
    }
    if (!done)
        giveUp(limit);
    joinEnded();
    // The threads left have ended their readings and are about to end, or
    // had theirs given up and may wait on a file for long.
    if (!done && !m_threads.empty())
        vyr::platform::noteThreadGivenUp();
    for (auto& thread : m_threads) {
        if (done)
            thread.second.join();
        else
            thread.second.detach();
    }
    m_threads.clear();
    return done;
}

void PlayedTrackTagReader::joinEnded()
{
    std::vector<quint64> ended;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        ended.swap(m_shared->ended);
    }
    for (const quint64 number : ended) {
        const auto thread = m_threads.find(number);
        if (thread == m_threads.end())
            continue;
        thread->second.join();
        m_threads.erase(thread);
    }
}

void PlayedTrackTagReader::giveUp(std::chrono::milliseconds waited)
{
    std::lock_guard<std::mutex> use(m_shared->useLock);
    std::map<quint64, Shared::Reading> running;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->givenUp = true;
        running.swap(m_shared->readings);
        m_shared->queue.clear();
    }
    QStringList paths;
    for (const auto& reading : running)
        paths << reading.second.song->path();
    // Their windows close and their busy guards end here, while the library is there.
    running.clear();
    m_shared->busyCounter.reset();
    qWarning().noquote() << QStringLiteral("The tags of %1 were not read within %2 ms at the end of the run: given up; "
                                           "the library keeps the path alone")
                                .arg(paths.join(QLatin1String(", ")))
                                .arg(qint64(waited.count()));
}

SongsVector PlayedTrackTagReader::takeStored()
{
    std::lock_guard<std::mutex> hold(m_shared->lock);
    SongsVector stored;
    stored.swap(m_shared->stored);
    return stored;
}

void PlayedTrackTagReader::endReading(Shared& shared, quint64 reading)
{
    Shared::Reading ended;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        const auto found = shared.readings.find(reading);
        if (found == shared.readings.end())
            return;
        ended = std::move(found->second);
        shared.readings.erase(found);
    }
    shared.changed.notify_all();
}

void PlayedTrackTagReader::serve(const std::shared_ptr<Shared>& shared, quint64 reader)
{
    // The level of the scanners' threads: an idle-class thread could starve
    // while it holds the library, which everyone else then waits for.
    setThreadPriorityLevel(pthread_self(), 5);
    setCurrentThreadName("PlayedTrackTags");
    initComAndMediaFoundation(-1);
    for (;;) {
        quint64 reading = 0;
        std::string storage;
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            // Leaving is decided under the lock that read's look at the
            // queue takes: a reading queued meanwhile finds this reader gone.
            // What waits for a storage whose readers are all taken is left
            // to them: each takes the next one as its reading ends.
            if (shared->givenUp || !shared->take(reading, storage)) {
                --shared->readers;
                shared->changed.notify_all();
                break;
            }
            ++shared->busyReaders;
        }
        readAndStore(*shared, reading);
        std::lock_guard<std::mutex> hold(shared->lock);
        --shared->busyReaders;
        shared->endedIn(storage);
    }
    shutdownComAndMediaFoundation(-1);
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->ended.push_back(reader);
}

void PlayedTrackTagReader::readAndStore(Shared& shared, quint64 reading)
{
    // The row as stored: a file the library has read already is not read again.
    SongPtr row;
    quint64 mark = 0;
    {
        std::lock_guard<std::mutex> use(shared.useLock);
        if (shared.givenUp)
            return;
        SongPtr song;
        auto busy = std::make_unique<BusyCounterGuard>(shared.busyCounter);
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            const auto found = shared.readings.find(reading);
            if (found == shared.readings.end())
                return;
            song = found->second.song;
            mark = found->second.window->mark();
            found->second.busy = std::move(busy);
        }
        if (const QSharedPointer<DatabaseEngine> engine = shared.library->createEngine())
            row = engine->findSong(song->provider(), song->path());
        if (!row) {
            endReading(shared, reading);
            return;
        }
    }
    // The file, without holding anything the owner may give up meanwhile:
    // read unless the row has what a reading gave (Song::isRead), whatever
    // length or tempo a deck stored in it since. The tag reader is made
    // here, so a file that hangs keeps it alone.
    bool read = false;
    {
        TagReader tagReader(nullptr, shared.nameFilters);
        bool stale = false;
        read = DataSpider::readSongTags(tagReader, row, &stale) == DataSpider::Done && stale;
    }
    std::lock_guard<std::mutex> use(shared.useLock);
    if (shared.givenUp)
        return;
    bool stored = false;
    if (read) {
        const QSharedPointer<DatabaseEngine> engine = shared.library->createEngine();
        if (engine) {
            engine->updateReadSongs({row}, mark);
            stored = !engine->hasFailed() && engine->commit();
        }
    }
    if (stored) {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.stored << row;
    }
    endReading(shared, reading);
    if (stored)
        emit shared.owner->storedSome();
}
