#include "library/DatabaseController.h"

#include "library/DatabaseEngine.h"
#include "library/LikeAny.h"
#include "media/SongsTable.h"
#include "state/DamagedFile.h"
#include "state/UserMessages.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

const QString databaseFileName = QStringLiteral("Zorlet.db");

namespace {

// Lets the tool and the application wait for each other's writes instead of
// failing at once.
const char* const kConnectOptions = "QSQLITE_BUSY_TIMEOUT=5000";

std::atomic<int> s_connectionSerial{0};

// The driver's text of the last statement that failed on this thread while
// a library was being opened: the reason the user is told.
thread_local QString t_lastFailure;

bool run(const QSqlDatabase& connection, const QString& statement, const QString& label)
{
    QSqlQuery query(connection);
    if (query.exec(statement))
        return true;
    t_lastFailure = query.lastError().databaseText();
    qCritical().noquote() << label << "error: " + query.lastError().text();
    return false;
}

// SQLite's codes for a file that is damaged or no database at all.
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;

// The file's PRAGMA user_version; -1 when it cannot be read (not a database),
// with SQLite's error code in error.
int readVersion(const QSqlDatabase& connection, int* error = nullptr)
{
    QSqlQuery query(connection);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        if (error)
            *error = query.lastError().nativeErrorCode().toInt();
        t_lastFailure = query.lastError().databaseText();
        qCritical().noquote() << "DatabaseController. Can't read the version of" << connection.databaseName()
                              << "error: " + query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

// SQLite's quick check of every page the file's tables and indexes use:
// empty for a sound file, else what is wrong (error is then SQLite's code
// when the check could not run at all). The header alone, which the version
// is read from, can be sound in front of damaged pages.
QString damageOf(const QSqlDatabase& connection, int* error)
{
    QSqlQuery check(connection);
    if (!check.exec(QStringLiteral("PRAGMA quick_check(5)"))) {
        *error = check.lastError().nativeErrorCode().toInt();
        return check.lastError().databaseText();
    }
    QStringList problems;
    while (check.next())
        problems << check.value(0).toString();
    if (check.lastError().isValid()) {
        *error = check.lastError().nativeErrorCode().toInt();
        return check.lastError().databaseText();
    }
    return problems == QStringList(QStringLiteral("ok")) ? QString() : problems.join(QStringLiteral("; "));
}

// Tells that the library file was set aside as aside: once, the mark beside
// aside stays until the message is taken to be shown.
void tellSetAside(const QString& file, const QString& aside)
{
    vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                     "Your library %1 cannot be read: it is damaged. It is set "
                                                     "aside as %2, and the library starts empty.")
                             .arg(file, aside),
                         [aside] { vyr::markDamagedFileTold(aside); });
}

// Moves a damaged library out of the way with its write-ahead log, so that a
// fresh one can take its place and the log never meets the fresh file; false
// (and the file left) when it cannot be moved.
bool setAsideDamagedLibrary(const QString& file, const QString& reason)
{
    const QString aside = vyr::setAsideDamagedFile(file, QStringLiteral("The library"), reason,
                                                   {QStringLiteral("-wal"), QStringLiteral("-shm")});
    if (aside.isEmpty()) {
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "Your library %1 cannot be read, and it could not be set "
                                                         "aside. The library stays empty in this run; the file is "
                                                         "left as it is.")
                                 .arg(file));
        return false;
    }
    // A log that could not go along must not be replayed into the fresh file.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(file + suffix);
    tellSetAside(file, aside);
    return true;
}

// Why the library cannot write in folder: what keeps the folder or the file
// from being written says more than the driver's text ("disk I/O error" for
// a full disk). diskFull: the failure itself said that no room was left,
// which a disk that still has a few pages free does not show.
QString reasonOf(const QString& folder, const QString& file, const QString& failure, bool diskFull)
{
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray fileName = QFile::encodeName(file);
    struct statvfs space{};
    if (::access(folderName.constData(), W_OK) != 0)
        return QCoreApplication::translate("ZorletGUI", "the folder cannot be written to (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::access(fileName.constData(), F_OK) == 0 && ::access(fileName.constData(), W_OK) != 0)
        return QCoreApplication::translate("ZorletGUI", "the file cannot be written to (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (diskFull || (::statvfs(folderName.constData(), &space) == 0 && space.f_bavail == 0))
        return QCoreApplication::translate("ZorletGUI", "the disk is full");
    if (!failure.isEmpty())
        return failure;
    return QCoreApplication::translate("ZorletGUI", "the file cannot be opened");
}

// Tells the user that the library in folder cannot be used in this run (or,
// opened, cannot be changed), and why.
void tellUnusable(const QString& folder, const QString& file, const QString& driverText, bool opened = false)
{
    // Its rights (or another user's file) keep it shut: no damage, and no
    // write of this program's could have helped.
    if (!opened && vyr::isRefusedToRead(file)) {
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "Your library %1 cannot be read: the program may not open "
                                                         "it. The library stays empty in this run and keeps nothing "
                                                         "you add to it; the file is left as it is.")
                                 .arg(file));
        return;
    }
    const QString reason = reasonOf(folder, file, driverText, false);
    if (opened)
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "Your library in %1 cannot be changed: %2. What you change "
                                                         "in it in this run is not kept.")
                                 .arg(folder, reason));
    else
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "Your library in %1 cannot be opened: %2. The library stays "
                                                         "empty in this run and keeps nothing you add to it.")
                                 .arg(folder, reason));
}

