// The file-system watches: drive announcements become folder paths, the
// music folder follows its setting, the desktop and music locations follow
// the user's folders, and the background searches for sub-folders.
#include "LibraryTestSupport.h"
#include "library/DesktopDataProvider.h"
#include "library/MusicDataProvider.h"
#include "state/ZorletStateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Update = std::pair<int, QString>;

// What a watch emitted, on whichever thread it emitted (searches emit on the
// watch's pool). Guarded by a standard mutex, which the race checker sees,
// rather than handed over through Qt's event queue, which it does not.
class Updates
{
public:
    // The lambda runs on the emitting thread, so a pool search writes straight into m_heard
    // without an event loop. The watch serves as the context object too, so the connection also
    // ends when the watch goes first.
    explicit Updates(DataProviderStateWatch* watch)
    {
        m_connection = QObject::connect(watch, &DataProviderStateWatch::dataUpdated, watch,
                         [this](DeviceMonitor::eStatus status, const QString& path) {
                             std::lock_guard<std::mutex> hold(m_lock);
                             m_heard.emplace_back(int(status), path);
                         },
                         Qt::DirectConnection);
    }
    // The lambda holds a bare pointer to this object, so a later emission would write into a dead
    // vector if the connection stayed.
    ~Updates() { QObject::disconnect(m_connection); }
    std::vector<Update> heard() const
    {
        // The copy is made while the lock is held, so callers can compare the result at leisure
        // while searches go on adding to the original.
        std::lock_guard<std::mutex> hold(m_lock);
        return m_heard;
    }
    // Everything emitted, once the watch's searches have finished.
    std::vector<Update> after(FSStateWatch& watch) const
    {
        watch.waitForSearches();
        return heard();
    }

private:
    QMetaObject::Connection m_connection;
    // Mutable because heard() is const and still has to take the lock.
    mutable std::mutex m_lock;
    std::vector<Update> m_heard;
};

// A failed ASSERT leaves only this helper, not the test that called it. The failure is recorded,
// but the caller runs on without the file.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write("RIFF");
}

TEST(FSStateWatchTest, MountPointsBecomeDriveFolderPaths)
{
    // Status 1 means plugged and 2 unplugged; the other values tried, 0 and -1, must stay silent.
    // The path is "/FileSystem/" plus the mount point, closed by exactly one slash:
    // "/media/u/STICK" with or without its own slash gives "/FileSystem//media/u/STICK/", and "/"
    // gives "/FileSystem//" with no third slash.
    const struct { int status; const char* mountPoint; std::vector<Update> expected; } cases[] = {
        {1, "/media/u/STICK", {{DeviceMonitor::DevicePlugged, "/FileSystem//media/u/STICK/"}}},
        {2, "/media/u/STICK/", {{DeviceMonitor::DeviceUnplugged, "/FileSystem//media/u/STICK/"}}},
        {1, "/", {{DeviceMonitor::DevicePlugged, "/FileSystem//"}}},
        {0, "/media/u/STICK", {}},
        {-1, "/media/u/STICK", {}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh watch and recorder, so an emission from one case cannot be
        // counted in the next.
        FSStateWatch watch;
        Updates updates(&watch);
        watch.refreshFS(c.status, c.mountPoint);
        // Read without waiting: refreshFS has to emit before it returns.
        EXPECT_EQ(updates.heard(), c.expected) << c.status << " " << c.mountPoint;
    }
}

// Gives each test a temporary folder and a watch to search it. Members are destroyed in reverse
// order, so the watch goes before the folder is deleted from disk.
class ChildrenSearchTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    QTemporaryDir dir;
    FSStateWatch watch;
};

TEST_F(ChildrenSearchTest, OnlyListableSubFoldersCount)
{
    struct Case { const char* folder; std::function<void(const QString&)> fill; bool has; };
    // The order matters: LinkOnly points at Plain, which the loop has already made by then, so
    // that case holds a link to a real folder and not a dangling one.
    const Case cases[] = {
        {"Plain", [](const QString& p) { QDir(p).mkdir("Sub"); }, true},
        {"HiddenOnly", [](const QString& p) { QDir(p).mkdir(".Sub"); }, false},
        {"LinkOnly", [this](const QString& p) { QFile::link(at("Plain"), p + "/Link"); }, false},
        {"FilesOnly", [](const QString& p) { touch(p + "/a.mp3"); }, false},
        {"Empty", [](const QString&) {}, false},
    };
    Updates updates(&watch);
    std::vector<FolderPtr> folders;
    for (const Case& c : cases) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(c.folder));
        c.fill(at(c.folder));
        folders.emplace_back(new Folder("/FileSystem/" + at(c.folder)));
        // Plain starts as false and has to become true, while the other four start as true and
        // have to become false. A search that wrote nothing would therefore fail in each case.
        folders.back()->setHasChildren(!c.has); // the search must set it either way
        watch.startSearchChildren(folders.back());
    }
    const std::vector<Update> heard = updates.after(watch);
    // Five searches give one emission, because a search that finds nothing only clears the flag.
    // The path is the folder's own, without the closing slash that drive paths get.
    ASSERT_EQ(heard, (std::vector<Update>{{DeviceMonitor::ChildrenFound, "/FileSystem/" + at("Plain")}}));
    for (size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i]->hasChildren(), cases[i].has) << cases[i].folder;
    }
}

