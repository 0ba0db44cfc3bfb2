// The playlist location: a flat list of playlists, this run's session
// playlist, and the M3U file beside each playlist, which follows the
// database and never overwrites another file.
#include "LibraryTestSupport.h"
#include "library/M3UPlaylist.h"
#include "library/PlayListProvider.h"
#include "tests/support/LogCapture.h"
#include "state/UserMessages.h"
#include "state/ZorletStateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <QDir>
#include <QFile>

#include <memory>

#include <sys/stat.h>

namespace {

// The provider observes these two properties for its folders, so a test can move them with
// setText() while the provider is in use.
const char* const kPlaylistPath = "/Engine/Locations/PlaylistPath";
const char* const kDeletedPath = "/Engine/Locations/DeletedPlaylistPath";

// A file that cannot be opened reads as a marker text, which tells it apart from an empty file. A
// comparison of contents therefore also fails when the file has gone.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE needs a function returning void. On failure it leaves this helper only, and the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The default length 3:45 is 3 * 60 + 45 = 225 seconds, the number expected after #EXTINF in the
// files below. With an empty artist the entry carries the title alone.
SongPtr played(const QString& path, const QString& title = "T", const QString& artist = "A",
               const QString& length = "3:45")
{
    SongPtr song = makeSong(path, title, artist, "/FileSystem/");
    song->setLength(length);
    return song;
}

class PlaylistLocationTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(files.isValid());
        ASSERT_TRUE(QDir(files.path()).mkpath("Playlists"));
        ASSERT_TRUE(QDir(files.path()).mkpath("Deleted"));
        // One path is given without a closing slash and the other with one. The provider returns
        // both with exactly one.
        setText(kPlaylistPath, files.path() + "/Playlists");
        setText(kDeletedPath, files.path() + "/Deleted/");
    }

    // Serves for changing a property as well as for making it: a second call with the same path
    // gives the observers the new text.
    void setText(const char* path, const QString& text)
    {
        vyr::ref_ptr<Property> property;
        map->createProperty(property, path, makeStringState(text.toUtf8()), true);
    }

    // The browser's instance: with a parent, observing the two folders.
    PlayListProvider* open(const QDate& day = QDate(2026, 12, 10))
    {
        auto* provider = new PlayListProvider(watch, map.get(), &library, &browser, [day] { return day; });
        provider->attachObservers(map.get());
        return provider;
    }

    // addSongs() works on the current folder, so the playlist is entered for the call and the
    // earlier folder restored afterwards. Adding the songs is also what writes the M3U file;
    // addFolder() alone writes none.
    FolderPtr playlistWith(PlayListProvider* provider, const QString& name, const SongsVector& songs)
    {
        const FolderPtr playlist = provider->addFolder("/PlayLists/" + name);
        const FolderPtr remembered = provider->currentFolder();
        provider->cd(playlist);
        provider->addSongs(songs);
        provider->cd(remembered);
        return playlist;
    }

    QString playlistFile(const QString& name) const { return files.path() + "/Playlists/" + name + ".M3U"; }
    QString deletedFile(const QString& name) const { return files.path() + "/Deleted/" + name + ".M3U"; }

    // Declared before the map, whose initialiser uses it: members are initialised in the order of
    // their declaration.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    QSharedPointer<PlaylistStateWatch> watch{new PlaylistStateWatch};
    QTemporaryDir files;
    // Declared last and so destroyed first, which deletes the providers while the watch, the map
    // and the temporary folder still exist.
    QObject browser; // owns the providers made by open()
};

} // namespace

