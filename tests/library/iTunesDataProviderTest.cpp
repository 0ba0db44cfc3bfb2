/*
 * Tests the watch that finds and reads an iTunes library file, and the provider that lists the
 * playlists and songs of the watch's current reader. A test writes library XML into a temporary
 * folder and names it to the watch, mostly through the ITunesPath property. Reading goes on in the
 * background, so the tests wait with readSettled() before they look at results. Announcements of
 * the watch are gathered in updates, where a missing one shows as well as a repeated one.
 */
#include "BrowserTestSupport.h"
#include "ITunesTestSupport.h"
#include "LibraryTestSupport.h"
#include "engine/TrackFolderWork.h"
#include "library/iTunesDataProvider.h"
#include "library/iTunesStateWatch.h"
#include "state/StateMap.h"
#include "tests/support/HeldClock.h"
#include "tests/support/StallingFileSystem.h"
#include "translators/StringTranslator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <limits>
#include <thread>

namespace {

// The name doubles as the file name: track 2 named "b" lies at /home/dj/b.mp3, the path the
// provider test expects. It goes into the URL unescaped, so it must not need escaping.
ITunesTrackText track(int id, const QString& name)
{
    ITunesTrackText t;
    t.id = id;
    t.name = name;
    t.location = QStringLiteral("file://localhost/home/dj/%1.mp3").arg(name);
    return t;
}

// The two file names the watch looks for; when a folder holds both, this first one wins.
const QString kMusicLibrary = QStringLiteral("iTunes Music Library.xml");
const QString kLibrary = QStringLiteral("iTunes Library.xml");

// Members are destroyed in reverse order, so the fixture lets go of the watch before the state map
// in busy and the temporary folder go away.
class ITunesWatchTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(music.isValid());
        listen();
    }

    void listen()
    {
        QObject::connect(watch.data(), &DataProviderStateWatch::dataUpdated,
                         [this](DeviceMonitor::eStatus status, const QString& path) {
                             // The status goes in as its number, so an entry reads like "3
                             // /iTunes/".
                             updates << QStringLiteral("%1 %2").arg(static_cast<int>(status)).arg(path);
                         });
    }

    QString writeLibrary(const QString& xml, const QString& name = kMusicLibrary)
    {
        const QString path = music.filePath(name);
        EXPECT_TRUE(writeFile(path, xml.toUtf8()));
        return path;
    }

    void setFolder(const QString& folder)
    {
        // The watch hears of the folder through this property, and only once setStateMap() has
        // given it the map.
        busy.map->property("/Engine/Locations/ITunesPath")->setValue(makeStringState(folder.toUtf8()), false);
    }

    // Waits until the current reader's read has ended and the watch has
    // dealt with it (the file is watched again).
    bool readSettled()
    {
        // The reader is fetched anew at each try, since a changed file or folder replaces it. Any
        // state beyond Reading will do, so a corrupt library settles too; tests that need a good
        // read check for Done themselves.
        return waitUntil([&] {
            const auto reader = watch->reader();
            return reader && reader->state() > iTunesLibraryReader::Reading &&
                   watch->watchedFiles().contains(reader->libraryPath());
        });
    }

    // Despite its name this gives full paths such as "/iTunes/Party", in the provider's order.
    QStringList folderNames(IDataProvider& provider)
    {
        QVector<FolderPtr> folders;
        EXPECT_TRUE(provider.fetchFolders(folders));
        QStringList names;
        for (const FolderPtr& folder : folders)
            names << folder->path();
        return names;
    }

    QTemporaryDir music;
    BusyCounter busy;
    QSharedPointer<iTunesStateWatch> watch{new iTunesStateWatch};
    QStringList updates;
};

TEST_F(ITunesWatchTest, LibraryFileFoundWithEitherSeparator)
{
    EXPECT_TRUE(iTunesStateWatch::libraryFileIn(music.path()).isEmpty());
    const QString plain = writeLibrary(libraryXml({}, QString()), kLibrary);
    EXPECT_EQ(iTunesStateWatch::libraryFileIn(music.path()), plain);
    // Both files exist from here on, so the loop below also tests which one is preferred.
    const QString preferred = writeLibrary(libraryXml({}, QString()));
    QString backslashed = music.path();
    backslashed.replace('/', '\\');
    // Slashes or backslashes, with or without one at the end: the result is the same path with
    // forward slashes.
    for (const QString& folder : {music.path(), music.path() + "/", backslashed, backslashed + "\\"})
        EXPECT_EQ(iTunesStateWatch::libraryFileIn(folder), preferred) << folder.toStdString();
}

