// The folder and relation operations of DatabaseEngine.
#include "library/DatabaseEngine.h"

#include "media/SongsTable.h"

#include <QDebug>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

// The nested count reads the direct children of each row, so hasChildren comes with the folder and
// needs no second query. Inside it, the bare idParent belongs to the inner Folders, while
// A.idFolder is the outer row. %1 takes a condition on the outer row, written with a placeholder
// that the caller binds.
const QString kFolderQuery = QStringLiteral(
    "select idFolder, path, idParent, (select count(*) from Folders where idParent = A.idFolder) as childrenCount "
    "from Folders A where %1 order by path");

// Names of temporary id tables; the connection is per thread, the counter
// is shared so no two live tables ever meet.
std::atomic<quint64> s_idTableSerial{0};

// One statement removes the folder's entries and the root's matching ones, because the choice of
// root entries reads the folder's own. Clearing the folder first would leave idFolder2 selecting
// nothing, and the root would keep its entries.
QString removeFromRootStatement(bool oneSong)
{
    // Root 1 has children 2 (songs 10 and 11) and 3 (song 11). Removing folder 2 deletes its
    // entries for 10 and 11; "except" takes out 11, which folder 3 still holds, so the root loses
    // only 10. The outer parentheses make the one-song condition cover both sides of the "or". The
    // check of the other children compares song ids alone, not prefixes.
    return QStringLiteral("delete from Relations where %1 ( idFolder = :idFolder1 or idFolder = :idRoot1 and idSong in "
                          "(select idSong from Relations where idFolder = :idFolder2 except select idSong from "
                          "Relations where idFolder in (select idFolder from Folders where idParent = :idRoot2 and "
                          "idFolder <> :idFolder3) ) )")
        .arg(oneSong ? QStringLiteral("idSong = :idSong and provider = :provider and ") : QString());
}

// The two directions differ in which neighbours shift and in the sign of the shift. The song at
// from goes to to, and other rows of the folder are written back unchanged.
QString moveStatement(bool towardsEnd)
{
    // Each row is decided from its own old position in a single update, so a shifted row cannot be
    // mistaken for the moved song, as could happen with one update per step.
    const QString pattern = QStringLiteral(
        "update Relations set position = case when (position %1 %2 and position %3 %4) then (position %5 1) when "
        "(position = :positionFrom2) then :positionTo2 else position end where idFolder = :idFolder");
    // From 2 to 4: positions 3 and 4 become 2 and 3, and 2 becomes 4; 1 and 5 stay.
    if (towardsEnd)
        return pattern.arg(QStringLiteral(">"), QStringLiteral(":positionFrom1"), QStringLiteral("<="),
                           QStringLiteral(":positionTo1"), QStringLiteral("-"));
    // From 4 to 2: positions 2 and 3 become 3 and 4, and 4 becomes 2. With from equal to to the
    // shifted range is empty, and the song gets the position it already has.
    return pattern.arg(QStringLiteral(">="), QStringLiteral(":positionTo1"), QStringLiteral("<"),
                       QStringLiteral(":positionFrom1"), QStringLiteral("+"));
}

} // namespace

// Reads columns by name, so queries with different column lists can share it.
FolderPtr DatabaseEngine::folderFromRecord(const QSqlRecord& record)
{
    FolderPtr folder(new Folder(record.value(QStringLiteral("path")).toString()));
    folder->setId(record.value(QStringLiteral("idFolder")).toLongLong());
    // An SQL NULL parent reads as 0.
    folder->setParentId(record.value(QStringLiteral("idParent")).toLongLong());
    // foldersOfSong selects no childrenCount, so the index is -1 there and hasChildren is false
    // whether or not the folder has children.
    const int children = record.indexOf(QStringLiteral("childrenCount"));
    folder->setHasChildren(children >= 0 && record.value(children).toLongLong() > 0);
    return folder;
}

// Adds to what out already holds. An empty result is a success; false means that the statement did
// not run.
bool DatabaseEngine::runFolderQuery(QueryWrapper& slot, QVector<FolderPtr>& out)
{
    if (!slot.exec())
        return false;
    while (slot.next())
        out.append(folderFromRecord(slot.record()));
    slot.finish();
    return true;
}