TEST_F(PlaylistLocationTest, SessionPlaylistIsNamedAfterTheDayAndNumberedOnTheSameDay)
{
    PlayListProvider* first = open();
    ASSERT_TRUE(first->sessionPlaylist());
    // The name holds month, day and two-digit year: 10 December 2026 becomes 12-10-26.
    EXPECT_EQ(first->sessionPlaylist()->path(), "/PlayLists/Session Playlist 12-10-26");
    EXPECT_EQ(first->rootFolder()->name(), "Playlists");
    EXPECT_TRUE(first->rootFolder()->hasChildren());
    EXPECT_EQ(first->stateWatch(), watch.data());
    EXPECT_EQ(first->playlistStateWatch(), watch.data());

    PlayListProvider* second = open();
    ASSERT_TRUE(second->sessionPlaylist());
    // The day's plain name is taken by the first provider, so the second one gets a three-digit
    // number. The first playlist stays in the library.
    EXPECT_EQ(second->sessionPlaylist()->path(), "/PlayLists/Session Playlist 12-10-26 (001)");
    EXPECT_TRUE(folderAt("/PlayLists/Session Playlist 12-10-26"));
    EXPECT_EQ(open(QDate(2027, 1, 2))->sessionPlaylist()->path(), "/PlayLists/Session Playlist 01-02-27");

    // A provider without a parent object gets no session playlist. A clone shares the one of its
    // source, together with the folder path, so a copy used for background work recognises the
    // same session.
    PlayListProvider orphan(watch, map.get(), &library);
    EXPECT_FALSE(orphan.sessionPlaylist());
    std::unique_ptr<IDataProvider> copy(first->clone());
    auto* playlists = dynamic_cast<PlayListProvider*>(copy.get());
    ASSERT_TRUE(playlists);
    EXPECT_EQ(playlists->sessionPlaylist(), first->sessionPlaylist());
    EXPECT_EQ(playlists->playlistFolderPath(), files.path() + "/Playlists/");
    EXPECT_EQ(storedFolders(), 4); // the root and three session playlists
}

// The session playlist's file is the readable record of a session. When the
// library no longer knows that playlist (it was damaged and set aside, or
// the playlist was emptied and dropped at quit), the file is still there,
// and a new session of the same day takes the next name instead.
TEST_F(PlaylistLocationTest, ANewSessionNeverWritesOverAnEarlierSessionsFile)
{
    const QString earlierFile = playlistFile("Session Playlist 12-10-26");
    // The first pass loses the library's record through a damaged database file, the second by
    // emptying and removing the playlist in the fixture's own library. In both passes the M3U file
    // is what must keep the name taken.
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "library set aside as damaged" : "emptied session playlist dropped");
        QFile::remove(earlierFile);
        QTemporaryDir own; // the damaged library's folder
        auto ownLibrary = std::make_unique<DatabaseController>();
        if (damaged) {
            ASSERT_TRUE(ownLibrary->open(own.path()));
        }
        DatabaseController* used = damaged ? ownLibrary.get() : &library;
        {
            QObject earlierBrowser;
            PlayListProvider earlier(watch, map.get(), used, &earlierBrowser, [] { return QDate(2026, 12, 10); });
            earlier.attachObservers(map.get());
            ASSERT_EQ(earlier.sessionPlaylist()->name(), "Session Playlist 12-10-26");
            earlier.cd(earlier.rootFolder());
            earlier.addSongs({played("/m/earlier.mp3")});
            if (!damaged) {
                // removeEmptySessionPlaylist() leaves a playlist with songs alone, so the songs
                // have to go first. Neither step touches the M3U file, which is why it can still
                // be read below.
                earlier.cd(earlier.sessionPlaylist());
                SongsVector songs;
                ASSERT_TRUE(earlier.fetchAllSongs(songs));
                ASSERT_TRUE(earlier.removeSongs(songs));
                earlier.removeEmptySessionPlaylist();
                ASSERT_FALSE(folderAt("/PlayLists/Session Playlist 12-10-26"));
            }
            // The provider is a local object while the map belongs to the fixture, so it stops
            // observing before it is destroyed.
            earlier.detachObservers(map.get());
        }
        const QByteArray before = contents(earlierFile);
        ASSERT_TRUE(before.contains("/m/earlier.mp3"));
        if (damaged) {
            ownLibrary = std::make_unique<DatabaseController>(); // the earlier run's one closes the file
            writeFile(own.filePath("Zorlet.db"), QByteArray(8192, 'x'));
            // Drops the messages collected so far, so the single one counted below comes from
            // opening the damaged library.
            vyr::takeUserMessages();
            ASSERT_TRUE(ownLibrary->open(own.path()));
            ASSERT_EQ(vyr::takeUserMessages().size(), 1); // set aside
            used = ownLibrary.get();
        }

        QObject laterBrowser;
        PlayListProvider later(watch, map.get(), used, &laterBrowser, [] { return QDate(2026, 12, 10); });
        later.attachObservers(map.get());
        ASSERT_TRUE(later.sessionPlaylist());
        EXPECT_EQ(later.sessionPlaylist()->path(), "/PlayLists/Session Playlist 12-10-26 (001)");
        later.cd(later.rootFolder());
        later.addSongs({played("/m/later.mp3")});
        EXPECT_EQ(contents(earlierFile), before);
        EXPECT_EQ(contents(playlistFile("Session Playlist 12-10-26 (001)")),
                  "#EXTM3U\n#EXTINF:225,A - T\n/m/later.mp3\n");
        // Frees the numbered name for the second pass. A file left here would count as taken and
        // push the next session to another number.
        QFile::remove(playlistFile("Session Playlist 12-10-26 (001)"));
        later.detachObservers(map.get());
    }
}

