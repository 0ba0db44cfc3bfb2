#include "library/DatabaseEngine.h"

#include "library/DatabaseController.h"
#include "media/ProviderPrefix.h"
#include "media/SongsTable.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// A time as SQLite's datetime() stores it, "yyyy-MM-dd hh:mm:ss" in UTC.
// Read field by field: the format parser costs a time-zone lookup per call,
// which a listing of thousands of songs feels.
QDateTime storedTime(const QString& text)
{
    if (text.size() == 19 && text.at(10) == QLatin1Char(' ')) {
        const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
        const QTime time = QTime::fromString(text.mid(11), Qt::ISODate);
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    parsed.setTimeSpec(Qt::UTC);
    return parsed;
}

// SQLite's "constraint failed": a duplicate path or relation, or a foreign
// key. Such refusals are expected answers, not errors worth a log line.
constexpr int kSqliteConstraint = 19;

// The song fields (and columns) of the length, the one a deck's decoding
// stores, and of the tempo, the one an analysis stores.
constexpr int kLengthField = 11;
constexpr int kBpmField = 14;

bool isConstraintRefusal(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == kSqliteConstraint;
}

// Statement failures on this thread that were no constraint refusal. An
// engine never leaves its thread and a thread holds one engine at a time,
// so the count's growth during an engine's life is that engine's.
thread_local quint64 t_failures = 0;

// Of those, the ones that kept the file from taking what was written (no
// room, no rights, a failing disk), counted the same way; with the last
// one's text and whether it said that the disk is full.
thread_local quint64 t_storeFailures = 0;
thread_local QString t_storeFailure;
thread_local bool t_storeFailureFull = false;

// SQLite's primary result codes that say the file could not be written,
// rather than that the statement was wrong.
constexpr int kSqlitePerm = 3;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoError = 10;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteNoLfs = 22;

void noteStoreFailure(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok)
        return;
    switch (code) {
    case kSqlitePerm:
    case kSqliteReadOnly:
    case kSqliteIoError:
    case kSqliteCorrupt:
    case kSqliteFull:
    case kSqliteCantOpen:
    case kSqliteNoLfs:
        ++t_storeFailures;
        t_storeFailure = error.databaseText();
        t_storeFailureFull = code == kSqliteFull;
        break;
    default:
        break;
    }
}