// Null stands for both "no such folder" and a failed statement; hasFailed() tells them apart. The
// result is finished on either path, so the slot can be bound and run again.
FolderPtr DatabaseEngine::firstFolder(QueryWrapper& slot)
{
    FolderPtr folder;
    if (slot.exec() && slot.next())
        folder = folderFromRecord(slot.record());
    slot.finish();
    return folder;
}

// Does not hand back the new row's id; folderId(path) finds it afterwards.
bool DatabaseEngine::insertFolder(const QString& path, qint64 idParent)
{
    if (!prepared(m_insertFolder, QStringLiteral("insert into Folders (path, idParent) values(:path, :idParent)")))
        return false;
    m_insertFolder.bindValue(QStringLiteral(":path"), path);
    m_insertFolder.bindValue(QStringLiteral(":idParent"), idParent);
    return m_insertFolder.exec();
}

// Changes this one row and leaves the paths stored for its subfolders as they are. An id without a
// row changes nothing and still returns true, since only the run is reported.
bool DatabaseEngine::setFolderPath(qint64 idFolder, const QString& path)
{
    if (!prepared(m_setFolderPath, QStringLiteral("update Folders SET path = :path WHERE idFolder = :idFolder")))
        return false;
    m_setFolderPath.bindValue(QStringLiteral(":path"), path);
    m_setFolderPath.bindValue(QStringLiteral(":idFolder"), idFolder);
    return m_setFolderPath.exec();
}

// Take the songs out first, with clearFolder or removeFolderFromRoot, or the foreign key refuses
// the delete.
bool DatabaseEngine::deleteFolder(qint64 idFolder)
{
    if (!prepared(m_deleteFolder, QStringLiteral("delete from Folders where idFolder = :idFolder")))
        return false;
    m_deleteFolder.bindValue(QStringLiteral(":idFolder"), idFolder);
    return m_deleteFolder.exec();
}

// Leaves the root's entries for the same songs alone; removeFolderFromRoot handles both.
bool DatabaseEngine::clearFolder(qint64 idFolder)
{
    if (!prepared(m_clearFolder, QStringLiteral("delete from Relations where idFolder = :idFolder")))
        return false;
    m_clearFolder.bindValue(QStringLiteral(":idFolder"), idFolder);
    return m_clearFolder.exec();
}

FolderPtr DatabaseEngine::folderById(qint64 idFolder)
{
    if (!prepared(m_folderById, kFolderQuery.arg(QStringLiteral("idFolder = :idFolder"))))
        return FolderPtr();
    m_folderById.bindValue(QStringLiteral(":idFolder"), idFolder);
    return firstFolder(m_folderById);
}

FolderPtr DatabaseEngine::folderByPath(const QString& path)
{
    if (!prepared(m_folderByPath, kFolderQuery.arg(QStringLiteral(":path = path"))))
        return FolderPtr();
    m_folderByPath.bindValue(QStringLiteral(":path"), path);
    return firstFolder(m_folderByPath);
}

// -1 means an unknown path as well as a failed query. Unlike folderByPath it counts no children.
qint64 DatabaseEngine::folderId(const QString& path)
{
    if (!prepared(m_folderId, QStringLiteral("select idFolder from Folders where path = :path")))
        return -1;
    m_folderId.bindValue(QStringLiteral(":path"), path);
    const QVariant id = firstValue(m_folderId, QStringLiteral("idFolder"));
    return id.isValid() ? id.toLongLong() : -1;
}

// Gives one level only; to go deeper, call it again with the id of a child whose hasChildren is
// set.
bool DatabaseEngine::childFolders(qint64 idParent, QVector<FolderPtr>& out)
{
    if (!prepared(m_childFolders, kFolderQuery.arg(QStringLiteral("idParent = :idParent"))))
        return false;
    m_childFolders.bindValue(QStringLiteral(":idParent"), idParent);
    return runFolderQuery(m_childFolders, out);
}

