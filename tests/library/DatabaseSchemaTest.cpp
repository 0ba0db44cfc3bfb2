// Opening the library file: new files, re-opened files, files of earlier and
// later versions, and two controllers on one file.
#include "LibraryTestSupport.h"
#include "tests/support/LogCapture.h"
#include "state/UserMessages.h"
#include "tests/support/DropPrivileges.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FullFilesystem.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Runs statements on a connection of the test's own.
bool writeRaw(const QString& file, const QStringList& statements)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        db.setDatabaseName(file);
        ok = db.open();
        for (const QString& sql : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(sql)) {
                ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    return ok;
}

// The statements an unversioned library file was written with.
const QStringList kUnversionedSchema = {
    "PRAGMA synchronous=OFF",
    "PRAGMA foreign_keys = ON",
    "CREATE TABLE IF NOT EXISTS Folders (idFolder INTEGER PRIMARY KEY, path VARCHAR, idParent INTEGER)",
    "CREATE UNIQUE INDEX IF NOT EXISTS FolderPathIndex ON Folders (path)",
    "CREATE TABLE IF NOT EXISTS Songs (idSong INTEGER PRIMARY KEY, path VARCHAR UNIQUE, timestamp DATETIME , title "
    "VARCHAR, artist VARCHAR, album VARCHAR, year VARCHAR, track VARCHAR, genre VARCHAR, custom1 VARCHAR, custom2 "
    "VARCHAR, custom3 VARCHAR, type VARCHAR, label VARCHAR, length VARCHAR, bitrate VARCHAR, key VARCHAR, bpm "
    "VARCHAR)",
    "CREATE INDEX IF NOT EXISTS SongsPathIndex ON Songs (path)",
    "CREATE INDEX IF NOT EXISTS SongsIdIndex ON Songs (idSong)",
    "CREATE TABLE IF NOT EXISTS Relations (idFolder INTEGER, idSong INTEGER, position INTEGER, provider "
    "VARCHAR,FOREIGN KEY (idSong) REFERENCES Songs (idSong), FOREIGN KEY (idFolder) REFERENCES Folders (idFolder), "
    "UNIQUE (idFolder, idSong))",
    "CREATE UNIQUE INDEX IF NOT EXISTS RelationsUnique ON Relations (idFolder, idSong)",
    "CREATE INDEX IF NOT EXISTS RelationsSong ON Relations (idSong, provider)",
};

// Opens the library in folder over a damaged file that holds damaged: the
// file is moved aside with those bytes, the user is told once (naming the
// file and where it went), and a fresh, empty library takes its place.
void expectSetAsideForAFreshLibrary(const QString& folder, const QByteArray& damaged)
{
    const QString file = QDir(folder).filePath("Zorlet.db");
    vyr::takeUserMessages();
    DatabaseController library;
    ASSERT_TRUE(library.open(folder));
    const QString copy = file + ".damaged-" + QDate::currentDate().toString(Qt::ISODate);
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the file was not set aside";
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_TRUE(testsupport::readBytes(file).startsWith("SQLite format 3")) << "no fresh library in its place";
    auto e = library.createEngine();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->libraryInfo().songs, 0);
    EXPECT_TRUE(e->insertSong(makeSong("a.mp3")));
    EXPECT_TRUE(e->commit());
    e.reset();
    const QStringList told = vyr::takeUserMessages();
    ASSERT_EQ(told.size(), 1);
    // Moved, not copied: the message says where the file went.
    EXPECT_EQ(told[0], QStringLiteral("Your library %1 cannot be read: it is damaged. It is set aside as %2, and the "
                                      "library starts empty.")
                           .arg(file, copy));
}

} // namespace