TEST_F(PlaylistLocationTest, SongsAddedAtTheRootGoToTheSessionPlaylistAndRewriteItsFile)
{
    PlayListProvider* playlists = open();
    playlists->cd(playlists->rootFolder());
    playlists->addSongs({played("/m/a.mp3")});
    const FolderPtr session = playlists->sessionPlaylist();
    EXPECT_EQ(songPaths(session), QStringList{"/m/a.mp3"});
    EXPECT_EQ(playlists->currentFolder(), playlists->rootFolder());
    const QString file = playlistFile("Session Playlist 12-10-26");
    EXPECT_EQ(contents(file), "#EXTM3U\n#EXTINF:225,A - T\n/m/a.mp3\n");

    // The argument is the location /FileSystem/ followed by the path /m/b.mp3, hence the double
    // slash.
    const SongPtr added = playlists->addSong("/FileSystem//m/b.mp3");
    ASSERT_TRUE(added);
    EXPECT_NE(added->id(), -1);
    // A song added by path alone comes without tags or length, so its entry has -1 for the length
    // and the file name without its ending, b, as the title.
    EXPECT_EQ(contents(file), "#EXTM3U\n#EXTINF:225,A - T\n/m/a.mp3\n#EXTINF:-1,b\n/m/b.mp3\n");
    // The playlist holds this path already: the call returns no song, and the order checked next
    // is unchanged.
    EXPECT_FALSE(playlists->addSong("/FileSystem//m/b.mp3"));
    EXPECT_EQ(songPaths(session), (QStringList{"/m/a.mp3", "/m/b.mp3"}));
}

TEST_F(PlaylistLocationTest, WithoutSessionPlaylistRootAddsStoreNothing)
{
    // Observing the folders is not enough for a session playlist; without a parent object there is
    // none to receive songs added at the root.
    PlayListProvider playlists(watch, map.get(), &library);
    playlists.attachObservers(map.get());
    playlists.cd(playlists.rootFolder());
    LogCapture log;
    playlists.addSongs({played("/m/a.mp3")});
    EXPECT_FALSE(playlists.addSong("/FileSystem//m/b.mp3"));
    EXPECT_EQ(storedSongs(), 0);
    // Each of the two calls logs its refusal once, so neither drops the songs silently.
    EXPECT_EQ(log.count("there is no session playlist"), 2);
    EXPECT_TRUE(QDir(files.path() + "/Playlists").isEmpty());
}