// Matches by the song's id, not its path, so the song must carry the id of its row.
bool DatabaseEngine::foldersOfSong(const SongPtr& song, QVector<FolderPtr>& out)
{
    if (!song)
        return false;
    if (!prepared(m_foldersOfSong,
                  QStringLiteral("select Folders.idFolder, Folders.path, Folders.idParent from Relations join Folders "
                                 "on Relations.idFolder = Folders.idFolder where Relations.idSong = :idSong and "
                                 "Relations.provider = :provider ")))
        return false;
    m_foldersOfSong.bindValue(QStringLiteral(":idSong"), song->id());
    m_foldersOfSong.bindValue(QStringLiteral(":provider"), song->provider());
    return runFolderQuery(m_foldersOfSong, out);
}

// The song's id is looked up by path within the insert, so a song just stored can be added without
// its id being set. When the path has no row the select is empty and the call still returns true.
// The position is taken as given, without moving other songs out of the way.
bool DatabaseEngine::addRelation(qint64 idFolder, const SongPtr& song, int position)
{
    if (!song)
        return false;
    if (!prepared(m_addRelation,
                  QStringLiteral("insert into Relations (idFolder, position, idSong, provider) select :idFolder as "
                                 "idFolder, :position as position, idSong, :provider as provider from Songs where "
                                 "path = :path")))
        return false;
    m_addRelation.bindValue(QStringLiteral(":idFolder"), idFolder);
    m_addRelation.bindValue(QStringLiteral(":position"), position);
    m_addRelation.bindValue(QStringLiteral(":provider"), song->provider());
    m_addRelation.bindValue(QStringLiteral(":path"), song->path());
    return m_addRelation.exec();
}

// Finds the last position once, then counts up itself. Results of single inserts are dropped, so a
// caller that needs all or nothing asks hasFailed() before committing.
void DatabaseEngine::addSongsToFolder(const FolderPtr& folder, const SongsVector& songs)
{
    if (!folder)
        return;
    // The highest last position that leaves a number for each song, worked out in 64 bits. For 3
    // songs it is 2147483644, and the third then gets exactly 2147483647.
    const qint64 room = qint64(std::numeric_limits<int>::max()) - qint64(songs.size());
    qint64 last = lastPosition(folder->id());
    if (last > room) {
        // Positions near the limit come only from a damaged or foreign
        // library file; numbering the folder afresh keeps its order.
        qWarning().noquote() << "Library: the positions in folder" << folder->id()
                             << "reach the limit of the numbering; the folder is numbered afresh";
        // If the numbering fails, last keeps its too large value and the next test ends the call.
        if (renumberRelations(folder->id()))
            last = lastPosition(folder->id());
    }
    // A negative last is the -1 of a failed query; starting from it would number the songs from 0.
    if (last < 0 || last > room) {
        qWarning().noquote() << "Library: no positions left in folder" << folder->id() << "for" << songs.size()
                             << "songs; they are not added";
        return;
    }
    int position = int(last);
    // The number is used up before the insert is tried. After position 7, a song already in the
    // folder takes 8 and is refused, and the next one gets 9; a null song leaves the same kind of
    // gap.
    for (const SongPtr& song : songs)
        addRelation(folder->id(), song, ++position);
}

// Reads the position as 64 bits, so that addSongsToFolder can recognise values that do not fit the
// int of maxPosition.
qint64 DatabaseEngine::lastPosition(qint64 idFolder)
{
    QueryWrapper query;
    if (!query.prepare(connection(), QStringLiteral("select max(position) as position from Relations where idFolder = "
                                                    ":idFolder")))
        return -1;
    query.bindValue(QStringLiteral(":idFolder"), idFolder);
    // max() of no rows is NULL, which reads as 0.
    const QVariant value = firstValue(query, QStringLiteral("position"));
    bool ok = false;
    const qint64 last = value.isNull() ? 0 : value.toLongLong(&ok);
    // An invalid QVariant also counts as null, so isValid() must separate a failed query (-1) from
    // a folder without songs (0). A value that is no number gives -1 too, and a negative maximum
    // is raised to 0, so the next song gets 1.
    return value.isValid() && (ok || value.isNull()) ? std::max<qint64>(last, 0) : -1;
}