TEST_F(LibraryTest, NewFileHasTablesIndexesAndCurrentVersion)
{
    const QString file = QDir(dir.path()).filePath("Zorlet.db");
    EXPECT_EQ(library.fileName(), file);
    EXPECT_TRUE(library.isOpen());
    for (const char* name : {"Folders", "Songs", "Relations", "FolderPathIndex", "SongsPathIndex", "SongsIdIndex",
                             "RelationsUnique", "RelationsSong", "RelationsPosition"})
        EXPECT_EQ(rawValue(file, QStringLiteral("select count(*) from sqlite_master where name = '%1'").arg(name))
                      .toInt(),
                  1)
            << name;
    auto e = engine();
    const DatabaseEngine::LibraryInfo info = e->libraryInfo();
    EXPECT_EQ(info.version, DatabaseController::schemaVersion);
    EXPECT_EQ(info.songs, 0);
    EXPECT_EQ(info.integrity, "ok");
}

TEST_F(LibraryTest, ConnectionUsesWriteAheadLogAndForeignKeys)
{
    auto e = engine();
    // A relation to a song without a row is refused by the foreign key.
    EXPECT_TRUE(e->insertFolder("/Crates/A", 0));
    LogCapture log;
    EXPECT_FALSE(library.execute("insert into Relations (idFolder, idSong, position, provider) values (1, 99, 1, "
                                 "'/Crates/')",
                                 "raw insert"));
    e.reset();
    EXPECT_EQ(rawValue(library.fileName(), "PRAGMA journal_mode").toString(), "wal");
}

TEST_F(LibraryTest, ReopenKeepsEveryRow)
{
    store({"a.mp3", "b.mp3"});
    addFolder("/Crates/House");
    DatabaseController again;
    ASSERT_TRUE(again.open(dir.path()));
    auto e = again.createEngine();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->libraryInfo().songs, 2);
    EXPECT_TRUE(e->folderByPath("/Crates/House"));
}

TEST(LibraryOpenTest, MissingFolderFailsWithoutMessage)
{
    QTemporaryDir dir;
    DatabaseController library;
    LogCapture log;
    EXPECT_FALSE(library.open(dir.filePath("no/such/folder")));
    EXPECT_EQ(log.count("error"), 0);
    EXPECT_FALSE(library.isOpen());
    // Engines still come, and every statement fails with a logged reason.
    auto e = library.createEngine();
    ASSERT_TRUE(e);
    EXPECT_EQ(log.count("Can't start transaction"), 1);
    EXPECT_FALSE(e->insertSong(makeSong("a.mp3")));
    EXPECT_EQ(e->songId("a.mp3"), -1);
    EXPECT_FALSE(e->commit());
}

TEST(LibraryOpenTest, UnversionedFileUpgradesKeepingRows)
{
    registerLibraryMetaTypes();
    QTemporaryDir dir;
    const QString file = dir.filePath("Zorlet.db");
    QStringList statements = kUnversionedSchema;
    statements << "insert into Songs (path, timestamp, title, artist) values ('/m/a.mp3', datetime('now'), 'A', "
                  "'X')"
               << "insert into Folders (path, idParent) values ('/Crates/House', 0)"
               << "insert into Relations (idFolder, idSong, position, provider) values (1, 1, 3, '/Crates/')";
    ASSERT_TRUE(writeRaw(file, statements));
    ASSERT_EQ(rawValue(file, "PRAGMA user_version").toInt(), 0);

    DatabaseController library;
    ASSERT_TRUE(library.open(dir.path()));
    auto e = library.createEngine();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->libraryInfo().version, 1);
    const FolderPtr house = e->folderByPath("/Crates/House");
    ASSERT_TRUE(house);
    SongsVector songs;
    ASSERT_TRUE(e->fetchAllSongs(house, songs));
    ASSERT_EQ(songs.size(), 1);
    EXPECT_EQ(songs[0]->fullPath(), "/Crates//m/a.mp3");
    EXPECT_EQ(songs[0]->title(), "A");
    EXPECT_EQ(e->positionOf(house->id(), songs[0]->id()), 3);
    e.reset();
    EXPECT_EQ(rawValue(file, "select count(*) from sqlite_master where name = 'RelationsPosition'").toInt(), 1);
}