QString songsTableStatement()
{
    QString sql = QStringLiteral(
        "CREATE TABLE IF NOT EXISTS Songs (idSong INTEGER PRIMARY KEY, path VARCHAR UNIQUE, timestamp DATETIME ");
    for (int i = 0; i < SongsTable::tagFieldCount; ++i)
        sql += QStringLiteral(", ") + SongsTable::nameOf(i) + QStringLiteral(" VARCHAR");
    return sql + QStringLiteral(")");
}

} // namespace

// The per-thread connections of one controller. A connection is used only
// by the thread that opened it; the table is shared, so it has a lock.
class DatabaseController::Connections : public std::enable_shared_from_this<Connections>
{
public:
    // The calling thread's connection; a new one when it has none and either
    // the controller is usable or force is set. created tells which.
    QSqlDatabase forThisThread(bool force, bool& created)
    {
        created = false;
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = m_byThread.find(std::this_thread::get_id());
        if (it != m_byThread.end())
            return it->second;
        if (!force && !m_usable)
            return QSqlDatabase();
        const QString name = QStringLiteral("VesklinLibrary-%1").arg(++s_connectionSerial);
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        connection.setDatabaseName(m_fileName);
        connection.setConnectOptions(QString::fromLatin1(kConnectOptions));
        connection.open();
        m_byThread.emplace(std::this_thread::get_id(), connection);
        threadExit().watch(shared_from_this());
        created = true;
        return connection;
    }

    void closeThisThread()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = m_byThread.find(std::this_thread::get_id());
        if (it == m_byThread.end())
            return;
        const QString name = it->second.connectionName();
        it->second.close();
        m_byThread.erase(it);
        QSqlDatabase::removeDatabase(name);
    }

    // With no engine alive, so no thread is using its connection.
    void closeAll()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& entry : m_byThread) {
            const QString name = entry.second.connectionName();
            entry.second.close();
            entry.second = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
        m_byThread.clear();
        m_usable = false;
    }

    void reset(const QString& fileName)
    {
        closeAll();
        std::lock_guard<std::mutex> hold(m_lock);
        m_fileName = fileName;
    }

    void setUsable(bool usable)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_usable = usable;
    }

    bool usable() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_usable;
    }

    QString fileName() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_fileName;
    }

private:
    // Closes a thread's connections when the thread ends.
    struct ThreadExit
    {
        std::vector<std::weak_ptr<Connections>> owners;

        void watch(const std::shared_ptr<Connections>& owner)
        {
            for (auto& w : owners)
                if (w.expired()) {
                    w = owner;
                    return;
                }
            owners.push_back(owner);
        }

        ~ThreadExit()
        {
            for (auto& w : owners)
                if (const auto owner = w.lock())
                    owner->closeThisThread();
        }
    };

    static ThreadExit& threadExit()
    {
        thread_local ThreadExit exit;
        return exit;
    }

    mutable std::mutex m_lock;
    QString m_fileName;
    bool m_usable = false;
    std::map<std::thread::id, QSqlDatabase> m_byThread;
};

DatabaseController::DatabaseController() : m_connections(std::make_shared<Connections>())
{
}

DatabaseController::~DatabaseController()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_connections->closeAll();
}

QString DatabaseController::fileName() const
{
    return m_connections->fileName();
}

bool DatabaseController::isOpen() const
{
    return m_connections->usable();
}