bool DatabaseEngine::renumberRelations(qint64 idFolder)
{
    // 1..n in the present order; equal positions keep the order of their rows.
    QueryWrapper query;
    if (!query.prepare(connection(),
                       QStringLiteral("update Relations set position = (select count(1) from Relations r where "
                                      "r.idFolder = Relations.idFolder and (r.position < Relations.position or "
                                      "(r.position = Relations.position and r.rowid <= Relations.rowid))) where "
                                      "idFolder = :idFolder")))
        return false;
    query.bindValue(QStringLiteral(":idFolder"), idFolder);
    return query.exec();
}

// The remaining songs keep their positions, which leaves a gap, and the root's own entry for the
// song stays.
bool DatabaseEngine::removeRelation(qint64 idFolder, qint64 idSong, const QString& provider)
{
    if (!prepared(m_removeRelation, QStringLiteral("delete from Relations where idFolder = :idFolder and idSong = "
                                                   ":idSong and provider = :provider")))
        return false;
    m_removeRelation.bindValue(QStringLiteral(":idFolder"), idFolder);
    m_removeRelation.bindValue(QStringLiteral(":idSong"), idSong);
    m_removeRelation.bindValue(QStringLiteral(":provider"), provider);
    return m_removeRelation.exec();
}

bool DatabaseEngine::removeProviderRelations(qint64 idFolder, const QString& provider)
{
    QueryWrapper wrapper;
    if (!wrapper.prepare(connection(),
                         QStringLiteral("delete from Relations where idFolder = :idFolder and provider = :provider")))
        return false;
    wrapper.bindValue(QStringLiteral(":idFolder"), idFolder);
    wrapper.bindValue(QStringLiteral(":provider"), provider);
    return wrapper.exec();
}

// The slot keeps its statement for the engine's life, so a slot must always come with the same
// oneSong value; the two callers below each pass their own.
bool DatabaseEngine::removeFromRoot(QueryWrapper& slot, bool oneSong, qint64 idRoot, qint64 idFolder,
                                    qint64 idSong, const QString& provider)
{
    if (!prepared(slot, removeFromRootStatement(oneSong)))
        return false;
    slot.bindValue(QStringLiteral(":idRoot1"), idRoot);
    slot.bindValue(QStringLiteral(":idRoot2"), idRoot);
    slot.bindValue(QStringLiteral(":idFolder1"), idFolder);
    slot.bindValue(QStringLiteral(":idFolder2"), idFolder);
    slot.bindValue(QStringLiteral(":idFolder3"), idFolder);
    // These placeholders exist only in the one-song statement.
    if (oneSong) {
        slot.bindValue(QStringLiteral(":idSong"), idSong);
        slot.bindValue(QStringLiteral(":provider"), provider);
    }
    return slot.exec();
}

bool DatabaseEngine::removeFolderFromRoot(qint64 idRoot, qint64 idFolder)
{
    // The song id and prefix are fillers here: with oneSong false they are not bound.
    return removeFromRoot(m_removeFolderFromRoot, false, idRoot, idFolder, 0, QString());
}

bool DatabaseEngine::removeSongFromRoot(qint64 idRoot, qint64 idFolder, qint64 idSong, const QString& provider)
{
    return removeFromRoot(m_removeSongFromRoot, true, idRoot, idFolder, idSong, provider);
}

// The ids go through a temporary table, so one statement serves a list of any length. Entries are
// removed under every prefix.
bool DatabaseEngine::removeSongsFromRoot(qint64 idRoot, const SongsVector& songs)
{
    QList<qint64> ids;
    // Without usable songs the table is simply empty: the delete matches nothing and the call
    // succeeds.
    for (const SongPtr& song : songs)
        if (song)
            ids << song->id();
    const QString table = createIdTable(ids);
    if (table.isEmpty())
        return false;
    bool done = false;
    {
        // The block destroys the statement before the table is dropped, since SQLite refuses to
        // drop a table that a statement is still reading.
        QueryWrapper wrapper;
        if (wrapper.prepare(connection(),
                            QStringLiteral("delete from Relations where idSong in (select * from %1) and idFolder in "
                                           "(select idFolder from Folders where idParent = :idRoot1 or idFolder = "
                                           ":idRoot2)")
                                .arg(table))) {
            wrapper.bindValue(QStringLiteral(":idRoot1"), idRoot);
            wrapper.bindValue(QStringLiteral(":idRoot2"), idRoot);
            done = wrapper.exec();
        }
    }
    // Runs after a failed delete too; otherwise the table would stay until the connection closes.
    dropIdTable(table);
    return done;
}