TEST(LibraryOpenTest, NewerFileIsRefusedAndLeftByteIdentical)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Zorlet.db");
    QStringList statements = kUnversionedSchema;
    statements << "insert into Songs (path, title) values ('a.mp3', 'A')" << "PRAGMA user_version = 99";
    ASSERT_TRUE(writeRaw(file, statements));
    const QByteArray before = fileDigest(file);
    ASSERT_FALSE(before.isEmpty());

    DatabaseController library;
    LogCapture log;
    EXPECT_FALSE(library.open(dir.path()));
    EXPECT_EQ(log.count("has version 99"), 1);
    EXPECT_FALSE(library.isOpen());
    EXPECT_FALSE(library.createEngine()->insertSong(makeSong("b.mp3")));
    EXPECT_EQ(fileDigest(file), before);
    EXPECT_FALSE(QFile::exists(file + "-wal"));
}

TEST(LibraryOpenTest, FileThatIsNoDatabaseIsSetAsideAndAFreshLibraryOpens)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Zorlet.db");
    const QByteArray garbage(4096, 'x');
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    LogCapture log;
    expectSetAsideForAFreshLibrary(dir.path(), garbage);
    EXPECT_EQ(log.count("Can't start transaction"), 0);
}

// A file whose first page (the header the version is read from) is sound
// while the pages behind it are not: as with a file that is no database,
// it is set aside, the user is told, and a fresh library takes its place,
// instead of an empty library that fails at every statement.
TEST(LibraryOpenTest, FileWithDamagedPagesBehindASoundFirstPageIsSetAsideAndAFreshLibraryOpens)
{
    registerLibraryMetaTypes();
    QTemporaryDir dir;
    const QString file = dir.filePath("Zorlet.db");
    {
        DatabaseController library;
        ASSERT_TRUE(library.open(dir.path()));
        SongsVector songs;
        for (int i = 0; i < 400; ++i)
            songs << makeSong(QStringLiteral("/music/%1.mp3").arg(i), QStringLiteral("Title %1").arg(i).repeated(8));
        auto e = library.createEngine();
        ASSERT_TRUE(e);
        e->insertSongs(songs);
        ASSERT_TRUE(e->commit());
    }
    QByteArray damaged;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        damaged = f.readAll();
        const int pageSize = 4096;
        ASSERT_GT(damaged.size(), 8 * pageSize);
        // Every page after the first: a header that no b-tree page has.
        for (int at = pageSize; at < damaged.size(); at += pageSize)
            damaged.replace(at, 16, QByteArray(16, '\x7f'));
        ASSERT_TRUE(f.seek(0));
        ASSERT_EQ(f.write(damaged), damaged.size());
    }
    ASSERT_FALSE(QFile::exists(file + "-wal"));
    LogCapture log;
    expectSetAsideForAFreshLibrary(dir.path(), damaged);
    EXPECT_EQ(log.count("malformed"), 0);
}

TEST(LibraryOpenTest, FileThatIsNoDatabaseAndCannotBeMovedIsLeftAsItIs)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Zorlet.db");
    const QByteArray garbage(4096, 'x');
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    vyr::takeUserMessages();
    const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
        DatabaseController library;
        std::string out;
        if (library.open(dir.path()))
            out += "opened; ";
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != garbage)
            out += "the file changed; ";
        const QStringList told = vyr::takeUserMessages();
        const QString expected = QStringLiteral("Your library %1 cannot be read, and it could not be set aside. The "
                                                "library stays empty in this run; the file is left as it is.")
                                     .arg(file);
        if (told != QStringList{expected})
            out += "told: " + told.join('|').toStdString();
        return out;
    });
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(failed, "");
}