bool DatabaseController::open(const QString& folder)
{
    if (m_holder.load() == std::this_thread::get_id()) {
        qCritical() << "DatabaseController::open(). Refused while this thread holds a database engine.";
        return false;
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    const QString file = QDir(folder).filePath(databaseFileName);
    // What an earlier run set aside and ended before telling is told first.
    for (const vyr::UntoldDamagedFile& untold : vyr::untoldDamagedFiles(file)) {
        if (untold.setAside)
            tellSetAside(file, untold.file);
    }
    m_connections->reset(file);
    qDebug().noquote() << "DatabaseController. Open database: " + QStringLiteral("\"%1\"").arg(file);
    t_lastFailure.clear();
    for (std::atomic<bool>& told : m_toldCannotStore)
        told = false;
    std::atomic<bool>& toldLibrary = m_toldCannotStore[int(StoreTarget::Library)];

    bool created = false;
    QSqlDatabase connection = m_connections->forThisThread(true, created);
    // The library stays empty for this run: the user hears why, once. A
    // folder that does not exist was reported where it should have been made.
    const auto unusable = [&](const QString& driverText) {
        connection = QSqlDatabase();
        m_connections->closeAll();
        if (QFileInfo(folder).isDir() && !toldLibrary.exchange(true))
            tellUnusable(folder, file, driverText);
        return false;
    };
    if (!connection.isOpen())
        return unusable(connection.lastError().databaseText());
    // Read before anything is switched on: a newer file must stay exactly as it is.
    int error = 0;
    int version = readVersion(connection, &error);
    QString damage;
    if (version < 0 && (error == SqliteNotADatabase || error == SqliteCorrupt)) {
        damage = QStringLiteral("the file is damaged or is no database");
    } else if (version < 0) {
        return unusable(t_lastFailure);
    } else if (version <= schemaVersion) {
        damage = damageOf(connection, &error);
        if (!damage.isEmpty() && error != 0 && error != SqliteNotADatabase && error != SqliteCorrupt)
            return unusable(damage);
    }
    if (!damage.isEmpty()) {
        connection = QSqlDatabase();
        m_connections->closeAll();
        if (!setAsideDamagedLibrary(file, damage))
            return false;
        m_connections->reset(file);
        connection = m_connections->forThisThread(true, created);
        if (!connection.isOpen())
            return unusable(connection.lastError().databaseText());
        version = readVersion(connection);
        if (version < 0)
            return unusable(t_lastFailure);
    }
    if (version > schemaVersion) {
        qCritical().noquote() << QStringLiteral(
                                     "DatabaseController. %1 has version %2; this program knows versions up "
                                     "to %3 and leaves it untouched.")
                                     .arg(file)
                                     .arg(version)
                                     .arg(schemaVersion);
        connection = QSqlDatabase();
        m_connections->closeAll();
        return false;
    }
    m_connections->setUsable(true);
    // From here on a failed step leaves the connection open with what the
    // file holds, so engines still work on what they can.
    bool ready = configure(connection, true) && (version != 0 || createBaseSchema());
    for (int from = version; ready && from < schemaVersion; ++from)
        ready = upgradeFrom(from);
    if (!ready && !toldLibrary.exchange(true))
        tellUnusable(folder, file, t_lastFailure, true);
    return ready;
}

void DatabaseController::tellCannotStore(StoreTarget target, const QString& folder, const QString& file,
                                         const QString& failure, bool diskFull)
{
    // Every later write of the target fails the same way: one message says
    // it. A playlist file that cannot be written loses nothing of the
    // library, which is told apart when it fails as well.
    if (m_toldCannotStore[int(target)].exchange(true))
        return;
    const QString reason = reasonOf(folder, file, failure, diskFull);
    if (target == StoreTarget::PlaylistFile)
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "The playlist file %1 cannot be written: %2. Your library "
                                                         "keeps the playlist; the playlist files in %3 are not "
                                                         "updated while this lasts.")
                                 .arg(file, reason, folder));
    else
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "Your library cannot store what it is given in %1: %2. The "
                                                         "tracks you play and the songs and playlists you add are not "
                                                         "kept while this lasts.")
                                 .arg(folder, reason));
}