// Many searches set their flags on the pool while the main thread reads them.
TEST_F(ChildrenSearchTest, ConcurrentSearchesAndFlagReads)
{
    std::vector<FolderPtr> folders;
    for (int i = 0; i < 50; ++i) {
        const QString name = QStringLiteral("F%1").arg(i);
        ASSERT_TRUE(QDir(dir.path()).mkdir(name));
        // Even numbers get a sub-folder, so 25 of the 50 searches have something to find.
        if (i % 2 == 0) {
            ASSERT_TRUE(QDir(at(name)).mkdir("Sub"));
        }
        folders.emplace_back(new Folder("/FileSystem/" + at(name)));
    }
    // Connected before the first search starts, or an early find would be missed by the count
    // below.
    Updates updates(&watch);
    for (const FolderPtr& folder : folders)
        watch.startSearchChildren(folder);
    // Whatever these reads see, the race checker must see no race in them.
    int seen = 0;
    for (int round = 0; round < 200; ++round)
        for (const FolderPtr& folder : folders)
            seen += folder->hasChildren() ? 1 : 0;
    // At most 25 flags can be true in each of the 200 rounds, so 5000 is the ceiling however the
    // searches are timed. The bound relies on a new Folder starting without children; the odd ones
    // would break it otherwise.
    EXPECT_LE(seen, 200 * 25);
    // The wait inside after() also makes the flags final, so the exact comparison that follows has
    // to come after this line.
    EXPECT_EQ(updates.after(watch).size(), 25u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(folders[i]->hasChildren(), i % 2 == 0) << i;
}

TEST_F(ChildrenSearchTest, WatchWaitsForItsSearchesBeforeItGoes)
{
    std::vector<FolderPtr> folders;
    {
        // The inner block destroys this watch with up to 20 searches still queued or running on a
        // folder that is empty at that time. If its destructor returned early, a leftover search
        // could meet the sub-folder made below and set a flag.
        FSStateWatch doomed;
        for (int i = 0; i < 20; ++i) {
            folders.emplace_back(new Folder("/FileSystem/" + dir.path()));
            doomed.startSearchChildren(folders.back());
        }
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("Late")); // after the watch: no search may still look
    for (const FolderPtr& folder : folders)
        EXPECT_FALSE(folder->hasChildren());
}

// The desktop and music-folder locations, in the test's own user folders.
class UserFolderLocationTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        const QString home = QDir::homePath();
        // The names differ from the usual Desktop and Music on purpose of the checks: a root built
        // from a fixed name instead of the user-dirs entry would not match. Sets is the only
        // sub-folder the desktop will list.
        ASSERT_TRUE(QDir(home).mkpath("Bureau/Sets"));
        ASSERT_TRUE(QDir(home).mkpath("Tunes"));
        ASSERT_TRUE(QDir(home).mkpath("Elsewhere"));
        touch(home + "/Bureau/a.mp3");
        touch(home + "/Tunes/b.flac");
        touch(home + "/Elsewhere/c.wav");
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        ASSERT_TRUE(QDir().mkpath(config));
        userDirs = config + "/user-dirs.dirs";
        QFile file(userDirs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
        // Closing flushes the entries to disk before the watch below reads them.
        file.close();
        musicWatch.reset(new MusicStateWatch); // reads the music folder now
    }

    void TearDown() override
    {
        // The pointer is still null if an assertion ended SetUp early, since TearDown runs even
        // then. Searches are waited for before the folder settings are taken away.
        if (musicWatch)
            musicWatch->waitForSearches();
        QFile::remove(userDirs);
    }

    QString home(const QString& name) const { return QDir::homePath() + QLatin1Char('/') + name; }

    static QStringList fullPaths(IDataProvider& provider)
    {
        SongsVector songs;
        provider.fetchAllSongs(songs);
        QStringList paths;
        for (const SongPtr& song : songs)
            paths << song->fullPath();
        return paths;
    }

    QString userDirs;
    QSharedPointer<MusicStateWatch> musicWatch;
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    // Built from factory, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
};

