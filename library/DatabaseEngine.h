#pragma once
// One unit of work on the library database: from its creation to its
// destruction it holds the controller's mutex and one transaction. Run the
// operations, call commit() when the work is complete, drop the engine; an
// engine dropped without commit rolls all its changes back.
//
//   QSharedPointer<DatabaseEngine> engine = controller.createEngine();
//   if (!engine) return false;               // this thread already holds one
//   engine->insertSongs(songs);
//   engine->addSongsToFolder(folder, songs);
//   return engine->commit();
//
// Every operation reports failure by its result (false, -1 or null) and logs
// the driver's error text as a critical message, except refusals by the
// schema's constraints (a duplicate path or relation, a foreign key), which
// stay silent. When the file could not take what was written (a full disk,
// a folder or file without write rights), the user is told once as well
// (DatabaseController::tellCannotStore), when the engine is dropped.
// Most operations prepare their statement once per engine and
// rebind it for each call, so batches prepare once. Values are always bound,
// never spliced into SQL.
//
// Create, use and drop an engine on one thread, and never hold two on one
// thread. Drop it as soon as its work is committed: every other library
// thread that needs the database waits for it.

#include "library/Folder.h"
#include "media/Song.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <utility>
#include <vector>

class DatabaseController;
class QSqlQuery;

class DatabaseEngine
{
public:
    // One prepared statement, absent until prepare succeeds.
    class QueryWrapper
    {
    public:
        QueryWrapper();
        virtual ~QueryWrapper();
        QueryWrapper(const QueryWrapper&) = delete;
        QueryWrapper& operator=(const QueryWrapper&) = delete;

        // False without a statement; a failed run is logged unless it is a
        // constraint refusal.
        virtual bool exec();
        // Replaces the statement; a failure is logged and leaves none.
        bool prepare(const QSqlDatabase& connection, const QString& sql);
        bool isPrepared() const;
        void bindValue(const QString& placeholder, const QVariant& value);
        bool next();
        QSqlRecord record() const;
        // The current row's column by name.
        QVariant value(const QString& column) const;
        int numRowsAffected() const;
        // Ends reading the current result; the statement stays prepared.
        void finish();

    protected:
        std::unique_ptr<QSqlQuery> query;
    };

    // A statement whose rows are songs: the column positions are taken at the
    // first successful run, and currentSong reads each row by position.
    class SongsQueryWrapper : public QueryWrapper
    {
    public:
        bool exec() override;
        // The current row as a song: prefix from the column "provider", path,
        // id, timestamp (stored as UTC, returned local) and the tag texts;
        // read (Song::isRead) when the row holds a title or an artist. The
        // table keeps no mark of a reading, but a reading always leaves an
        // artist (the file's name at the least), and what the program
        // stores in a row without one (a deck's decoded length, an
        // analysis's tempo) fills neither.
        SongPtr currentSong() const;

    private:
        bool columnsPending = true;
        int pathColumn = -1;
        int providerColumn = -1;
        int idColumn = -1;
        int timestampColumn = -1;
        std::vector<std::pair<int, int>> tagColumns; // (field index, column position)
    };

    // What the command-line tool reports about a library file.
    struct LibraryInfo
    {
        int version = -1;
        qint64 songs = -1;
        qint64 folders = -1;
        qint64 relations = -1;
        QString integrity; // "ok" for a sound file
    };

    virtual ~DatabaseEngine();
    DatabaseEngine(const DatabaseEngine&) = delete;
    DatabaseEngine& operator=(const DatabaseEngine&) = delete;

    // Commits the transaction. A failed commit is logged and rolled back.
    // Statements run after it run outside any transaction.
    bool commit();
    // True once a statement of this engine failed for another reason than a
    // constraint refusal (a read-only file, a full disk, a broken statement),
    // including inside operations that return nothing. Work that must be
    // all-or-nothing drops the engine instead of committing then.
    bool hasFailed() const;

