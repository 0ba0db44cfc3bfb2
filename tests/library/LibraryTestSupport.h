#pragma once
// A library database in a temporary folder, and songs to put in it.

#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/LibraryMetaTypes.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

inline SongPtr makeSong(const QString& path, const QString& title = QString(), const QString& artist = QString(),
                        const QString& prefix = QStringLiteral("/Crates/"))
{
    SongPtr song(new Song(prefix, path));
    song->setTitle(title);
    song->setArtist(artist);
    return song;
}

inline SongsVector makeSongs(const QStringList& paths, const QString& prefix = QStringLiteral("/Crates/"))
{
    SongsVector songs;
    for (const QString& path : paths)
        songs << makeSong(path, QStringLiteral("T"), QStringLiteral("A"), prefix);
    return songs;
}

// One raw statement on a connection of the test's own, outside the library.
inline QVariant rawValue(const QString& file, const QString& sql)
{
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw-test"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                result = query.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw-test"));
    return result;
}

// Runs body without root's right to read and write anywhere: in a forked
// child as "nobody" when running as root, else right here. True when body
// was true.
inline bool withoutPrivileges(const std::function<bool()>& body)
{
    if (geteuid() != 0)
        return body();
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        return false;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(3);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerLibraryMetaTypes();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(library.open(dir.path()));
    }

    QSharedPointer<DatabaseEngine> engine()
    {
        QSharedPointer<DatabaseEngine> e = library.createEngine();
        EXPECT_TRUE(e);
        return e;
    }

    // Stores the songs and returns them with their row ids.
    SongsVector store(const QStringList& paths)
    {
        SongsVector songs;
        for (const QString& path : paths)
            songs << makeSong(path, "Title " + path, "Artist " + path);
        auto e = engine();
        e->insertSongs(songs);
        for (const SongPtr& song : songs)
            song->setId(e->songId(song->path()));
        EXPECT_TRUE(e->commit());
        return songs;
    }

    FolderPtr addFolder(const QString& path, qint64 parent = 0)
    {
        auto e = engine();
        EXPECT_TRUE(e->insertFolder(path, parent));
        FolderPtr folder = e->folderByPath(path);
        EXPECT_TRUE(e->commit());
        return folder;
    }

    // Positions of the folder's songs by path, in order.
    QStringList order(const FolderPtr& folder)
    {
        SongsVector songs;
        auto e = engine();
        EXPECT_TRUE(e->fetchAllSongs(folder, songs));
        QStringList paths;
        for (const SongPtr& song : songs)
            paths << QStringLiteral("%1@%2").arg(song->path()).arg(e->positionOf(folder->id(), song->id()));
        return paths;
    }

    // The folder's stored songs, in order.
    SongsVector songsOf(const FolderPtr& folder)
    {
        SongsVector songs;
        EXPECT_TRUE(engine()->fetchAllSongs(folder, songs));
        return songs;
    }

    QStringList songPaths(const FolderPtr& folder)
    {
        QStringList paths;
        for (const SongPtr& song : songsOf(folder))
            paths << song->path();
        return paths;
    }

    // The folder's stored song with that path, or null.
    SongPtr songIn(const FolderPtr& folder, const QString& path)
    {
        for (const SongPtr& song : songsOf(folder))
            if (song->path() == path)
                return song;
        return SongPtr();
    }

    FolderPtr folderAt(const QString& path) { return engine()->folderByPath(path); }
    qint64 storedSongs() { return engine()->libraryInfo().songs; }
    qint64 storedFolders() { return engine()->libraryInfo().folders; }

    QTemporaryDir dir;
    DatabaseController library;
};