// A library left by a crash holds most of its songs in its write-ahead log,
// which only the file's name ties to it. While another program (the library
// tool) still reads it, closing the program's own connection does not merge
// the log into the file. Set aside as damaged, the log goes along under the
// new name, so the kept file still shows every song; the fresh library
// starts empty, with no old log beside it.
TEST(LibraryOpenTest, DamagedLibraryIsSetAsideWithItsLogAndTheKeptFileShowsEverySong)
{
    registerLibraryMetaTypes();
    QTemporaryDir live;
    QTemporaryDir crashed;
    const QString file = crashed.filePath("Zorlet.db");
    qint64 foldersPage = 0;
    {
        DatabaseController library;
        ASSERT_TRUE(library.open(live.path()));
        const auto store = [&](int from, int to) {
            SongsVector songs;
            for (int i = from; i < to; ++i)
                songs << makeSong(QStringLiteral("/music/%1.mp3").arg(i), QStringLiteral("Title %1").arg(i));
            auto e = library.createEngine();
            ASSERT_TRUE(e);
            e->insertSongs(songs);
            if (from == 0) {
                EXPECT_TRUE(e->insertFolder("/Crates/House", 0));
            }
            ASSERT_TRUE(e->commit());
        };
        store(0, 40);
        ASSERT_TRUE(library.execute("PRAGMA wal_checkpoint(TRUNCATE)", "Checkpoint"));
        for (int from = 40; from < 400; from += 40)
            store(from, from + 40);
        // The files as a crash leaves them: most songs only in the log.
        for (const char* suffix : {"", "-wal", "-shm"})
            ASSERT_TRUE(QFile::copy(live.filePath("Zorlet.db") + suffix, file + suffix)) << suffix;
        foldersPage = rawValue(live.filePath("Zorlet.db"), "select rootpage from sqlite_master where name = 'Folders'")
                          .toLongLong();
    }
    ASSERT_GT(foldersPage, 1);
    ASSERT_GT(QFileInfo(file + "-wal").size(), QFileInfo(file).size()) << "the songs are not in the log";
    {
        // The folders' page, which the log does not hold, gets a header no
        // b-tree page has.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((foldersPage - 1) * 4096));
        ASSERT_EQ(f.write(QByteArray(16, '\x7f')), 16);
    }
    const QByteArray log = testsupport::readBytes(file + "-wal");
    const QString aside = file + ".damaged-" + QDate::currentDate().toString(Qt::ISODate);
    {
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tool"));
        reader.setDatabaseName(file);
        ASSERT_TRUE(reader.open());
        {
            QSqlQuery songs(reader);
            ASSERT_TRUE(songs.exec("select count(*) from Songs") && songs.next());
            ASSERT_EQ(songs.value(0).toInt(), 400);
        }
        {
            vyr::takeUserMessages();
            DatabaseController library;
            ASSERT_TRUE(library.open(crashed.path()));
            EXPECT_EQ(vyr::takeUserMessages().size(), 1);
            EXPECT_EQ(testsupport::readBytes(aside + "-wal"), log);
            EXPECT_TRUE(QFile::exists(aside + "-shm"));
            auto e = library.createEngine();
            ASSERT_TRUE(e);
            const DatabaseEngine::LibraryInfo info = e->libraryInfo();
            EXPECT_EQ(info.songs, 0);
            EXPECT_EQ(info.integrity, "ok");
            EXPECT_TRUE(e->insertSong(makeSong("a.mp3")));
            EXPECT_TRUE(e->commit());
            EXPECT_NE(testsupport::readBytes(file + "-wal"), log);
        }
        EXPECT_FALSE(QFile::exists(file + "-wal")) << "a log is left beside the fresh library";
        // The kept file with its log, read apart from the tool's connection.
        QTemporaryDir reading;
        for (const char* suffix : {"", "-wal"})
            EXPECT_TRUE(QFile::copy(aside + suffix, reading.filePath("kept.db") + suffix)) << suffix;
        EXPECT_EQ(rawValue(reading.filePath("kept.db"), "select count(*) from Songs").toInt(), 400);
        reader.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tool"));
}

TEST_F(LibraryTest, SecondControllerSeesTheFirstsCommits)
{
    DatabaseController second;
    ASSERT_TRUE(second.open(dir.path()));
    store({"a.mp3"});
    {
        auto e = second.createEngine();
        ASSERT_TRUE(e);
        const SongPtr found = e->findSong("/Crates/", "a.mp3");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->title(), "Title a.mp3");
        EXPECT_TRUE(e->insertSong(makeSong("b.mp3", "B")));
        EXPECT_TRUE(e->commit());
    }
    auto e = engine();
    EXPECT_GT(e->songId("b.mp3"), 0);
}

