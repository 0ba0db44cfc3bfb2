#pragma once
// Reads an iTunes library file (the XML property list "iTunes Music
// Library.xml" or "iTunes Library.xml") once, on a thread of its own, and
// keeps its tracks and playlists for the location "/iTunes/".
//
//   QSharedPointer<iTunesLibraryReader> reader(new iTunesLibraryReader(file, busy));
//   QObject::connect(reader.data(), &iTunesLibraryReader::finishedReadingLibrary, ...);
//   reader->startReading();
//   reader->fetchPlaylistFolders(folders);   // waits while the read runs
//
// The file is outside input: it is copied into a temporary file first
// (cleaning characters XML refuses), and a text run over 1 MiB, elements
// nested deeper than 64 or a malformed document end the read as Corrupt.
// External entities are never loaded; Qt limits entity expansion.
// The fetch calls may come from any thread; they wait for the read to end.
// Destroying a reader stops its read (Stopped) and waits for the thread.

#include "library/Folder.h"
#include "media/Song.h"
#include "state/Property.h"
#include "state/ZorletThread.h"
#include "state/refcounted.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QIODevice;

struct iTunesTrack
{
    int trackId = -1;
    QString location; // decoded: a file path where the URL names a local file
    QString name;
    QString artist;
    QString album;
    QString genre;
    QString comments;
    QString kind;
    QString trackNumber;
    int year = -1;
    int totalTime = 0; // milliseconds
    int bitRate = -1;
};

struct iTunesPlaylist
{
    QString name;
    // Into the reader's tracks; a track listed twice is here twice.
    QVector<const iTunesTrack*> tracks;
};

class iTunesLibraryReader : public QObject, public ZorletThread
{
    Q_OBJECT

public:
    enum State { Idle = 0, Reading, Done, Corrupt, NoLibraryFile, Stopped, OutOfMemory };

    // Longest run of text (or of one markup construct) the reader accepts.
    static constexpr qint64 maxTextBytes = 1 << 20;
    static constexpr int maxDepth = 64;

    iTunesLibraryReader(const QString& libraryPath, vyr::ref_ptr<Property> busyCounter, QObject* parent = nullptr);
    ~iTunesLibraryReader() override;

    // Starts the read on the reader's own thread. From this call on, the
    // fetches wait until the read has ended.
    void startReading();
    // Waits until a started read has ended; the state then.
    State waitForRead();

    const QString& libraryPath() const { return m_libraryPath; }
    State state() const { return m_state.load(); }
    // Set once a playlist's name was read.
    bool hasPlaylists() const { return m_hasPlaylists.load(); }

    // One folder "/iTunes/<name>" per playlist, in file order. Always true.
    bool fetchPlaylistFolders(QVector<FolderPtr>& out);
    // The songs of the first playlist of that name (all of them in the first
    // call; a call with a start song adds nothing). False for an unknown name.
    bool fetchPlaylistSongs(SongsVector& out, const QString& playlistName, SongPtr start, int maxCount);

    // The cleaning of one piece of the file: U+FFFF U+FFFE becomes U+FEFF and
    // three blanks, a single U+FFFE or U+FFFD becomes U+FEFF (equal lengths).
    static void cleanChunk(QByteArray& chunk);
    // How many bytes at the end of the piece could begin a sequence the
    // cleaning replaces; they are held back for the next piece.
    static int incompleteTail(const QByteArray& chunk);
    // The "Location" text as a path: "file://localhost/home/dj/a.mp3" gives
    // "/home/dj/a.mp3", ".../C:/Music/My%20Song.mp3" "C:/Music/My Song.mp3";
    // other addresses keep their decoded text.
    static QString decodeLocation(const QString& location);
    // "mm:ss", or "hh:mm:ss" from one hour on.
    static QString lengthText(qint64 milliseconds);

signals:
    void finishedReadingLibrary();

protected:
    void run() override;
    // Asked before each step of the structural walk: true ends it Stopped.
    // A subclass that overrides it calls stop(-1) in its own destructor.
    virtual bool walkShouldStop() const { return stopRequested(); }

private:
    class Walk;

    // Runs with the mutex held.
    State readLibrary();
    // Copies the library into the temporary file; Done when it is complete.
    State copyCleaned(QIODevice& from, QIODevice& to);
    SongPtr songFromTrack(const iTunesTrack& track) const;

    const QString m_libraryPath;
    vyr::ref_ptr<Property> m_busyCounter;
    std::atomic<State> m_state{Idle};
    std::atomic<bool> m_hasPlaylists{false};

    std::mutex m_mutex; // the tracks, playlists and start flag; held for the whole read
    std::condition_variable m_readEnded;
    bool m_startRequested = false;
    std::map<int, std::unique_ptr<iTunesTrack>> m_tracksById;
    // Tracks whose Track ID came again: a playlist read before may point at them.
    std::vector<std::unique_ptr<iTunesTrack>> m_replacedTracks;
    std::vector<std::unique_ptr<iTunesPlaylist>> m_playlists;
};