// Folder 2 holds songs 10 and 11, folder 3 holds 10. Replacing 10 by 11 first deletes 10 from
// folder 2, then turns folder 3's entry into 11 at its old position and prefix. If the second step
// fails, the first has already happened, so drop the engine without commit.
bool DatabaseEngine::replaceSongInRelations(qint64 oldIdSong, qint64 newIdSong)
{
    // Needed for more than speed: with equal ids the delete below would find both songs in each
    // folder that holds the song, and remove all its entries.
    if (oldIdSong == newIdSong)
        return true;
    // A folder may hold both songs only once: where it has the new one, the
    // old entry goes instead of refusing the whole move.
    QueryWrapper drop;
    if (!drop.prepare(connection(), QStringLiteral("delete from Relations where idSong = :idOldSong and idFolder in "
                                                   "(select idFolder from Relations where idSong = :idNewSong)")))
        return false;
    drop.bindValue(QStringLiteral(":idOldSong"), oldIdSong);
    drop.bindValue(QStringLiteral(":idNewSong"), newIdSong);
    if (!drop.exec())
        return false;
    QueryWrapper wrapper;
    if (!wrapper.prepare(connection(),
                         QStringLiteral("update Relations set idSong = :idNewSong WHERE idSong = :idOldSong")))
        return false;
    wrapper.bindValue(QStringLiteral(":idNewSong"), newIdSong);
    wrapper.bindValue(QStringLiteral(":idOldSong"), oldIdSong);
    return wrapper.exec();
}

int DatabaseEngine::positionOf(qint64 idFolder, qint64 idSong)
{
    if (!prepared(m_positionOf,
                  QStringLiteral("select position from Relations where idSong = :idSong and idFolder = :idFolder")))
        return -1;
    m_positionOf.bindValue(QStringLiteral(":idSong"), idSong);
    m_positionOf.bindValue(QStringLiteral(":idFolder"), idFolder);
    const QVariant position = firstValue(m_positionOf, QStringLiteral("position"));
    return position.isValid() ? position.toInt() : -1;
}

// The statement must use :idFolder as its only placeholder. An SQL NULL is still a valid value and
// reads as 0; only a missing row or a failure gives -1.
int DatabaseEngine::folderFigure(QueryWrapper& slot, const FolderPtr& folder, const QString& sql,
                                 const QString& column)
{
    if (!folder || !prepared(slot, sql))
        return -1;
    slot.bindValue(QStringLiteral(":idFolder"), folder->id());
    const QVariant figure = firstValue(slot, column);
    return figure.isValid() ? figure.toInt() : -1;
}

int DatabaseEngine::maxPosition(const FolderPtr& folder)
{
    // max() of no rows is NULL, which reads as 0.
    return folderFigure(m_maxPosition, folder,
                        QStringLiteral("select max(position) as position from Relations where idFolder = :idFolder"),
                        QStringLiteral("position"));
}

// Can be smaller than maxPosition, as removals leave gaps: positions 1, 2 and 4 give a count of 3
// and a maximum of 4.
int DatabaseEngine::relationCount(const FolderPtr& folder)
{
    return folderFigure(m_relationCount, folder,
                        QStringLiteral("select count(1) as count from Relations where idFolder = :idFolder"),
                        QStringLiteral("count"));
}