    // Songs, identified by their file path alone.
    // False (silently) when the path is stored already. The song's id stays.
    bool insertSong(const SongPtr& song);
    void insertSongs(const SongsVector& songs);
    // Stores the tags and the current time; a path without a row changes
    // nothing and counts as success.
    bool updateSong(const SongPtr& song);
    void updateSongs(const SongsVector& songs);
    // The same for songs whose fields the application changed (a user's
    // edit): a tag reading whose window is open leaves them alone.
    void updateEditedSongs(const SongsVector& songs);
    // The same for songs a tag reading read from their files, except those
    // stored by updateEditedSongs after the reading's window opened (mark).
    void updateReadSongs(const SongsVector& songs, quint64 mark);
    // The write of an analysis queued when its window opened (mark): the
    // song's BPM and the current time, no other field. A song stored by
    // updateEditedSongs since then keeps the edit: song takes the stored
    // fields, and keeps its analysed BPM (which is then stored) only when
    // the edit left the BPM as it was. True when song took stored fields.
    bool updateAnalysedSong(const SongPtr& song, quint64 mark);
    // The length a deck decoded of the file at path, which the file's header
    // may overstate: stored as the song's length, no other field (not the
    // time either). A path without a row changes nothing; true when the
    // statement ran.
    bool storeDecodedLength(const QString& path, const QString& length);
    // The stored song with the given prefix, or null.
    SongPtr findSong(const QString& prefix, const QString& path);
    // Songs with a row take its tags and whether they were read (id and
    // timestamp stay); the others are stored.
    void syncSongs(const SongsVector& songs);
    qint64 songId(const QString& path);
    // Null exempts the songs from cleanUpSongs; otherwise the current time.
    bool setSongsTimestamp(const SongsVector& songs, bool toNull);
    // Deletes the songs that no folder holds and that were stored more than
    // two days ago.
    bool cleanUpSongs();
    // Appends up to limit stored songs (negative: no limit), prefix
    // "/Database/", in which every word occurs in some tag text or in the
    // path, ignoring ASCII case, in the order they joined the library. Blank
    // words are ignored, so no words match every song.
    bool searchSongs(const QStringList& words, int limit, SongsVector& out);

    // Folders. A second folder with a stored path is refused silently.
    bool insertFolder(const QString& path, qint64 idParent);
    bool setFolderPath(qint64 idFolder, const QString& path);
    // Refused (false, silently) while the folder still has songs.
    bool deleteFolder(qint64 idFolder);
    // Removes all songs from the folder.
    bool clearFolder(qint64 idFolder);
    FolderPtr folderById(qint64 idFolder);
    FolderPtr folderByPath(const QString& path);
    qint64 folderId(const QString& path);
    // Appends the children ordered by path, with hasChildren set from the rows.
    bool childFolders(qint64 idParent, QVector<FolderPtr>& out);
    // Appends the folders holding the song under its prefix.
    bool foldersOfSong(const SongPtr& song, QVector<FolderPtr>& out);

    // Relations: a song in a folder at a position, under a prefix.
    // Nothing is inserted for a path without a row; false (silently) when the
    // song is in the folder already.
    bool addRelation(qint64 idFolder, const SongPtr& song, int position);
    // Appends after the largest position; a refused song still uses its number.
    void addSongsToFolder(const FolderPtr& folder, const SongsVector& songs);
    bool removeRelation(qint64 idFolder, qint64 idSong, const QString& provider);
    bool removeProviderRelations(qint64 idFolder, const QString& provider);
    // Empties the folder and drops the root's relations to those of its
    // songs that no other direct child of the root holds.
    bool removeFolderFromRoot(qint64 idRoot, qint64 idFolder);
    // The same for one song under one prefix.
    bool removeSongFromRoot(qint64 idRoot, qint64 idFolder, qint64 idSong, const QString& provider);
    // The songs leave the root and all its direct children.
    bool removeSongsFromRoot(qint64 idRoot, const SongsVector& songs);
    // Every folder entry of the old song becomes the new song's; a folder
    // holding both keeps only the new song's entry.
    bool replaceSongInRelations(qint64 oldIdSong, qint64 newIdSong);
    int positionOf(qint64 idFolder, qint64 idSong);
    // 0 for a folder without songs, -1 on failure.
    int maxPosition(const FolderPtr& folder);
    int relationCount(const FolderPtr& folder);
    // Moves the song at from to to; the songs between shift by one place.
    bool moveRelation(qint64 idFolder, int from, int to);
    // Appends at most count songs of the folder that follow start (from the
    // first when start is null), by position: pass the last song of one page
    // as the start of the next.
    bool fetchSongs(const FolderPtr& folder, const SongPtr& start, int count, SongsVector& out);
    bool fetchAllSongs(const FolderPtr& folder, SongsVector& out);

