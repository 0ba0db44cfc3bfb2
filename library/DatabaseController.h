#pragma once
// The music library's SQLite file: songs, the folder trees of the crates,
// playlists and database folders, and which songs sit in which folder at
// which position. One controller per file for the whole program; every piece
// of work takes a DatabaseEngine from it and drops it when done.
//
//   DatabaseController library;
//   library.open(folder);                           // creates or upgrades "Zorlet.db"
//   if (auto engine = library.createEngine()) {
//       engine->insertSongs(songs);
//       engine->commit();                           // otherwise rolled back
//   }
//
// Threads: any thread may create engines. Each thread gets a connection of
// its own (Qt forbids sharing one), closed when the thread ends or the
// controller goes; the controller's mutex still lets one engine at a time
// work, whole units of work one after another. A thread that holds an engine
// is refused a second one (null, logged) rather than waiting for itself.
// open() and the destructor run on one thread while no engine exists.

#include <QHash>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class DatabaseEngine;
class TagReadingWindow;

// "Zorlet.db", the name of the library file inside its folder.
extern const QString databaseFileName;

class DatabaseController
{
public:
    // PRAGMA user_version of the files this program writes. 0 is a file
    // without version; files of earlier versions are upgraded step by step.
    static constexpr int schemaVersion = 1;

    DatabaseController();
    virtual ~DatabaseController();
    DatabaseController(const DatabaseController&) = delete;
    DatabaseController& operator=(const DatabaseController&) = delete;

    // Opens or creates the file in folder, upgrades an older schema and
    // switches the connection's options. A file of a newer version is
    // refused (logged) and left untouched; a damaged one (SQLite's quick
    // check) is set aside with its write-ahead log (vyr::setAsideDamagedFile)
    // and replaced by a fresh library; the user is told of it once, also
    // when the run that set it aside ended before it told (then here, in
    // the next run's open). False when any
    // step failed; the user is told why (a user message), except for a
    // folder that does not exist.
    bool open(const QString& folder);
    // Null when this thread already holds an engine of this controller.
    // Blocks while another thread's engine works.
    QSharedPointer<DatabaseEngine> createEngine();
    // Runs one statement on this thread's connection; a failure is logged
    // as label, "error: " and the driver's text.
    bool execute(const QString& statement, const QString& label);

    // What a write that failed was to store.
    enum class StoreTarget {
        Library,       // the library file: songs, folders, playlists, what is played
        PlaylistFile,  // a playlist's M3U file beside the library
    };
    // Tells the user, once for this controller (a run of the program) and
    // target, that the target cannot be written in folder, and why: the
    // folder or the file cannot be written, the disk is full (diskFull, or
    // no room left at all), else failure, the driver's or the system's text.
    // The engines call it for the library file when a write fails for want
    // of room or rights, the playlists for their files; an open that told
    // the user already counts as the library's once. Any thread.
    void tellCannotStore(StoreTarget target, const QString& folder, const QString& file, const QString& failure,
                         bool diskFull);

    // The file's path; empty before open.
    QString fileName() const;
    // True after an open that reached the schema (engines then work).
    bool isOpen() const;

private:
    friend class DatabaseEngine;
    friend class TagReadingWindow;
    class Connections;

    // Edits against tag readings and analyses (see TagReadingWindow). Songs
    // stored as edits get a number from one counter while any window is
    // open, and a second one when the edit changed the BPM; the record is
    // dropped when the last window closes, since every later window starts
    // above it.
    struct EditMarks
    {
        quint64 any = 0;
        quint64 bpm = 0;
    };
    quint64 openTagReading();
    void closeTagReading();
    bool watchingEdits();
    void noteSongEdited(const QString& path, bool bpmChanged);
    EditMarks editMarks(const QString& path);

    // The calling thread's connection, opened and configured on first use;
    // an invalid handle when the controller is not usable.
    QSqlDatabase threadConnection();
    void lockForEngine();
    void unlockForEngine();
    bool configure(const QSqlDatabase& connection, bool log);
    bool createBaseSchema();
    bool upgradeFrom(int version);

    std::mutex m_mutex;
    std::atomic<std::thread::id> m_holder{};
    // Per StoreTarget: whether the user was told it cannot be written.
    std::atomic<bool> m_toldCannotStore[2] = {};
    std::shared_ptr<Connections> m_connections;

    std::mutex m_editsMutex;
    quint64 m_editCounter = 0;
    int m_openTagReadings = 0;
    QHash<QString, EditMarks> m_editedAt;
};

// A reading of file tags (the metadata spider's) opens a window before it
// copies its songs and stores what it read with
// DatabaseEngine::updateReadSongs(songs, window.mark()): a song the
// application stored as an edit (DatabaseEngine::updateEditedSongs) after
// the window opened is left as the edit made it, because the reading may
// have taken the file's tags before the edit reached them. An analysis job
// opens one when it is queued and stores with
// DatabaseEngine::updateAnalysedSong(song, window.mark()), which keeps such
// an edit too and stores only the tempo (and that only when the edit left
// the BPM alone). The controller must outlive its windows.
class TagReadingWindow
{
public:
    explicit TagReadingWindow(DatabaseController& controller);
    ~TagReadingWindow();
    TagReadingWindow(const TagReadingWindow&) = delete;
    TagReadingWindow& operator=(const TagReadingWindow&) = delete;

    quint64 mark() const { return m_mark; }

private:
    DatabaseController& m_controller;
    const quint64 m_mark;
};