TEST_F(PlaylistLocationTest, NewPlaylistsAreFlatAndTheCurrentFolderStays)
{
    PlayListProvider* playlists = open();
    const FolderPtr mix = playlists->addFolder("/PlayLists/Mix");
    ASSERT_TRUE(mix);
    playlists->cd(mix);
    // Only the last part of the path is used: /Crates/House/Bar becomes /PlayLists/Bar. Its parent
    // is the root even though Mix is the current folder.
    const FolderPtr bar = playlists->addFolder("/Crates/House/Bar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->path(), "/PlayLists/Bar");
    EXPECT_EQ(bar->parentId(), playlists->rootFolder()->id());
    EXPECT_EQ(playlists->currentFolder(), mix);
    // Bar exists by now, so the unique name gets a number. It is written (1) here, unlike the
    // (001) of session playlists.
    const FolderPtr again = playlists->addUniqueFolder("/Database/Bar");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path(), "/PlayLists/Bar (1)");
    EXPECT_EQ(again->parentId(), playlists->rootFolder()->id());
    EXPECT_FALSE(playlists->addFolder(QString()));
    EXPECT_TRUE(QDir(files.path() + "/Playlists").isEmpty()); // files come with songs
}

TEST_F(PlaylistLocationTest, DeletingKeepsTheSessionPlaylistAnnouncesItOnceAndMovesTheOtherFiles)
{
    PlayListProvider* playlists = open();
    const FolderPtr x = playlistWith(playlists, "X", {played("/m/x.mp3")});
    const FolderPtr y = playlistWith(playlists, "Y", {played("/m/y.mp3")});
    const FolderPtr session = playlists->sessionPlaylist();
    playlists->cd(playlists->rootFolder());
    playlists->addSongs({played("/m/s.mp3")});
    int announced = 0;
    // The watch is shared between a provider and its clones, so the announcement arrives here
    // although the clone does the removing.
    QObject::connect(watch.data(), &PlaylistStateWatch::removingSessionPlaylist, [&] { ++announced; });

    std::unique_ptr<IDataProvider> worker(playlists->clone()); // as the background task does
    QVector<FolderPtr> removed;
    // The root and both mentions of the session playlist are passed over without failing the call.
    // The list of removed folders holds only x and y, in the order given, and two mentions lead to
    // one announcement.
    EXPECT_TRUE(dynamic_cast<IDataStore*>(worker.get())
                    ->removeFolders({session, x, playlists->rootFolder(), y, session}, removed));
    EXPECT_EQ(removed, (QVector<FolderPtr>{x, y}));
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(folderAt(session->path()));
    EXPECT_TRUE(folderAt("/PlayLists/"));
    EXPECT_FALSE(folderAt("/PlayLists/X"));
    for (const QString name : {"X", "Y"}) {
        EXPECT_FALSE(QFile::exists(playlistFile(name))) << name.toStdString();
        EXPECT_TRUE(QFile::exists(deletedFile(name))) << name.toStdString();
    }
    EXPECT_TRUE(QFile::exists(playlistFile(session->name())));
}

TEST_F(PlaylistLocationTest, DeletedPlaylistsAreNeverOverwritten)
{
    PlayListProvider* playlists = open();
    const FolderPtr x = playlistWith(playlists, "X", {played("/m/x.mp3")});
    // This file occupies the name in the folder for deleted playlists. The removal still succeeds;
    // the playlist's own file just stays where it is, with its contents unchanged.
    writeFile(deletedFile("X"), "older");
    const QByteArray current = contents(playlistFile("X"));
    QVector<FolderPtr> removed;
    EXPECT_TRUE(playlists->removeFolders({x}, removed));
    EXPECT_EQ(contents(deletedFile("X")), "older");
    EXPECT_EQ(contents(playlistFile("X")), current);
}