// Empty texts are stored as '' rather than NULL, whether or not the QString
// was ever assigned.
QVariant textValue(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// A LIKE pattern that matches the word literally anywhere ('\' escapes).
QString containsPattern(const QString& word)
{
    QString escaped = word;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace

// ---------------------------------------------------------------------------
// Statement wrappers

DatabaseEngine::QueryWrapper::QueryWrapper() = default;

DatabaseEngine::QueryWrapper::~QueryWrapper() = default;

bool DatabaseEngine::QueryWrapper::prepare(const QSqlDatabase& connection, const QString& sql)
{
    query.reset(new QSqlQuery(connection));
    query->setForwardOnly(true);
    if (query->prepare(sql))
        return true;
    ++t_failures;
    noteStoreFailure(query->lastError());
    qCritical().noquote() << query->lastError().text();
    query.reset();
    return false;
}

bool DatabaseEngine::QueryWrapper::isPrepared() const
{
    return query != nullptr;
}

void DatabaseEngine::QueryWrapper::bindValue(const QString& placeholder, const QVariant& value)
{
    if (query)
        query->bindValue(placeholder, value);
}

bool DatabaseEngine::QueryWrapper::exec()
{
    if (!query)
        return false;
    if (query->exec())
        return true;
    if (!isConstraintRefusal(query->lastError())) {
        ++t_failures;
        noteStoreFailure(query->lastError());
        qCritical().noquote() << query->lastError().text();
    }
    return false;
}

bool DatabaseEngine::QueryWrapper::next()
{
    return query && query->next();
}

QSqlRecord DatabaseEngine::QueryWrapper::record() const
{
    return query ? query->record() : QSqlRecord();
}

QVariant DatabaseEngine::QueryWrapper::value(const QString& column) const
{
    return query ? query->value(column) : QVariant();
}

int DatabaseEngine::QueryWrapper::numRowsAffected() const
{
    return query ? query->numRowsAffected() : -1;
}

void DatabaseEngine::QueryWrapper::finish()
{
    if (query)
        query->finish();
}

bool DatabaseEngine::SongsQueryWrapper::exec()
{
    if (!QueryWrapper::exec())
        return false;
    if (columnsPending) {
        columnsPending = false;
        const QSqlRecord columns = query->record();
        pathColumn = columns.indexOf(QStringLiteral("path"));
        providerColumn = columns.indexOf(QStringLiteral("provider"));
        idColumn = columns.indexOf(QStringLiteral("idSong"));
        timestampColumn = columns.indexOf(QStringLiteral("timestamp"));
        tagColumns.clear();
        for (int field = 0; field < SongsTable::tagFieldCount; ++field)
            tagColumns.emplace_back(field, columns.indexOf(SongsTable::columnName(field)));
    }
    return true;
}

SongPtr DatabaseEngine::SongsQueryWrapper::currentSong() const
{
    const auto text = [this](int column) { return column >= 0 ? query->value(column).toString() : QString(); };
    SongPtr song(new Song(text(providerColumn), text(pathColumn)));
    if (idColumn >= 0)
        song->setId(query->value(idColumn).toLongLong());
    const QString stored = text(timestampColumn);
    if (!stored.isEmpty())
        song->setTimestamp(storedTime(stored).toLocalTime());
    for (const auto& tag : tagColumns)
        if (tag.second >= 0)
            SongsTable::songSetValue(*song, tag.first, query->value(tag.second).toString());
    song->setRead(!song->title().isEmpty() || !song->artist().isEmpty());
    return song;
}

// ---------------------------------------------------------------------------
// Engine and transaction

DatabaseEngine::Transaction::Transaction(DatabaseController& owner) : controller(owner)
{
    controller.lockForEngine();
    connection = controller.threadConnection();
    began = connection.transaction();
    if (!began)
        qCritical() << "Browser database. Can't start transaction.";
}

DatabaseEngine::Transaction::~Transaction()
{
    if (!committed && !connection.rollback())
        qCritical() << "Browser database. Can't rollback changed from database.";
    connection = QSqlDatabase();
    controller.unlockForEngine();
}

DatabaseEngine::DatabaseEngine(DatabaseController& controller)
    : m_transaction(controller), m_failuresBefore(t_failures), m_storeFailuresBefore(t_storeFailures)
{
}

DatabaseEngine::~DatabaseEngine()
{
    // Every unit of work ends here, whatever its caller did with the
    // failure: the user hears of a library that cannot store from one place.
    if (t_storeFailures != m_storeFailuresBefore) {
        const QString file = m_transaction.controller.fileName();
        m_transaction.controller.tellCannotStore(DatabaseController::StoreTarget::Library, QFileInfo(file).path(), file,
                                                 t_storeFailure, t_storeFailureFull);
    }
}

bool DatabaseEngine::commit()
{
    m_transaction.committed = true;
    // A statement of its own rather than QSqlDatabase::commit(), whose error
    // leaves out SQLite's code: a full disk mostly shows only here, when the
    // log takes the transaction's pages.
    QSqlQuery statement(m_transaction.connection);
    if (statement.exec(QStringLiteral("COMMIT")))
        return true;
    qCritical().noquote() << "Browser database. Can't commit changes to database."
                          << statement.lastError().databaseText();
    noteStoreFailure(statement.lastError());
    if (!m_transaction.connection.rollback())
        qCritical() << "Browser database. Can't rollback changed from database.";
    return false;
}

bool DatabaseEngine::hasFailed() const
{
    return !m_transaction.began || t_failures != m_failuresBefore;
}

QVariant DatabaseEngine::firstValue(QueryWrapper& slot, const QString& column)
{
    QVariant value;
    if (slot.exec() && slot.next())
        value = slot.value(column);
    slot.finish();
    return value;
}

bool DatabaseEngine::prepared(QueryWrapper& slot, const QString& sql)
{
    return slot.isPrepared() || slot.prepare(connection(), sql);
}

void DatabaseEngine::bindSongTags(QueryWrapper& wrapper, const Song& song)
{
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        wrapper.bindValue(QLatin1Char(':') + SongsTable::columnName(field),
                          textValue(SongsTable::songGetValue(song, field)));
}

// ---------------------------------------------------------------------------
// Songs

bool DatabaseEngine::insertSong(const SongPtr& song)
{
    if (!song)
        return false;
    if (!m_insertSong.isPrepared()) {
        QString columns, values;
        for (int field = 0; field < SongsTable::tagFieldCount; ++field) {
            const QString& name = SongsTable::columnName(field);
            columns += name + QStringLiteral(", ");
            values += QStringLiteral(":%1 as %2, ").arg(name, name);
        }
        const QString sql = QStringLiteral("insert into Songs (") + columns + QStringLiteral("path, timestamp) ") +
                            QStringLiteral("select ") + values +
                            QStringLiteral(":path as path, datetime('now') as timestamp");
        if (!m_insertSong.prepare(connection(), sql))
            return false;
    }
    bindSongTags(m_insertSong, *song);
    m_insertSong.bindValue(QStringLiteral(":path"), textValue(song->path()));
    return m_insertSong.exec();
}

void DatabaseEngine::insertSongs(const SongsVector& songs)
{
    for (const SongPtr& song : songs)
        insertSong(song);
}

bool DatabaseEngine::updateSong(const SongPtr& song)
{
    if (!song)
        return false;
    if (!m_updateSong.isPrepared()) {
        QStringList assignments;
        for (int field = 0; field < SongsTable::tagFieldCount; ++field) {
            const QString& name = SongsTable::columnName(field);
            assignments << name + QStringLiteral(" = :") + name;
        }
        const QString sql = QStringLiteral("update Songs set timestamp = datetime('now'), ") +
                            assignments.join(QStringLiteral(", ")) + QStringLiteral(" where path = :path");
        if (!m_updateSong.prepare(connection(), sql))
            return false;
    }
    bindSongTags(m_updateSong, *song);
    m_updateSong.bindValue(QStringLiteral(":path"), textValue(song->path()));
    return m_updateSong.exec();
}

void DatabaseEngine::updateSongs(const SongsVector& songs)
{
    for (const SongPtr& song : songs)
        updateSong(song);
}

void DatabaseEngine::updateEditedSongs(const SongsVector& songs)
{
    DatabaseController& controller = m_transaction.controller;
    // Noted before the rows change and under the engine's lock, so a reading
    // or an analysis that stores after this engine sees the note. Whether
    // the BPM changed is asked of the row only while someone listens; a
    // window opened meanwhile counts it as changed, so no typed tempo is lost.
    const bool watching = controller.watchingEdits();
    for (const SongPtr& song : songs) {
        if (!song)
            continue;
        bool bpmChanged = true;
        if (watching)
            if (const SongPtr stored = findSong(song->provider(), song->path()))
                bpmChanged = stored->bpm() != song->bpm();
        controller.noteSongEdited(song->path(), bpmChanged);
    }
    updateSongs(songs);
}

void DatabaseEngine::updateReadSongs(const SongsVector& songs, quint64 mark)
{
    for (const SongPtr& song : songs)
        if (song && m_transaction.controller.editMarks(song->path()).any <= mark)
            updateSong(song);
}

bool DatabaseEngine::updateAnalysedSong(const SongPtr& song, quint64 mark)
{
    if (!song)
        return false;
    const DatabaseController::EditMarks marks = m_transaction.controller.editMarks(song->path());
    bool tookEdit = false;
    bool storeBpm = true;
    if (marks.any > mark) {
        if (const SongPtr stored = findSong(song->provider(), song->path())) {
            const QString analysed = song->bpm();
            song->copyTags(*stored);
            storeBpm = marks.bpm <= mark;
            if (storeBpm)
                song->setBpm(analysed);
            tookEdit = true;
        }
    }
    QueryWrapper& slot = storeBpm ? m_storeAnalysedBpm : m_touchSong;
    const QString bpm = storeBpm ? QStringLiteral(", %1 = :bpm").arg(SongsTable::columnName(kBpmField)) : QString();
    if (!prepared(slot, QStringLiteral("update Songs set timestamp = datetime('now')") + bpm +
                            QStringLiteral(" where path = :path")))
        return tookEdit;
    if (storeBpm)
        slot.bindValue(QStringLiteral(":bpm"), textValue(song->bpm()));
    slot.bindValue(QStringLiteral(":path"), textValue(song->path()));
    slot.exec();
    return tookEdit;
}

bool DatabaseEngine::storeDecodedLength(const QString& path, const QString& length)
{
    QueryWrapper store;
    if (!store.prepare(connection(), QStringLiteral("update Songs set %1 = :length where path = :path")
                                         .arg(SongsTable::columnName(kLengthField))))
        return false;
    store.bindValue(QStringLiteral(":length"), textValue(length));
    store.bindValue(QStringLiteral(":path"), textValue(path));
    return store.exec();
}

SongPtr DatabaseEngine::findSong(const QString& prefix, const QString& path)
{
    if (!prepared(m_findSong, QStringLiteral("select *, :provider as provider from Songs where path = :path")))
        return SongPtr();
    m_findSong.bindValue(QStringLiteral(":path"), textValue(path));
    m_findSong.bindValue(QStringLiteral(":provider"), textValue(prefix));
    SongPtr found;
    if (m_findSong.exec() && m_findSong.next())
        found = m_findSong.currentSong();
    m_findSong.finish();
    return found;
}

void DatabaseEngine::syncSongs(const SongsVector& songs)
{
    for (const SongPtr& song : songs) {
        if (!song)
            continue;
        if (const SongPtr found = findSong(song->provider(), song->path())) {
            song->copyTags(*found);
            song->setRead(found->isRead());
        } else {
            insertSong(song);
        }
    }
}

qint64 DatabaseEngine::songId(const QString& path)
{
    if (!prepared(m_songId, QStringLiteral("select idSong from Songs where path = :path")))
        return -1;
    m_songId.bindValue(QStringLiteral(":path"), textValue(path));
    const QVariant id = firstValue(m_songId, QStringLiteral("idSong"));
    return id.isValid() ? id.toLongLong() : -1;
}

bool DatabaseEngine::setSongsTimestamp(const SongsVector& songs, bool toNull)
{
    QueryWrapper wrapper;
    const QString sql = QStringLiteral("update Songs set timestamp = %1 where path = :path")
                            .arg(toNull ? QStringLiteral("null") : QStringLiteral("datetime('now')"));
    if (!wrapper.prepare(connection(), sql))
        return false;
    for (const SongPtr& song : songs) {
        if (!song)
            continue;
        wrapper.bindValue(QStringLiteral(":path"), textValue(song->path()));
        if (!wrapper.exec())
            return false;
    }
    return true;
}

bool DatabaseEngine::cleanUpSongs()
{
    if (!prepared(m_cleanUpSongs, QStringLiteral("delete from Songs where idSong not in (select idSong from "
                                                 "Relations) and julianday('now') - julianday(timestamp) > 2")))
        return false;
    if (!m_cleanUpSongs.exec())
        return false;
    const int deleted = m_cleanUpSongs.numRowsAffected();
    if (deleted > 0)
        qWarning().noquote() << "DatabaseEngine::cleanUpSongs(). Affected" << deleted << "songs(s)";
    return true;
}

bool DatabaseEngine::searchSongs(const QStringList& words, int limit, SongsVector& out)
{
    QStringList patterns;
    for (const QString& word : words)
        if (!word.trimmed().isEmpty())
            patterns << containsPattern(word.trimmed());

    // A word matches inside one field: each field is tried on its own, so a
    // word never spans two of them (like_any, which the controller adds to
    // each connection, is a LIKE on each field in one call a row).
    QStringList columns;
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        columns << SongsTable::columnName(field);
    columns << QStringLiteral("path");
    const QString fields = columns.join(QStringLiteral(", "));
    QStringList conditions;
    for (int word = 0; word < patterns.size(); ++word)
        conditions << QStringLiteral("like_any(:w%1, %2)").arg(word).arg(fields);
    QString sql = QStringLiteral("select *, :provider as provider from Songs");
    if (!conditions.isEmpty())
        sql += QStringLiteral(" where ") + conditions.join(QStringLiteral(" and "));
    // In the order the songs joined the library: the scan can stop at the
    // limit instead of sorting every match.
    sql += QStringLiteral(" order by idSong limit :limit");

    SongsQueryWrapper wrapper;
    if (!wrapper.prepare(connection(), sql))
        return false;
    wrapper.bindValue(QStringLiteral(":provider"), QString::fromLatin1(dataProviderPrefix(2)));
    for (int word = 0; word < patterns.size(); ++word)
        wrapper.bindValue(QStringLiteral(":w%1").arg(word), patterns[word]);
    wrapper.bindValue(QStringLiteral(":limit"), limit < 0 ? -1 : limit);
    if (!wrapper.exec())
        return false;
    while (wrapper.next())
        out.append(wrapper.currentSong());
    return true;
}

DatabaseEngine::LibraryInfo DatabaseEngine::libraryInfo()
{
    LibraryInfo info;
    const auto single = [this](const QString& sql, QVariant& result) {
        QueryWrapper wrapper;
        if (!wrapper.prepare(connection(), sql) || !wrapper.exec() || !wrapper.next())
            return false;
        result = wrapper.record().value(0);
        return true;
    };
    QVariant value;
    if (single(QStringLiteral("PRAGMA user_version"), value))
        info.version = value.toInt();
    if (single(QStringLiteral("select count(*) from Songs"), value))
        info.songs = value.toLongLong();
    if (single(QStringLiteral("select count(*) from Folders"), value))
        info.folders = value.toLongLong();
    if (single(QStringLiteral("select count(*) from Relations"), value))
        info.relations = value.toLongLong();

    QueryWrapper check;
    if (check.prepare(connection(), QStringLiteral("PRAGMA integrity_check")) && check.exec()) {
        QStringList problems;
        while (check.next())
            problems << check.record().value(0).toString();
        info.integrity = problems.join(QLatin1Char('\n'));
    }
    return info;
}