bool DatabaseController::configure(const QSqlDatabase& connection, bool log)
{
    // WAL lets readers (another thread, the command-line tool) go on while an
    // engine writes; NORMAL keeps committed work across a crash of the
    // program and loses at most the last commits on a power cut.
    QSqlQuery wal(connection);
    if (!wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !wal.next()) {
        t_lastFailure = wal.lastError().databaseText();
        qCritical().noquote() << "Turn on write-ahead log" << "error: " + wal.lastError().text();
        return false;
    }
    if (log && wal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        qWarning().noquote() << "DatabaseController. The file system keeps" << connection.databaseName()
                             << "in journal mode" << wal.value(0).toString();
    wal.finish();
    return run(connection, QStringLiteral("PRAGMA synchronous=NORMAL"), QStringLiteral("Set synchronous mode")) &&
           run(connection, QStringLiteral("PRAGMA case_sensitive_like=OFF"),
               QStringLiteral("Turn on case insensitive")) &&
           run(connection, QStringLiteral("PRAGMA foreign_keys = ON"), QStringLiteral("Turn on foreign keys")) &&
           addLikeAny(connection);
}

bool DatabaseController::execute(const QString& statement, const QString& label)
{
    return run(threadConnection(), statement, label);
}

bool DatabaseController::createBaseSchema()
{
    const QString steps[][2] = {
        {QStringLiteral("Create Folders Table"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS Folders (idFolder INTEGER PRIMARY KEY, path VARCHAR, idParent "
                        "INTEGER)")},
        {QStringLiteral("Create FolderPathIndex"),
         QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS FolderPathIndex ON Folders (path)")},
        {QStringLiteral("Create Songs Table"), songsTableStatement()},
        {QStringLiteral("Create index for Songs by path"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS SongsPathIndex ON Songs (path)")},
        {QStringLiteral("Create index for Songs by id"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS SongsIdIndex ON Songs (idSong)")},
        {QStringLiteral("Create Relations Table"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS Relations (idFolder INTEGER, idSong INTEGER, position INTEGER, "
                        "provider VARCHAR,FOREIGN KEY (idSong) REFERENCES Songs (idSong), FOREIGN KEY (idFolder) "
                        "REFERENCES Folders (idFolder), UNIQUE (idFolder, idSong))")},
        {QStringLiteral("Create index for Relations"),
         QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS RelationsUnique ON Relations (idFolder, idSong)")},
        {QStringLiteral("Create index for Relations"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS RelationsSong ON Relations (idSong, provider)")},
    };
    if (!execute(QStringLiteral("BEGIN"), QStringLiteral("Begin schema")))
        return false;
    for (const auto& step : steps)
        if (!execute(step[1], step[0])) {
            execute(QStringLiteral("ROLLBACK"), QStringLiteral("Roll back schema"));
            return false;
        }
    return execute(QStringLiteral("COMMIT"), QStringLiteral("Commit schema"));
}

bool DatabaseController::upgradeFrom(int version)
{
    // Each step is one transaction, so a failed upgrade leaves the file at
    // the last version it fully reached.
    QStringList statements;
    switch (version) {
    case 0:
        // Listing a folder in order and moving songs inside it filter by
        // folder and position.
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS RelationsPosition ON Relations (idFolder, position)");
        break;
    default:
        qCritical() << "DatabaseController. No upgrade from version" << version;
        return false;
    }
    statements << QStringLiteral("PRAGMA user_version = %1").arg(version + 1);
    const QString label = QStringLiteral("Upgrade to version %1").arg(version + 1);
    if (!execute(QStringLiteral("BEGIN"), label))
        return false;
    for (const QString& statement : statements)
        if (!execute(statement, label)) {
            execute(QStringLiteral("ROLLBACK"), label);
            return false;
        }
    return execute(QStringLiteral("COMMIT"), label);
}

QSqlDatabase DatabaseController::threadConnection()
{
    bool created = false;
    const QSqlDatabase connection = m_connections->forThisThread(false, created);
    if (created && connection.isOpen())
        configure(connection, false);
    return connection;
}

QSharedPointer<DatabaseEngine> DatabaseController::createEngine()
{
    if (m_holder.load() == std::this_thread::get_id()) {
        qCritical() << "Browser database. This thread already holds a database engine; a second one would wait "
                       "for itself and is refused.";
        return QSharedPointer<DatabaseEngine>();
    }
    return QSharedPointer<DatabaseEngine>(new DatabaseEngine(*this));
}

void DatabaseController::lockForEngine()
{
    m_mutex.lock();
    m_holder.store(std::this_thread::get_id());
}

void DatabaseController::unlockForEngine()
{
    m_holder.store(std::thread::id());
    m_mutex.unlock();
}

// ---------------------------------------------------------------------------
// Edits against tag readings

quint64 DatabaseController::openTagReading()
{
    std::lock_guard<std::mutex> hold(m_editsMutex);
    ++m_openTagReadings;
    return m_editCounter;
}

void DatabaseController::closeTagReading()
{
    std::lock_guard<std::mutex> hold(m_editsMutex);
    if (--m_openTagReadings == 0)
        m_editedAt.clear();
}

bool DatabaseController::watchingEdits()
{
    std::lock_guard<std::mutex> hold(m_editsMutex);
    return m_openTagReadings > 0;
}

void DatabaseController::noteSongEdited(const QString& path, bool bpmChanged)
{
    std::lock_guard<std::mutex> hold(m_editsMutex);
    if (m_openTagReadings == 0)
        return;
    EditMarks& marks = m_editedAt[path];
    marks.any = ++m_editCounter;
    if (bpmChanged)
        marks.bpm = marks.any;
}

DatabaseController::EditMarks DatabaseController::editMarks(const QString& path)
{
    std::lock_guard<std::mutex> hold(m_editsMutex);
    return m_editedAt.value(path);
}

TagReadingWindow::TagReadingWindow(DatabaseController& controller)
    : m_controller(controller), m_mark(controller.openTagReading())
{
}

TagReadingWindow::~TagReadingWindow()
{
    m_controller.closeTagReading();
}