TEST_F(PlaylistLocationTest, RenamingKeepsTheSessionPlaylistAndRenamesItsFile)
{
    PlayListProvider* playlists = open();
    playlists->cd(playlists->rootFolder());
    playlists->addSongs({played("/m/a.mp3")});
    const QString oldName = playlists->sessionPlaylist()->name();
    EXPECT_TRUE(playlists->renameFolder(playlists->sessionPlaylist(), "/PlayLists/Friday"));
    EXPECT_EQ(playlists->sessionPlaylist()->path(), "/PlayLists/Friday");
    EXPECT_FALSE(QFile::exists(playlistFile(oldName)));
    EXPECT_TRUE(QFile::exists(playlistFile("Friday")));
    // The root is still current, so this add shows that the provider follows its session playlist
    // to the new name instead of starting another.
    playlists->addSongs({played("/m/b.mp3")});
    EXPECT_EQ(songPaths(folderAt("/PlayLists/Friday")), (QStringList{"/m/a.mp3", "/m/b.mp3"}));

    // Refused by the database (the name is taken): the files stay.
    const FolderPtr taken = playlists->addFolder("/PlayLists/Taken");
    EXPECT_FALSE(playlists->renameFolder(folderAt("/PlayLists/Friday"), "/PlayLists/Taken"));
    EXPECT_TRUE(QFile::exists(playlistFile("Friday")));
    // Taken never had songs and so has no file. A file of that name would mean the rename on disk
    // had run although the database refused.
    EXPECT_FALSE(QFile::exists(playlistFile("Taken")));
    EXPECT_EQ(playlists->sessionPlaylist()->path(), "/PlayLists/Friday");
}

TEST_F(PlaylistLocationTest, RemoveEmptySessionPlaylistDeletesOnlyAnEmptyOne)
{
    for (const bool withSong : {true, false}) {
        SCOPED_TRACE(withSong);
        // A different day for each pass gives each its own session playlist, so the song added in
        // the first pass is not in the second one's.
        PlayListProvider* playlists = open(QDate(2026, 12, withSong ? 1 : 2));
        const FolderPtr session = playlists->sessionPlaylist();
        if (withSong) {
            playlists->cd(playlists->rootFolder());
            playlists->addSongs({played("/m/a.mp3")});
        }
        playlists->removeEmptySessionPlaylist();
        EXPECT_EQ(bool(folderAt(session->path())), withSong);
        // The provider goes on returning the same session folder even after the empty one has been
        // removed from the library.
        EXPECT_EQ(playlists->sessionPlaylist(), session);
    }
}

TEST_F(PlaylistLocationTest, RemovingSongsLeavesTheFileUntilTheNextAdd)
{
    PlayListProvider* playlists = open();
    const FolderPtr mix = playlistWith(playlists, "Mix", {played("/m/a.mp3"), played("/m/b.mp3")});
    const QByteArray before = contents(playlistFile("Mix"));
    playlists->cd(mix);
    SongsVector stored;
    ASSERT_TRUE(playlists->fetchAllSongs(stored));
    EXPECT_TRUE(playlists->removeSongs({stored[0]}));
    EXPECT_EQ(songPaths(mix), QStringList{"/m/b.mp3"});
    EXPECT_EQ(contents(playlistFile("Mix")), before);
    // The add writes the whole file again from the songs the playlist holds now. That is when
    // a.mp3, removed earlier, disappears from it.
    playlists->addSongs({played("/m/c.mp3", "C", "")});
    EXPECT_EQ(contents(playlistFile("Mix")), "#EXTM3U\n#EXTINF:225,A - T\n/m/b.mp3\n#EXTINF:225,C\n/m/c.mp3\n");
}

