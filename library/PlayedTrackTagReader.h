#pragma once
// Reads the tags of the tracks that the decks bring into the library. A track
// that starts playing is filed into the session playlist at once, by its
// path alone; its tags follow from here, read off the owner's thread as a
// tag reading job reads them (a file already read stays as it is),
// so that its row, its playlist line and the search know its title, artist
// and length as they know a scanned track's.
//
//   PlayedTrackTagReader tags(patterns, &library, busyProperty);
//   connect(&tags, &PlayedTrackTagReader::storedSome, browser, &Browser::rewriteSessionFile);
//   playlists->addSongs({played});      // the row: the path alone
//   tags.read({played});                // its tags: later, off this thread
//   ...
//   for (const SongPtr& song : tags.takeStored()) ...   // in rewriteSessionFile
//   tags.finish();                      // at quit: what is read by then is stored
//
// The songs wait in a queue for reader threads, started as they are needed
// and ended when nothing is left that they may take. The songs of one
// storage (the mount that holds the file, told from its path and the mount
// table without asking the file system) are read a few at a time at the
// most, however many of its files hang: a file that takes long to open (a
// slow or hung network mount) holds one reader and no other track's tags
// while its storage has room for another reading, and a share that stops
// answering as a whole holds its own few readers and no reading of a file
// elsewhere. Its other songs wait in the queue, holding no thread, and are
// read if and when it answers. The reader threads of all storages together
// are bounded as well. A thread the system refuses is logged; its songs
// wait for a running reader, or for the next read. Each reading counts in
// the busy counter while it runs. A row that has neither title nor
// artist was never read from its file (a reading leaves at least the file's
// name as the artist), whatever else the decks stored in it since: it is
// read when its track plays again. The end waits a bounded time: a reading
// still running then is given up. Its thread ends by itself once the file
// answers, and touches neither the library, the busy counter nor this object
// again (the analysis files' store, which it may still reach, it holds while
// it uses it); what it read is dropped, and the song keeps the row its path
// gave it until it plays again.
//
// read, finish, takeStored and the destructor belong to the owner's thread;
// storedSome is emitted on a reader thread.

#include "media/Song.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

class DatabaseController;

class PlayedTrackTagReader : public QObject
{
    Q_OBJECT

public:
    // How long the end of a run waits for the readings asked for: a local
    // file is read in milliseconds, and a DJ quitting waits no longer than
    // this for one that hangs.
    static constexpr std::chrono::milliseconds QuitWait{2000};
    // The reader threads of one storage at most: a handful keeps the tags of
    // a few decks' tracks coming while some of its files hang.
    static constexpr int MaxReaders = 4;
    // The reader threads of all storages together at most, each of which
    // costs its stack: three shares that stop answering at once hold the
    // readers of no other storage.
    static constexpr int MaxThreads = 4 * MaxReaders;

    PlayedTrackTagReader(const QStringList& nameFilters, DatabaseController* library,
                         vyr::ref_ptr<Property> busyCounter, QObject* parent = nullptr);
    // Ends as finish(QuitWait) does, unless finish ended the reader already.
    ~PlayedTrackTagReader() override;

    // The stored rows of these songs (by prefix and path) get the tags of
    // their files, unless they have them already. After finish, nothing.
    void read(const SongsVector& songs);
    // Ends the reader: waits up to limit for the readings asked for so far
    // to be stored, and gives up those still running then (logged). True
    // when every one ended in time; at once when the reader has ended already.
    bool finish(std::chrono::milliseconds limit = QuitWait);
    // The songs whose tags were stored since the last call, as stored.
    SongsVector takeStored();

signals:
    // Songs were stored: takeStored has them (it may have taken them already).
    void storedSome();

private:
    struct Shared;
    // A reader thread: takes the queued readings one by one until none is left.
    static void serve(const std::shared_ptr<Shared>& shared, quint64 reader);
    static void readAndStore(Shared& shared, quint64 reading);
    // Under useLock, not given up: the reading's window closes and its busy
    // guard ends while the library is there.
    static void endReading(Shared& shared, quint64 reading);
    // The readings still running after waited are given up: the library,
    // its windows and the busy counter are left alone by their threads from
    // now on.
    void giveUp(std::chrono::milliseconds waited);
    // Joins the reader threads that have ended.
    void joinEnded();
    // Starts reader threads while readings wait that a reader may take and
    // no free reader will, up to MaxThreads.
    void startReaders();

    // Shared with the reader threads, each of which keeps it while it runs:
    // a reading given up ends after this object and the library are gone.
    const std::shared_ptr<Shared> m_shared;
    // The reader threads not joined yet, by reader.
    std::map<quint64, std::thread> m_threads;
    quint64 m_lastReading = 0;
    quint64 m_lastReader = 0;
    bool m_finished = false;
};