TEST_F(ITunesWatchTest, PathSettingReadsAndAnnounces)
{
    const QString file = writeLibrary(libraryXml({track(1, "a")}, playlistXml("Party", {1})));
    QString backslashed = music.path();
    backslashed.replace('/', '\\');
    setFolder(backslashed);
    // The folder was set before the watch got the map, so the watch must take up the value already
    // there and not wait for a change.
    watch->setStateMap(busy.map.get());
    ASSERT_TRUE(watch->reader());
    EXPECT_EQ(watch->libraryPath(), file);
    ASSERT_TRUE(readSettled());
    EXPECT_EQ(watch->reader()->state(), iTunesLibraryReader::Done);
    EXPECT_EQ(updates, QStringList("3 /iTunes/"));
    EXPECT_TRUE(waitUntil([&] { return busy.value() == 0; })); // lowered as the reader's thread ends

    // The same folder again: no new read.
    const auto first = watch->reader();
    // Spelled with slashes this time, so the text of the setting differs while the folder does
    // not; the reader must remain the same object.
    setFolder(music.path());
    EXPECT_EQ(watch->reader(), first);
}

// The iTunes folder (the music folder's) on a share that stopped answering:
// setting it holds the thread that sets it a short while only, and the
// library is read once the share answers, unless another folder was set
// meanwhile.
TEST_F(ITunesWatchTest, AFolderOnAShareThatDoesNotAnswerIsReadOnceItAnswersWithoutHoldingItsSetter)
{
    testsupport::StallingFileSystem share(music.filePath("backing"), music.filePath("share"), 120);
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    const QString onShare = share.path() + "/music";
    QDir().mkpath(onShare);
    // Written while the share still answers; once it stalls, this write would be held as well.
    ASSERT_TRUE(writeFile(onShare + "/" + kMusicLibrary, libraryXml({track(1, "a")}, playlistXml("Party", {1})).toUtf8()));
    const QString local = writeLibrary(libraryXml({track(2, "b")}, playlistXml("Club", {2})));
    watch->setStateMap(busy.map.get());

    struct Case
    {
        const char* what;
        bool newerFolderMeanwhile;
    };
    for (const Case c : {Case{"the share's folder", false}, Case{"a folder set after the share's", true}}) {
        SCOPED_TRACE(c.what);
        setFolder(music.path());
        // Each case starts from the local library, so that the check during the stall can tell
        // that the path has not moved yet.
        ASSERT_TRUE(waitUntil([&] { return watch->libraryPath() == local; }));
        share.stall();
        testsupport::HeldClock held;
        setFolder(onShare);
        EXPECT_LT(held.elapsed(), testsupport::NotWaitingForTheShareMs) << "setting the folder held its thread";
        EXPECT_EQ(watch->libraryPath(), local);
        // Shows that the look at the folder really hangs in the share; otherwise the short time
        // measured above would prove nothing.
        EXPECT_TRUE(share.waitForHeld(1)) << "the share was never asked";
        // The trailing slash leads to the same local file. When the share answers later, its
        // result is out of date and must be dropped.
        if (c.newerFolderMeanwhile)
            setFolder(music.path() + "/");
        share.answer();
        const QString expected = c.newerFolderMeanwhile ? local : onShare + "/" + kMusicLibrary;
        // With a newer folder the path is local already and this wait ends at once. That is why
        // the share's work is waited for below, pending events are run, and the path is checked a
        // second time.
        EXPECT_TRUE(waitUntil([&] { return watch->libraryPath() == expected; }, 10000)) << watch->libraryPath().toStdString();
        ASSERT_TRUE(readSettled());
        // The share's look has returned and its answer, if any, reached the main thread.
        EXPECT_TRUE(waitUntil([&] { return TrackFolderWork::busyTracks().isEmpty(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(watch->libraryPath(), expected);
    }
}

TEST_F(ITunesWatchTest, RewrittenFileIsReadAgain)
{
    const QString file = writeLibrary(libraryXml({track(1, "a")}, playlistXml("Party", {1})));
    watch->setStateMap(busy.map.get());
    setFolder(music.path());
    ASSERT_TRUE(readSettled());
    const auto first = watch->reader();
    writeLibrary(libraryXml({track(1, "a")}, playlistXml("Party", {1}) + playlistXml("Chill", {1})));
    // A new reader alone is not enough: the wait goes on until it is done and has both playlists,
    // so a read that caught the file half written does not end it.
    ASSERT_TRUE(waitUntil([&] {
        const auto reader = watch->reader();
        return reader != first && reader->state() == iTunesLibraryReader::Done && playlistNames(*reader).size() == 2;
    }));
    ASSERT_TRUE(readSettled()); // and watched again
    // Exactly one entry: reading the file again must not leave it out of the list or add others.
    EXPECT_EQ(watch->watchedFiles(), QStringList(file));
}

TEST_F(ITunesWatchTest, NoPlaylistsNoAnnouncement)
{
    writeLibrary(libraryXml({track(1, "a")}, QString()));
    watch->setStateMap(busy.map.get());
    setFolder(music.path());
    // Waiting until the read is dealt with gives meaning to the empty list of updates below.
    ASSERT_TRUE(readSettled());
    EXPECT_EQ(watch->reader()->state(), iTunesLibraryReader::Done);
    EXPECT_TRUE(updates.isEmpty());
    iTunesDataProvider itunes(watch, &library);
    EXPECT_FALSE(itunes.rootFolder()->hasChildren());
}

TEST_F(ITunesWatchTest, CorruptLibraryShowsOneFolder)
{
    // The XML breaks off inside the dict, so it cannot be parsed. The watch still announces it,
    // unlike a sound library without playlists, and the provider has one folder to show for it.
    writeLibrary("<plist><dict><key>Tracks</key>");
    watch->setStateMap(busy.map.get());
    setFolder(music.path());
    ASSERT_TRUE(readSettled());
    EXPECT_EQ(updates, QStringList("3 /iTunes/"));
    iTunesDataProvider itunes(watch, &library);
    EXPECT_TRUE(itunes.rootFolder()->hasChildren());
    EXPECT_EQ(itunes.rootFolder()->name(), "iTunes");
    itunes.cd(itunes.rootFolder());
    QVector<FolderPtr> folders;
    ASSERT_TRUE(itunes.fetchFolders(folders));
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders.at(0)->path(), "/iTunes/<corrupt>");
    EXPECT_EQ(folders.at(0)->name(), "iTunes library corrupt");
    SongsVector songs;
    // The fetch succeeds with no songs; a corrupt library is not reported as a failed call.
    EXPECT_TRUE(itunes.fetchSongs(songs, SongPtr(), 10));
    EXPECT_TRUE(songs.isEmpty());
}

TEST_F(ITunesWatchTest, WithoutReaderNothingIsListed)
{
    // The watch was given neither a map nor a path, so it has no reader. Fetches then fail,
    // whereas at the root of a library that was read they succeed with an empty list.
    iTunesDataProvider itunes(watch, &library);
    EXPECT_FALSE(itunes.rootFolder()->hasChildren());
    itunes.cd(itunes.rootFolder());
    QVector<FolderPtr> folders;
    SongsVector songs;
    EXPECT_FALSE(itunes.fetchFolders(folders));
    EXPECT_FALSE(itunes.fetchSongs(songs, SongPtr(), 10));
    EXPECT_EQ(itunes.songsCount(), -1);
    EXPECT_EQ(itunes.prefix(), "/iTunes/");
    EXPECT_EQ(itunes.stateWatch(), watch.data());
}

TEST_F(ITunesWatchTest, ProviderListsPlaylistsAndSyncsSongs)
{
    // Party lists track 2 before track 1, so b must come before a in the songs below.
    writeLibrary(libraryXml({track(1, "a"), track(2, "b")}, playlistXml("Party", {2, 1}) + playlistXml("Chill", {1})));
    watch->setStateMap(busy.map.get());
    setFolder(music.path());
    ASSERT_TRUE(readSettled());

    // A song the library knows keeps its stored tags.
    SongPtr known(new Song("/Database/", "/home/dj/a.mp3"));
    // The library text built by track() sets no tempo, so a "128" in the listing can only come
    // from the stored row, which is matched by path although it was stored under another provider.
    known->setBpm("128");
    {
        auto e = engine();
        EXPECT_TRUE(e->insertSong(known));
        EXPECT_TRUE(e->commit());
    }

    iTunesDataProvider itunes(watch, &library);
    EXPECT_TRUE(itunes.rootFolder()->hasChildren());
    QVector<FolderPtr> none;
    EXPECT_FALSE(itunes.fetchFolders(none)); // no current folder
    itunes.cd(itunes.rootFolder());
    EXPECT_EQ(folderNames(itunes), QStringList({"/iTunes/Party", "/iTunes/Chill"}));
    SongsVector rootSongs;
    EXPECT_TRUE(itunes.fetchSongs(rootSongs, SongPtr(), 10));
    EXPECT_TRUE(rootSongs.isEmpty());

    const FolderPtr party = itunes.folderForPath("/iTunes/Party");
    ASSERT_TRUE(party);
    EXPECT_EQ(party->name(), "Party");
    EXPECT_FALSE(itunes.folderForPath("/iTunes/Nothing"));
    // The root's path gives the root object itself, not a new folder with the same path.
    EXPECT_EQ(itunes.folderForPath("/iTunes/"), itunes.rootFolder());
    itunes.cd(party);
    EXPECT_TRUE(folderNames(itunes).isEmpty());

    std::unique_ptr<IDataProvider> clone(itunes.clone());
    // The clone takes over the current folder, so it can list without a cd() of its own.
    EXPECT_EQ(clone->currentFolder(), party);
    SongsVector songs;
    ASSERT_TRUE(clone->fetchAllSongs(songs));
    ASSERT_EQ(songs.size(), 2);
    // The provider's prefix "/iTunes/" is put before the absolute path "/home/dj/b.mp3", hence the
    // double slash.
    EXPECT_EQ(songs.at(0)->fullPath(), "/iTunes//home/dj/b.mp3");
    EXPECT_EQ(songs.at(1)->bpm(), "128");
    EXPECT_GE(engine()->songId("/home/dj/b.mp3"), 0); // stored by the listing
    SongsVector more;
    // Asking behind the last song succeeds with nothing, which marks the end of the list; the
    // unknown folder below makes the fetch fail instead.
    EXPECT_TRUE(clone->fetchSongs(more, songs.last(), 10));
    EXPECT_TRUE(more.isEmpty());

    itunes.cd(FolderPtr(new Folder("/iTunes/Gone")));
    EXPECT_FALSE(itunes.fetchSongs(more, SongPtr(), 10));
}

// A clone lists on its own thread while the main thread replaces the reader
// again and again: a replaced reader lives on until the clone's call ends.
TEST_F(ITunesWatchTest, ConcurrentReaderReplacedDuringCloneFetch)
{
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    QList<ITunesTrackText> tracks;
    for (int i = 1; i <= 200; ++i)
        tracks << track(i, QStringLiteral("t%1").arg(i));
    QList<int> ids;
    for (int i = 1; i <= 200; ++i)
        ids << i;
    const QString xml = libraryXml(tracks, playlistXml("Party", ids));
    const QString first = writeLibrary(xml);
    const QString second = other.filePath(kMusicLibrary);
    ASSERT_TRUE(writeFile(second, xml.toUtf8()));
    watch->setLibraryPath(first);

    iTunesDataProvider itunes(watch, nullptr);
    itunes.cd(FolderPtr(new Folder("/iTunes/Party")));
    // Cloned before the thread starts, so from then on the lister uses the clone alone and shares
    // only the watch with the main thread.
    std::unique_ptr<IDataProvider> clone(itunes.clone());
    std::atomic<bool> done{false};
    std::atomic<int> listings{0};
    std::atomic<int> wrong{0};
    std::thread lister([&] {
        while (!done.load()) {
            SongsVector songs;
            QVector<FolderPtr> folders;
            clone->fetchFolders(folders);
            // A fetch may fail or come back empty while a new reader is still at work, but songs
            // must come as the full 200. The limit of 1000 lies above that, so a shorter list can
            // only mean a half-read library.
            if (clone->fetchSongs(songs, SongPtr(), 1000) && !songs.isEmpty() && songs.size() != 200)
                ++wrong;
            ++listings;
        }
    });
    // Round 0 sets second while first is current, and the two then alternate, so each of the 40
    // calls changes the path.
    for (int round = 0; round < 40; ++round)
        watch->setLibraryPath(round % 2 ? first : second);
    // The rounds may be over before the thread has done much; more than 20 listings show that it
    // really ran.
    ASSERT_TRUE(waitUntil([&] { return listings.load() > 20; }));
    done = true;
    lister.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