TEST_F(PlaylistLocationTest, FolderPathsFollowTheLocationProperties)
{
    PlayListProvider* playlists = open();
    EXPECT_EQ(playlists->playlistFolderPath(), files.path() + "/Playlists/");
    EXPECT_EQ(playlists->deletedPlaylistFolderPath(), files.path() + "/Deleted/");
    // Backslashes are turned into slashes and a closing slash is added, so file names can be
    // appended directly.
    setText(kPlaylistPath, "C:\\Users\\me\\Playlists");
    EXPECT_EQ(playlists->playlistFolderPath(), "C:/Users/me/Playlists/");
    setText(kPlaylistPath, "");
    EXPECT_EQ(playlists->playlistFolderPath(), "");
    // Without a folder there is nowhere to write: the call fails and nothing falls back to the
    // folder used before.
    EXPECT_FALSE(playlists->writeM3U("Mix", {}));
    EXPECT_TRUE(QDir(files.path() + "/Playlists").isEmpty());

    setText(kPlaylistPath, files.path() + "/Playlists");
    LogCapture log;
    // The name becomes part of the file path, so ../Escape would put the file beside the Playlists
    // folder. It is refused, as is the empty name, and each refusal is logged.
    EXPECT_FALSE(playlists->writeM3U("../Escape", {}));
    EXPECT_FALSE(playlists->writeM3U("", {}));
    EXPECT_EQ(log.count("would leave the folder"), 2);
    EXPECT_FALSE(QFile::exists(files.path() + "/Escape.M3U"));

    // Once detached, the provider no longer hears of changes and keeps the last folder it was
    // given.
    playlists->detachObservers(map.get());
    setText(kPlaylistPath, "/elsewhere");
    EXPECT_EQ(playlists->playlistFolderPath(), files.path() + "/Playlists/");
}

TEST_F(PlaylistLocationTest, ReadOnlyDatabaseLeavesTheFilesUntouched)
{
    PlayListProvider* playlists = open();
    const FolderPtr mix = playlistWith(playlists, "Mix", {played("/m/a.mp3")});
    const QByteArray before = contents(playlistFile("Mix"));
    // With query_only on, SQLite refuses writes on this connection but still answers reads. The
    // playlist and its file have to be made before this point.
    ASSERT_TRUE(library.execute("PRAGMA query_only = ON", "Read only"));
    LogCapture log; // the driver's complaints
    playlists->cd(mix);
    playlists->addSongs({played("/m/b.mp3")});
    EXPECT_FALSE(playlists->addSong("/FileSystem//m/c.mp3"));
    EXPECT_FALSE(playlists->renameFolder(mix, "/PlayLists/Renamed"));
    QVector<FolderPtr> removed;
    EXPECT_FALSE(playlists->removeFolders({mix}, removed));
    EXPECT_TRUE(removed.isEmpty());
    // The files follow the database: as each change was refused there, the file is neither
    // rewritten nor renamed nor moved to the deleted ones.
    EXPECT_EQ(contents(playlistFile("Mix")), before);
    EXPECT_FALSE(QFile::exists(playlistFile("Renamed")));
    EXPECT_FALSE(QFile::exists(deletedFile("Mix")));
}

TEST_F(PlaylistLocationTest, AFailedWriteKeepsTheOldFile)
{
    PlayListProvider* playlists = open();
    const QString folder = files.path() + "/Playlists";
    writeFile(playlistFile("Mix"), "old");
    // The file may be written by anyone, its folder by root only: the new
    // text cannot be put in place.
    ASSERT_EQ(chmod(QFile::encodeName(playlistFile("Mix")).constData(), 0666), 0);
    // 0755 lets a user without privileges pass through the temporary folder. 0555 then takes away
    // the right to create or replace entries in the Playlists folder, while the file itself stays
    // writable.
    ASSERT_EQ(chmod(QFile::encodeName(files.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    // Permission bits do not hold root back, so the write is tried without privileges; run as root
    // it could succeed and the test would show nothing.
    const bool refused = withoutPrivileges([&] { return !playlists->writeM3U("Mix", {played("/m/a.mp3")}); });
    // Write permission is given back so that the temporary folder can be emptied and removed at
    // the end.
    chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_TRUE(refused);
    EXPECT_EQ(contents(playlistFile("Mix")), "old");
    // Just the old file may be listed, so a failed write leaves no half-written file beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"Mix.M3U"});
}