TEST_F(UserFolderLocationTest, RootsFollowTheUserFolders)
{
    // The desktop provider is given the fixture's watch, so its sub-folder searches run there, and
    // waiting on musicWatch further down covers them. The music provider has a watch of its own.
    DesktopDataProvider desktop(mediaFileNamePatterns(), musicWatch, &library);
    MusicDataProvider music(mediaFileNamePatterns(), QSharedPointer<MusicStateWatch>(new MusicStateWatch), &library);
    const struct { IDataProvider* provider; QString prefix, name, folder, song; } cases[] = {
        {&desktop, "/Desktop/", "Desktop", home("Bureau"), "a.mp3"},
        {&music, "/Music/", "Music", home("Tunes"), "b.flac"},
    };
    for (const auto& c : cases) {
        IDataProvider& p = *c.provider;
        EXPECT_EQ(p.prefix(), c.prefix);
        const FolderPtr root = p.rootFolder();
        // The folder is an absolute path put straight after the prefix, so a double slash is
        // expected: "/h/Bureau" becomes "/Desktop//h/Bureau".
        EXPECT_EQ(root->path(), c.prefix + c.folder);
        EXPECT_EQ(root->name(), c.name);
        EXPECT_EQ(p.rootFolder(), root);
        // The bare prefix stands for the root; a null or empty folder goes nowhere.
        ASSERT_TRUE(p.cd(FolderPtr(new Folder(c.prefix))));
        EXPECT_EQ(p.currentFolder(), root);
        EXPECT_FALSE(p.cd(FolderPtr()));
        EXPECT_FALSE(p.cd(FolderPtr(new Folder(QString()))));
        // Songs carry the file-system prefix whichever location listed them.
        EXPECT_EQ(fullPaths(p), QStringList("/FileSystem/" + c.folder + "/" + c.song));
        // clone() returns a raw pointer that the caller owns. The copy has to keep both the
        // concrete class and the folder the original stands in.
        std::unique_ptr<IDataProvider> copy(p.clone());
        EXPECT_EQ(copy->metaObject()->className(), QByteArray(p.metaObject()->className()));
        EXPECT_EQ(copy->currentFolder()->path(), root->path());
    }
    QVector<FolderPtr> folders;
    // Back to the root first, so that the folders listed are those directly on the desktop; a.mp3
    // beside them is a file and does not count.
    desktop.cd(desktop.rootFolder());
    ASSERT_TRUE(desktop.fetchFolders(folders));
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0]->path(), "/Desktop/" + home("Bureau/Sets"));
    ASSERT_TRUE(desktop.cd(folders[0]));
    EXPECT_EQ(desktop.currentFolder(), folders[0]);
    // The flag is set by a background search, so reading it before this wait would depend on
    // timing.
    musicWatch->waitForSearches();
    EXPECT_TRUE(desktop.rootFolder()->hasChildren());
    EXPECT_EQ(QByteArray(desktop.metaObject()->className()), "DesktopDataProvider");
    EXPECT_EQ(QByteArray(music.metaObject()->className()), "MusicDataProvider");
}

TEST_F(UserFolderLocationTest, MusicPathSettingMovesTheMusicFolder)
{
    MusicDataProvider music(mediaFileNamePatterns(), musicWatch, &library);
    EXPECT_EQ(music.stateWatch(), musicWatch.data());
    EXPECT_EQ(music.rootFolder()->path(), "/Music/" + home("Tunes"));
    QSignalSpy spy(musicWatch.data(), &DataProviderStateWatch::dataUpdated);

    musicWatch->setStateMap(nullptr);
    // Attached while the property is still unset, so that the next change has to reach the watch
    // through the map. The late watch below covers the other order, where the value is there
    // first.
    musicWatch->setStateMap(map.get()); // no value yet: nothing to take
    EXPECT_EQ(spy.count(), 0);
    vyr::ref_ptr<Property> setting = map->property("/Engine/Locations/MusicPath");
    setting->setValue(makeStringState(home("Elsewhere").toUtf8()), false);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<DeviceMonitor::eStatus>(), DeviceMonitor::SourceChanged);
    // The signal carries the path with the "/Music/" prefix, while musicFolderPath() gives the
    // bare folder.
    EXPECT_EQ(spy.at(0).at(1).toString(), "/Music/" + home("Elsewhere"));
    EXPECT_EQ(musicWatch->musicFolderPath(), home("Elsewhere"));

    // A watch attached to a map that holds the setting takes it at once.
    QSharedPointer<MusicStateWatch> late(new MusicStateWatch);
    QSignalSpy lateSpy(late.data(), &DataProviderStateWatch::dataUpdated);
    late->setStateMap(map.get());
    EXPECT_EQ(lateSpy.count(), 1);
    EXPECT_EQ(late->musicFolderPath(), home("Elsewhere"));

    setting->setValue(makeStringState(""), false); // an empty setting is ignored
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(musicWatch->musicFolderPath(), home("Elsewhere"));

    // The provider keeps the root it built; a clone shows the new folder.
    EXPECT_EQ(music.rootFolder()->path(), "/Music/" + home("Tunes"));
    std::unique_ptr<IDataProvider> copy(music.clone());
    EXPECT_EQ(copy->rootFolder()->path(), "/Music/" + home("Elsewhere"));
    // Entering the bare prefix puts the clone at its own root, so the listing has to show c.wav
    // from Elsewhere and not b.flac from Tunes.
    copy->cd(FolderPtr(new Folder("/Music/")));
    EXPECT_EQ(fullPaths(*copy), QStringList("/FileSystem/" + home("Elsewhere/c.wav")));
}

} // namespace