    // A temporary table holding the ids; empty on failure. Drop it with
    // dropIdTable when done.
    QString createIdTable(const QList<qint64>& ids);
    void dropIdTable(const QString& name);

    // Version, row counts and the integrity check of the file.
    LibraryInfo libraryInfo();

private:
    friend class DatabaseController;
    explicit DatabaseEngine(DatabaseController& controller);

    // Holds the controller's mutex and the transaction for the engine's
    // life; declared first, so it ends after every statement is gone.
    struct Transaction
    {
        explicit Transaction(DatabaseController& controller);
        ~Transaction();
        DatabaseController& controller;
        QSqlDatabase connection;
        bool began = false;
        bool committed = false;
    };

    bool prepared(QueryWrapper& slot, const QString& sql);
    // The first row's column (null for SQL NULL); invalid when the statement
    // failed or gave no row.
    static QVariant firstValue(QueryWrapper& slot, const QString& column);
    // A number about one folder from the first row; -1 for a null folder or a failure.
    int folderFigure(QueryWrapper& slot, const FolderPtr& folder, const QString& sql, const QString& column);
    // The folder's largest position in full (0 without songs, -1 on failure).
    qint64 lastPosition(qint64 idFolder);
    // Numbers the folder's songs 1..n in their order.
    bool renumberRelations(qint64 idFolder);
    void bindSongTags(QueryWrapper& wrapper, const Song& song);
    bool runFolderQuery(QueryWrapper& slot, QVector<FolderPtr>& out);
    FolderPtr firstFolder(QueryWrapper& slot);
    static FolderPtr folderFromRecord(const QSqlRecord& record);
    bool removeFromRoot(QueryWrapper& slot, bool oneSong, qint64 idRoot, qint64 idFolder, qint64 idSong,
                        const QString& provider);

    Transaction m_transaction;
    // The thread's failure counts when the engine began: all failures, and
    // those of a file that could not be written.
    const quint64 m_failuresBefore;
    const quint64 m_storeFailuresBefore;
    const QSqlDatabase& connection() const { return m_transaction.connection; }

    QueryWrapper m_insertSong;
    QueryWrapper m_addRelation;
    QueryWrapper m_insertFolder;
    SongsQueryWrapper m_fetchSongs;
    SongsQueryWrapper m_findSong;
    QueryWrapper m_childFolders;
    QueryWrapper m_folderById;
    QueryWrapper m_folderByPath;
    QueryWrapper m_maxPosition;
    QueryWrapper m_foldersOfSong;
    QueryWrapper m_positionOf;
    QueryWrapper m_songId;
    QueryWrapper m_folderId;
    QueryWrapper m_updateSong;
    QueryWrapper m_storeAnalysedBpm;
    QueryWrapper m_touchSong;
    QueryWrapper m_setFolderPath;
    QueryWrapper m_removeRelation;
    QueryWrapper m_clearFolder;
    QueryWrapper m_deleteFolder;
    QueryWrapper m_cleanUpSongs;
    QueryWrapper m_removeSongFromRoot;
    QueryWrapper m_removeFolderFromRoot;
    QueryWrapper m_moveTowardsStart;
    QueryWrapper m_moveTowardsEnd;
    QueryWrapper m_relationCount;
};