// from and to are stored positions, as positionOf returns them, not indexes into a list. Check
// that a song stands at from, because the neighbours shift even when none does.
bool DatabaseEngine::moveRelation(qint64 idFolder, int from, int to)
{
    // Each direction has its own statement text and therefore its own slot.
    QueryWrapper& slot = from < to ? m_moveTowardsEnd : m_moveTowardsStart;
    if (!prepared(slot, moveStatement(from < to)))
        return false;
    slot.bindValue(QStringLiteral(":positionFrom1"), from);
    slot.bindValue(QStringLiteral(":positionFrom2"), from);
    slot.bindValue(QStringLiteral(":positionTo1"), to);
    slot.bindValue(QStringLiteral(":positionTo2"), to);
    slot.bindValue(QStringLiteral(":idFolder"), idFolder);
    return slot.exec();
}

// Pages by the position of the start song instead of an offset, so songs removed from earlier
// pages do not make the next page skip any.
bool DatabaseEngine::fetchSongs(const FolderPtr& folder, const SongPtr& start, int count, SongsVector& out)
{
    if (!folder)
        return false;
    if (!m_fetchSongs.isPrepared()) {
        QString sql = QStringLiteral("select Songs.idSong, Songs.timestamp, ");
        for (int field = 0; field < SongsTable::tagFieldCount; ++field)
            sql += QStringLiteral("Songs.") + SongsTable::columnName(field) + QStringLiteral(", ");
        // Start id 0 switches the lower bound off. If the start song is no longer in the folder,
        // the inner select gives NULL, the comparison holds for no row, and the call succeeds
        // without adding songs.
        sql += QStringLiteral(
            "Songs.path, Relations.provider  from Relations inner join Folders on Relations.idFolder = "
            "Folders.idFolder inner join Songs on Relations.idSong = Songs.idSong where "
            "Relations.idFolder=:idFolder1 and (:idStartSong1 = 0 or Relations.position > (select position from "
            "Relations where idSong = :idStartSong2 and idFolder = :idFolder2)) order by position limit :count ");
        if (!m_fetchSongs.prepare(connection(), sql))
            return false;
    }
    const qint64 startId = start ? start->id() : 0;
    m_fetchSongs.bindValue(QStringLiteral(":idStartSong1"), startId);
    m_fetchSongs.bindValue(QStringLiteral(":idStartSong2"), startId);
    m_fetchSongs.bindValue(QStringLiteral(":idFolder1"), folder->id());
    m_fetchSongs.bindValue(QStringLiteral(":idFolder2"), folder->id());
    m_fetchSongs.bindValue(QStringLiteral(":count"), count);
    if (!m_fetchSongs.exec())
        return false;
    while (m_fetchSongs.next())
        out.append(m_fetchSongs.currentSong());
    m_fetchSongs.finish();
    return true;
}

bool DatabaseEngine::fetchAllSongs(const FolderPtr& folder, SongsVector& out)
{
    // The largest int serves as "no limit".
    return fetchSongs(folder, SongPtr(), 2147483647, out);
}

// The caller owns the table and must drop it; on each failure after its creation it is dropped
// here.
QString DatabaseEngine::createIdTable(const QList<qint64>& ids)
{
    // The table name cannot be a bound value, so it is put into the SQL text; it consists of a
    // fixed word and a number only.
    const QString name = QStringLiteral("TempIds%1").arg(++s_idTableSerial);
    {
        QueryWrapper create;
        if (!create.prepare(connection(), QStringLiteral("create temp table %1(data int)").arg(name)) ||
            !create.exec())
            return QString();
    }
    QueryWrapper insert;
    // Can only be prepared now, because SQLite looks the table up while preparing.
    if (!insert.prepare(connection(), QStringLiteral("insert into %1 values(:item)").arg(name))) {
        dropIdTable(name);
        return QString();
    }
    for (const qint64 id : ids) {
        insert.bindValue(QStringLiteral(":item"), id);
        if (!insert.exec()) {
            // Ends the failed insert, which is still alive here, so that it does not hold the
            // table while it is dropped.
            insert.finish();
            dropIdTable(name);
            return QString();
        }
    }
    return name;
}

void DatabaseEngine::dropIdTable(const QString& name)
{
    QueryWrapper drop;
    // The temp. prefix limits the drop to temporary tables, so a table of the library file cannot
    // be hit.
    if (drop.prepare(connection(), QStringLiteral("drop table temp.%1").arg(name)))
        drop.exec();
}