// A library the program may not write (a read-only home) cannot even be
// read, since the write-ahead log needs files beside it; one it may not read
// (its rights, another user's file) is no damaged file. Either way the user
// is told once what keeps the library from being used, and the file stays
// as it was, rights included.
TEST(LibraryOpenTest, LibraryItMayNotUseIsToldOnceWithWhyAndLeftAsItIs)
{
    registerLibraryMetaTypes();
    struct Case
    {
        const char* name;
        QFileDevice::Permissions file;
        bool folderReadOnly;
        QString told;        // the message holds this, with the path below
        bool toldByFile;     // the message names the file, not only the folder
        const char* notTold; // and not this
    };
    const QFileDevice::Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const Case cases[] = {
        {"read-only folder", readWrite, true, "the folder cannot be written to", false, "may not open"},
        {"read-only folder and file", QFileDevice::ReadOwner, true, "the folder cannot be written to", false,
         "may not open"},
        {"file it may not read", {}, false,
         "cannot be read: the program may not open it. The library stays empty in this run and keeps nothing you "
         "add to it; the file is left as it is.",
         true, "cannot be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath("Zorlet.db");
        {
            DatabaseController library;
            ASSERT_TRUE(library.open(dir.path()));
            auto e = library.createEngine();
            ASSERT_TRUE(e);
            EXPECT_TRUE(e->insertSong(makeSong("a.mp3")));
            ASSERT_TRUE(e->commit());
        }
        const QByteArray before = fileDigest(file);
        QFile::setPermissions(file, c.file);
        if (c.folderReadOnly)
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        vyr::takeUserMessages();
        const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
            std::string out;
            DatabaseController library;
            LogCapture log;
            if (library.open(dir.path()))
                out += "opened; ";
            const QStringList told = vyr::takeUserMessages();
            if (told.size() != 1 || !told[0].contains(c.toldByFile ? file : dir.path()) || !told[0].contains(c.told)
                || told[0].contains(c.notTold))
                out += "told: " + told.join('|').toStdString() + "; ";
            if (log.count("still in use") != 0)
                out += "closed a connection in use; ";
            return out;
        });
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(failed, "");
        EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner), c.file);
        QFile::setPermissions(file, readWrite);
        EXPECT_EQ(fileDigest(file), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).join(' '), "Zorlet.db") << "set aside, or a log beside it";
    }
}

// A full disk leaves no room for the files the write-ahead log needs: the
// user is told once which folder and that the disk is full.
TEST(LibraryOpenTest, LibraryOnAFullDiskIsToldOnceWithTheFolderAndWhy)
{
    registerLibraryMetaTypes();
    QTemporaryDir dir;
    // Without a mount of its own the case meets a file size limit instead.
    const std::string failed = testsupport::runOnFullFilesystem(
        dir.path().toStdString(),
        [&] {
            DatabaseController library;
            library.open(dir.path());
            auto e = library.createEngine();
            if (e && e->insertSong(makeSong("a.mp3")))
                e->commit();
        },
        [&]() -> std::string {
            const QString reason = testsupport::fullDiskError() == std::strerror(ENOSPC)
                                       ? QStringLiteral("the disk is full")
                                       : QStringLiteral("disk I/O error");
            std::string out;
            vyr::takeUserMessages();
            DatabaseController library;
            LogCapture log;
            if (library.open(dir.path()))
                out += "opened; ";
            const QStringList told = vyr::takeUserMessages();
            if (told.size() != 1 || !told[0].contains(dir.path()) || !told[0].contains(reason))
                out += "told: " + told.join('|').toStdString() + "; ";
            return out;
        });
    EXPECT_EQ(failed, "");
}
