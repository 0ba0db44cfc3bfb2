// The browser's commands around playing and analysing, over a real library:
// tracks the decks start go into the session playlist, playlist files load
// as new playlists, the iTunes preference takes the iTunes library into the
// database and out again, the file list's menu, and the analysis commands
// with the real analysis scanner.

#include "ControllerFixture.h"
#include "tests/library/ITunesTestSupport.h"

#include "library/DataProviderStateWatch.h"
#include "library/PlayListProvider.h"
#include "media/TagReader.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LeasedFile.h"
#include "tests/support/ThreadsNamed.h"

#include <QPointer>

namespace {

class CommandsTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        if (FModSystem::instance() == nullptr)
            decoders = std::make_unique<FModSystem>();
        if (PeakFileStore::instance() == nullptr) {
            PeakFileStore::makeInstance();
            ownStore = true;
        }
        ControllerTest::SetUp();
        vyr::ref_ptr<Property> p;
        // As the deck nodes make them.
        for (int d = 1; d <= 4; ++d) {
            properties.map->createProperty(p, deckPath(d, "TrackName"), makeStringState(""), true);
            properties.map->createProperty(p, deckPath(d, "Play"), makeTwoStateState(0, 0, "Pause", "Play"), true);
            properties.map->createProperty(p, deckPath(d, "LoadFailed"), makeStringState(""), true);
            properties.map->createProperty(p, deckPath(d, "LoadedLength"), makeStringState(""), true);
        }
        properties.map->createProperty(p, "/Engine/Quit", makeTwoStateState(0, 0, "Off", "On"), true);
    }

    void TearDown() override
    {
        ControllerTest::TearDown();
        if (ownStore)
            PeakFileStore::deleteInstance();
    }

    static QByteArray deckPath(int deck, const char* leaf)
    {
        return QStringLiteral("/Engine/Deck%1/Deck/%2").arg(deck).arg(leaf).toUtf8();
    }
    // Safe on any thread: the state map takes changes from any.
    void load(int deck, const QString& path)
    {
        properties.map->property(deckPath(deck, "TrackName"))->translator<StringTranslator>()->setString(path);
    }
    // As the deck reports a load that failed.
    void fail(int deck, const QString& path)
    {
        properties.map->property(deckPath(deck, "LoadFailed"))->translator<StringTranslator>()->setString(path);
    }
    void play(int deck, bool on)
    {
        properties.map->property(deckPath(deck, "Play"))->translator<TwoStateTranslator>()->setOn(on);
    }

    PlayListProvider* sharedPlaylists() const
    {
        return dynamic_cast<PlayListProvider*>(browser->providerForPath("/PlayLists/"));
    }
    // The file paths of a playlist, in order, read on a provider of the test's own.
    QStringList playlistFiles(const QString& path)
    {
        PlayListProvider reader(playlistWatch, properties.map.get(), &library);
        const FolderPtr folder = reader.folderForPath(path);
        SongsVector stored;
        if (!folder || !reader.cd(folder) || !reader.fetchAllSongs(stored))
            return {"no playlist " + path};
        QStringList paths;
        for (const SongPtr& song : stored)
            paths << song->path();
        return paths;
    }

    // Waits for the running preparation without handling events, so the
    // scanner's end does not reset the counts meanwhile.
    void waitForPreparation()
    {
        while (browser->isJobRunning(ZorletBrowserController::AnalysisPreparationJob))
            std::this_thread::yield();
    }

    // Selects the rows in the focused view (the file list or the location tree).
    void selectInFileList(const QList<int>& rows)
    {
        QApplication::setActiveWindow(browser.get());
        browser->fileList()->setFocus();
        ASSERT_TRUE(browser->fileList()->hasFocus());
        browser->fileList()->clearSelection();
        for (int r : rows)
            browser->fileList()->selectionModel()->select(songs()->index(r, 0),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void selectLocation(const QString& path)
    {
        QApplication::setActiveWindow(browser.get());
        browser->locationTree()->setFocus();
        ASSERT_TRUE(browser->locationTree()->hasFocus());
        const QModelIndex target = row(path);
        ASSERT_TRUE(target.isValid()) << path.toStdString();
        browser->locationTree()->selectionModel()->select(target, QItemSelectionModel::ClearAndSelect);
    }

    void addToCrate(const QString& crate, const QStringList& paths)
    {
        CrateProvider writer(crateWatch, &library);
        writer.cd(writer.rootFolder());
        FolderPtr folder = writer.folderForPath(crate);
        if (!folder)
            folder = writer.addFolder(crate);
        ASSERT_TRUE(folder);
        writer.cd(folder);
        writer.addSongs(makeSongs(paths, "/FileSystem/"));
    }

    std::unique_ptr<FModSystem> decoders;
    bool ownStore = false;
};

// Each step starts with an empty session playlist (a playlist holds a song
// once, so a second addition shows only after the first was taken out).
// Load and play: added; pause and play: not again; unloaded and loaded
// again: again; each deck that starts it: again; an empty deck, and play
// after an unload: nothing; two loads and starts before the main thread
// looks: both. From the main thread and from another thread, whose changes
// arrive later.
TEST_F(CommandsTest, ThreadedAndDirectPlayTrackingAddsEachLoadOnceAtItsFirstStart)
{
    const QString set1 = sets + "/set1.wav", set2 = sets + "/set2.wav";
    const FolderPtr session = sharedPlaylists()->sessionPlaylist();
    ASSERT_TRUE(session);
    struct Step
    {
        std::function<void()> act;
        QStringList added;
    };
    const QList<Step> steps = {
        {[&] { load(1, set1); play(1, true); }, {set1}},
        {[&] { play(1, false); play(1, true); play(1, true); }, {}},
        {[&] { play(1, false); load(1, ""); load(1, set1); play(1, true); }, {set1}},
        {[&] { load(2, set2); play(2, true); }, {set2}},
        {[&] { load(3, set2); play(3, true); }, {set2}},
        {[&] { play(4, true); }, {}},
        {[&] { load(1, ""); play(1, false); play(1, true); }, {}},
        {[&] { play(1, false); load(1, set1); play(1, true); play(1, false); load(1, set2); play(1, true); },
         {set1, set2}},
    };
    for (bool onThread : {false, true}) {
        for (int d = 1; d <= 4; ++d) {
            play(d, false);
            load(d, "");
        }
        for (int i = 0; i < steps.size(); ++i) {
            PlayListProvider emptier(playlistWatch, properties.map.get(), &library);
            emptier.cd(session);
            SongsVector stored;
            emptier.fetchAllSongs(stored);
            emptier.removeSongs(stored);
            if (onThread) {
                std::thread worker(steps[i].act);
                worker.join();
                QCoreApplication::processEvents();
            } else {
                steps[i].act();
            }
            EXPECT_EQ(playlistFiles(session->path()), steps[i].added) << "step " << i << " thread " << onThread;
        }
    }
    EXPECT_EQ(browser->playedFiles(), QSet<QString>({set1, set2}));
}

// Loaded before the list is shown: marked when it arrives; loaded while it
// is shown: marked at once.
TEST_F(CommandsTest, LoadedTracksAreMarkedPlayedInTheShownList)
{
    const QString set1 = sets + "/set1.wav", set2 = sets + "/set2.wav", set3 = sets + "/set3.wav";
    load(1, set1);
    load(2, set2);
    choose("/Database/" + sets);
    const auto played = [&] {
        QStringList paths;
        for (int r = 0; r < songs()->rowCount(); ++r)
            if (songs()->itemAtRow(r)->isPlayed())
                paths << songs()->itemAtRow(r)->song()->path();
        paths.sort();
        return paths;
    };
    EXPECT_EQ(played(), QStringList({set1, set2}));
    load(3, set3);
    EXPECT_EQ(played(), QStringList({set1, set2, set3}));
}

TEST_F(CommandsTest, ATrackThatFailedToLoadIsNotMarkedPlayed)
{
    const QString set1 = sets + "/set1.wav", set2 = sets + "/set2.wav", set3 = sets + "/set3.wav";
    load(1, set1);
    load(2, set1); // the same file on a second deck, loaded fine
    choose("/Database/" + sets);
    const auto played = [&] {
        QStringList paths;
        for (int r = 0; r < songs()->rowCount(); ++r)
            if (songs()->itemAtRow(r)->isPlayed())
                paths << songs()->itemAtRow(r)->song()->path();
        paths.sort();
        return paths;
    };
    load(3, set3);
    load(4, set2);
    EXPECT_EQ(played(), QStringList({set1, set2, set3}));
    fail(3, set3);
    fail(2, set1);
    EXPECT_EQ(played(), QStringList({set1, set2})) << "set1 stays marked: deck 1 holds it";
    EXPECT_EQ(browser->playedFiles(), QSet<QString>({set1, set2}));
}

// What a deck decoded of a file becomes the song's length at once, in the
// library and in the shown list; the other songs keep theirs.
TEST_F(CommandsTest, TheLengthADeckDecodedReplacesTheSongsLengthInTheLibraryAndTheShownList)
{
    const QString set1 = sets + "/set1.wav", set2 = sets + "/set2.wav";
    choose("/Database/" + sets);
    const auto shownLength = [&](const QString& path) {
        for (int r = 0; r < songs()->rowCount(); ++r)
            if (songs()->itemAtRow(r)->song()->path() == path)
                return songs()->itemAtRow(r)->song()->length();
        return QStringLiteral("not shown");
    };
    const auto storedLength = [&](const QString& path) {
        auto e = engine();
        const SongPtr song = e->findSong("/FileSystem/", path);
        return song ? song->length() : QStringLiteral("no row");
    };
    // The shown songs' tags are read in the background first: their lengths
    // come from the files' headers.
    ASSERT_TRUE(waitUntil([&] { return !storedLength(set1).isEmpty() && !storedLength(set2).isEmpty(); }));
    ASSERT_TRUE(settled());
    const QString before = storedLength(set2);
    ASSERT_NE(shownLength(set1), "00:07");
    load(1, set1);
    properties.map->property(deckPath(1, "LoadedLength"))->translator<StringTranslator>()->setString("7420");
    EXPECT_EQ(storedLength(set1), "00:07");
    EXPECT_EQ(shownLength(set1), "00:07");
    EXPECT_EQ(storedLength(set2), before);
}

TEST_F(CommandsTest, ShownSessionPlaylistListsTheTrackJustStarted)
{
    const FolderPtr session = sharedPlaylists()->sessionPlaylist();
    ASSERT_TRUE(session);
    choose(session->path());
    EXPECT_EQ(songs()->rowCount(), 0);
    load(2, sets + "/set3.wav");
    play(2, true);
    ASSERT_TRUE(waitUntil([&] { return settled() && songs()->rowCount() == 1; }));
    EXPECT_TRUE(rowPaths().first().endsWith(sets + "/set3.wav"));
    EXPECT_TRUE(songs()->itemAtRow(0)->isPlayed());
}

TEST_F(CommandsTest, QuittingRemovesTheSessionPlaylistOnlyWhenEmpty)
{
    for (bool played : {false, true}) {
        if (!browser) {
            root.reset(new ZorletScriptRoot(properties.map.get(), &host));
            browser.reset(new ZorletBrowserController(root.get(), nullptr, root.get()));
        }
        const FolderPtr session = sharedPlaylists()->sessionPlaylist();
        ASSERT_TRUE(session);
        if (played) {
            load(1, sets + "/set1.wav");
            play(1, true);
        }
        properties.map->property("/Engine/Quit")->translator<TwoStateTranslator>()->setOn(true);
        QCoreApplication::processEvents();
        PlayListProvider reader(playlistWatch, properties.map.get(), &library);
        EXPECT_EQ(bool(reader.folderForPath(session->path())), played);
        properties.map->property("/Engine/Quit")->translator<TwoStateTranslator>()->setOn(false);
        browser.reset();
        root.reset();
    }
}

TEST_F(CommandsTest, PlaylistFileBecomesANewPlaylistInFileOrder)
{
    const QString lists = QDir::cleanPath(files.path()) + "/Lists";
    ASSERT_TRUE(QDir().mkpath(lists));
    const QString file = lists + "/Set 1.m3u";
    ASSERT_TRUE(writeFile(file, QByteArray("\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:10,A - B\r\n../Sets/set2.wav\r\n")
                                    + (sets + "/set1.wav\n").toUtf8() + "gone.wav\n"
                                    + "http://radio.example/stream.mp3\n"));
    const int busyBefore = busyValue();
    ValueLog busyValues(properties.busy);
    browser->loadNamedPlaylist(file);
    // Counted while loading (the tag reading it asks for counts on its own).
    EXPECT_TRUE(busyValues.taken().contains(QString::number(busyBefore + 1)));

    EXPECT_EQ(playlistFiles("/PlayLists/Set 1"), QStringList({sets + "/set2.wav", sets + "/set1.wav", lists + "/gone.wav"}));
    EXPECT_TRUE(logged("Media file doesn't exists:/FileSystem/" + lists + "/gone.wav"));
    EXPECT_FALSE(logged("Media file doesn't exists:/FileSystem/" + sets));
    EXPECT_TRUE(QFileInfo::exists(files.path() + "/Playlists/Set 1.M3U"));
    const QModelIndex playlists = locations()->indexOfLocation("/PlayLists/");
    EXPECT_TRUE(locations()->indexOfFolder(FolderPtr(new Folder("/PlayLists/Set 1"))).isValid());
    const int rows = locations()->rowCount(playlists);

    // Files that cannot be read make nothing; loading it again adds no second row.
    for (const QString& other : {QString(), lists + "/absent.m3u", lists})
        browser->loadNamedPlaylist(other);
    browser->loadNamedPlaylist(file);
    EXPECT_EQ(locations()->rowCount(playlists), rows);
    EXPECT_TRUE(waitUntil([&] { return busyValue() == busyBefore; }));
    choose("/PlayLists/Set 1");
    EXPECT_GE(songs()->rowCount(), 3);
}

// The iTunes library the test writes: its tracks are generated files.
class ITunesCommandsTest : public CommandsTest
{
protected:
    void SetUp() override
    {
        CommandsTest::SetUp();
        music = QDir::cleanPath(files.path()) + "/iTunesMusic";
        ASSERT_TRUE(QDir().mkpath(music));
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(scanfixtures::taggedTone(track(i), scanfixtures::Tags{"iT", QStringLiteral("T%1").arg(i)}));
    }
    QString track(int i) const { return QStringLiteral("%1/it%2.wav").arg(music).arg(i); }
    bool writeLibrary(const QList<int>& ids)
    {
        QList<ITunesTrackText> tracks;
        for (int id : ids)
            tracks << ITunesTrackText{id, "file://localhost" + track(id), QStringLiteral("T%1").arg(id), QString()};
        return writeFile(music + "/iTunes Music Library.xml", libraryXml(tracks, playlistXml("Library", ids)).toUtf8());
    }
    void setPreference(bool on)
    {
        properties.map->property("/Engine/Preferences/SearchITunes")->translator<TwoStateTranslator>()->setOn(on);
        QCoreApplication::processEvents();
    }
    int logCount(const QString& text) const
    {
        int n = 0;
        for (const QString& line : log.of(QtDebugMsg))
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    // The shown database list once settled, after the jobs' refresh arrived.
    QStringList shownITunesKeys()
    {
        EXPECT_TRUE(waitUntil([&] { return !browser->isJobRunning(ZorletBrowserController::ITunesImportJob)
                                           && !browser->isJobRunning(ZorletBrowserController::ITunesRemovalJob)
                                           && busyValue() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(settled());
        EXPECT_EQ(rowPaths(), toolSongKeys(dir.path(), "/Database/"));
        return rowPaths().filter(QRegularExpression("^/iTunes/"));
    }

    QString music;
};

TEST_F(ITunesCommandsTest, PreferenceImportsAfterTheFirstReadingRemovesAndFollowsRewrites)
{
    vyr::ref_ptr<Property> preference;
    properties.map->createProperty(preference, "/Engine/Preferences/SearchITunes",
                                   makeTwoStateState(0, 1, "No", "Yes"), true);
    QSignalSpy readings(browser->providerForPath("/iTunes/")->stateWatch(), &DataProviderStateWatch::dataUpdated);
    choose("/Database/");
    const int fixtureRows = songs()->rowCount();
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };

    // Switched on before any reading (state 0): nothing happens.
    setPreference(true);
    EXPECT_TRUE(shownITunesKeys().isEmpty());
    EXPECT_EQ(browser->iTunesState(), 0);
    EXPECT_EQ(logCount("started to add itunes songs to DB"), 0);

    // The first reading imports everything the library's "Library" holds.
    ASSERT_TRUE(writeLibrary({1, 2, 3}));
    setText("/Engine/Locations/ITunesPath", music);
    ASSERT_TRUE(waitUntil([&] { return logCount("Finished to add") == 1 && browser->iTunesState() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return songs()->rowCount() == fixtureRows + 3; }));
    const QStringList all = {"/iTunes/" + track(1), "/iTunes/" + track(2), "/iTunes/" + track(3)};
    EXPECT_EQ(sorted(shownITunesKeys()), all);

    // Off: out again, the time logged; off once more: nothing.
    int removals = logCount("Remove iTunes from database: ");
    setPreference(false);
    EXPECT_TRUE(shownITunesKeys().isEmpty());
    EXPECT_EQ(browser->iTunesState(), 2);
    EXPECT_EQ(logCount("Remove iTunes from database: "), removals + 1);
    EXPECT_EQ(songs()->rowCount(), fixtureRows);
    browser->stateChanged(preference.get());
    EXPECT_TRUE(shownITunesKeys().isEmpty());
    EXPECT_EQ(logCount("Remove iTunes from database: "), removals + 1);

    // On: imported; an import asked while imported does nothing.
    setPreference(true);
    EXPECT_EQ(sorted(shownITunesKeys()), all);
    browser->stateChanged(preference.get());
    EXPECT_EQ(sorted(shownITunesKeys()), all);
    EXPECT_EQ(logCount("Finished to add"), 2);

    // A rewritten library with the preference on: removed and imported anew.
    removals = logCount("Remove iTunes from database: ");
    int read = readings.count();
    ASSERT_TRUE(writeLibrary({2, 3}));
    ASSERT_TRUE(waitUntil([&] { return readings.count() > read && logCount("Finished to add") == 3; }));
    EXPECT_EQ(sorted(shownITunesKeys()), all.mid(1));
    EXPECT_EQ(logCount("Remove iTunes from database: "), removals + 1);
    EXPECT_EQ(browser->iTunesState(), 1);

    // With the preference off a new reading only sets the state.
    setPreference(false);
    EXPECT_TRUE(shownITunesKeys().isEmpty());
    removals = logCount("Remove iTunes from database: ");
    read = readings.count();
    ASSERT_TRUE(writeLibrary({1}));
    ASSERT_TRUE(waitUntil([&] { return readings.count() > read; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownITunesKeys().isEmpty());
    EXPECT_EQ(browser->iTunesState(), 2);
    EXPECT_EQ(logCount("Remove iTunes from database: "), removals);
    EXPECT_EQ(logCount("Finished to add"), 3);
}

TEST_F(CommandsTest, FileListMenuListsCratesDepthFirstAndTopLevelPlaylists)
{
    struct Case
    {
        QString location;
        QStringList entries;
    };
    const QStringList analysis = {"Analyze File(s)", "Force Analyze File(s)", "Stop analyzing", "Stop adding to DB"};
    const QList<Case> cases = {
        {"/Database/" + sets, QStringList() << "Add to Crates" << "Add to Playlist" << "Remove file(s)" << analysis},
        {"/Crates/House",
         QStringList() << "Add to Database" << "Add to Crates" << "Add to Playlist" << "Remove file(s)" << analysis},
    };
    for (const Case& c : cases) {
        choose(c.location);
        ASSERT_GT(songs()->rowCount(), 0);
        selectInFileList({0});
        browser->contextMenu()->hide();
        browser->audioDataContextMenu(QPoint());
        EXPECT_EQ(menuTexts(), c.entries) << c.location.toStdString();
    }
    QStringList crates, playlists;
    for (QAction* entry : browser->crateEntries())
        crates << entry->whatsThis();
    for (QAction* entry : browser->playlistEntries())
        playlists << entry->whatsThis();
    const int house = crates.indexOf("/Crates/House");
    ASSERT_GE(house, 0);
    EXPECT_EQ(crates.value(house + 1), "/Crates/House/Deep");
    EXPECT_EQ(crates.size(), 3);
    EXPECT_TRUE(crates.contains("/Crates/Disco"));
    EXPECT_EQ(browser->crateEntries().value(house + 1)->text(), "Deep");
    playlists.sort();
    EXPECT_EQ(playlists, QStringList({"/PlayLists/Friday", "/PlayLists/Saturday",
                                      sharedPlaylists()->sessionPlaylist()->path()}));
    QMenu* crateMenu = browser->contextMenu()->actions().at(1)->menu();
    ASSERT_TRUE(crateMenu);
    EXPECT_EQ(crateMenu->actions().first()->text(), "* Add to new crate");

    // An entry adds the selection; the next menu's entries replace (and delete) these.
    QPointer<QAction> disco = browser->crateEntries().at(crates.indexOf("/Crates/Disco"));
    browser->contextMenu()->hide();
    selectInFileList({0});
    disco->trigger();
    CrateProvider reader(crateWatch, &library);
    reader.cd(reader.folderForPath("/Crates/Disco"));
    SongsVector inDisco;
    reader.fetchAllSongs(inDisco);
    ASSERT_EQ(inDisco.size(), 1);
    EXPECT_EQ(inDisco.first()->path(), songs()->itemAtRow(0)->song()->path());
    browser->audioDataContextMenu(QPoint());
    EXPECT_TRUE(disco.isNull());
    browser->contextMenu()->hide();
}

TEST_F(CommandsTest, AnalysisQueuesWhatNeedsItAndForcedAll)
{
    const QString loops = QDir::cleanPath(files.path()) + "/Loops";
    ASSERT_TRUE(QDir().mkpath(loops));
    SongsVector stored;
    for (int i = 1; i <= 3; ++i) {
        const QString path = QStringLiteral("%1/loop%2.wav").arg(loops).arg(i);
        ASSERT_TRUE(scanfixtures::taggedLoop(path, 120.0, 8.0, scanfixtures::Tags("Loop", QString::number(i))));
        stored << SongPtr(new Song("/FileSystem/", path));
    }
    {
        DBDataProvider writer(&library);
        writer.cd(writer.rootFolder());
        writer.cd(writer.addFolder("/Database/" + loops));
        writer.addSongs(stored);
    }
    choose("/Database/" + loops);
    ASSERT_EQ(songs()->rowCount(), 3);
    // The analysis files are asked off the main thread: what was queued
    // shows as the analyses the spider ran once the preparation ended.
    QSignalSpy analysed(browser->analysisSpider(), &DataSpider::arrivedZad);
    const auto ran = [&](int count) {
        return waitUntil([&] {
            return analysed.count() == count && browser->analysisTotal() == 0
                   && !browser->isJobRunning(ZorletBrowserController::AnalysisPreparationJob);
        });
    };

    // One analysed first.
    selectInFileList({1});
    browser->action(ZorletBrowserController::AnalyzeFiles)->trigger();
    ASSERT_TRUE(ran(1));
    EXPECT_FALSE(songNeedsAnalysis(songs()->itemAtRow(1)->song(), false));

    struct Case
    {
        ZorletBrowserController::Action action;
        int queued;
    };
    for (const Case& c : {Case{ZorletBrowserController::AnalyzeFiles, 2},
                          Case{ZorletBrowserController::ForceAnalyzeFiles, 3}}) {
        selectInFileList({0, 1, 2});
        const int before = analysed.count();
        browser->action(c.action)->trigger();
        ASSERT_TRUE(ran(before + c.queued)) << c.action;
    }
    for (int r = 0; r < 3; ++r)
        EXPECT_FALSE(songNeedsAnalysis(songs()->itemAtRow(r)->song(), false)) << r;
}

// A database folder lists its own songs only (a crate would list its
// sub-crates' songs too).
TEST_F(CommandsTest, RecursiveAnalysisTakesTheWholeTreeAndTheFolderAloneItsOwnSongs)
{
    {
        DBDataProvider writer(&library);
        writer.cd(writer.rootFolder());
        const FolderPtr tree = writer.addFolder("/Database/Tree");
        ASSERT_TRUE(tree);
        writer.cd(tree);
        writer.addSongs(makeSongs({"/m/t1.mp3", "/m/t2.mp3"}, "/FileSystem/"));
        const FolderPtr sub = writer.addFolder("/Database/Tree/Sub");
        ASSERT_TRUE(sub);
        writer.cd(sub);
        writer.addSongs(makeSongs({"/m/s1.mp3", "/m/s2.mp3", "/m/s3.mp3"}, "/FileSystem/"));
    }
    ASSERT_TRUE(row("/Database/Tree/Sub").isValid());
    struct Case
    {
        ZorletBrowserController::Action action;
        int queued;
    };
    for (const Case& c : {Case{ZorletBrowserController::AnalyzeFiles, 2},
                          Case{ZorletBrowserController::AnalyzeFilesRecursively, 5},
                          Case{ZorletBrowserController::ForceAnalyzeFilesRecursively, 5}}) {
        selectLocation("/Database/Tree");
        browser->action(c.action)->trigger();
        waitForPreparation();
        EXPECT_EQ(browser->analysisTotal(), c.queued) << c.action;
        // Clears the queue for the next case.
        browser->stopAnalyzeSlot();
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntil([&] { return browser->analysisTotal() == 0; }));
    }
}

TEST_F(CommandsTest, StopDuringALargePreparationEndsItWithinOneSong)
{
    QStringList many;
    for (int i = 0; i < 4000; ++i)
        many << QStringLiteral("/m/many/%1.mp3").arg(i);
    addToCrate("/Crates/Disco", many);
    selectLocation("/Crates/Disco");
    browser->action(ZorletBrowserController::AnalyzeFilesRecursively)->trigger();
    while (browser->analysisTotal() < 5 && browser->isJobRunning(ZorletBrowserController::AnalysisPreparationJob))
        std::this_thread::yield();
    browser->stopAnalyzeSlot();
    const int atStop = browser->analysisTotal();
    waitForPreparation();
    EXPECT_LE(browser->analysisTotal(), atStop + 1);
    EXPECT_LT(browser->analysisTotal(), 4000);
    ASSERT_TRUE(waitUntil([&] { return browser->analysisTotal() == 0; }));
    EXPECT_TRUE(logged("stop waiting analyze finished"));
}

TEST_F(CommandsTest, MissingFilesAreReportedOnlyWhileAPlaylistIsShown)
{
    struct Case
    {
        QString location;
        bool reported;
    };
    int n = 0;
    for (const Case& c : {Case{"/Database/" + sets, false}, Case{"/PlayLists/Saturday", true},
                          Case{"/Crates/Disco", false}}) {
        choose(c.location);
        SongPtr gone(new Song("/FileSystem/", QStringLiteral("/gone/%1.wav").arg(++n)));
        gone->setId(7);
        emit browser->metadataSpider()->arrivedSong(gone, DataSpider::NotOpened);
        EXPECT_EQ(logged("Media file doesn't exists:" + gone->fullPath()), c.reported) << c.location.toStdString();
    }
}

TEST_F(CommandsTest, ReplacedSongChangesItsRowAndHasItsTagsRead)
{
    choose("/Database/" + sets);
    const QString moved = QDir::cleanPath(files.path()) + "/moved.wav";
    ASSERT_TRUE(QFile::copy(sets + "/set2.wav", moved));
    QSignalSpy arrived(browser->metadataSpider(), &DataSpider::arrivedSong);
    browser->replaceSong("/FileSystem/", sets + "/set2.wav", moved);
    EXPECT_TRUE(rowPaths().contains("/FileSystem/" + moved));
    EXPECT_FALSE(rowPaths().contains("/FileSystem/" + sets + "/set2.wav"));
    ASSERT_TRUE(waitUntil([&] {
        for (const QList<QVariant>& signal : arrived)
            if (signal.at(0).value<SongPtr>()->path() == moved)
                return true;
        return false;
    }));
}

// Destroying the browser while the iTunes import and an analysis preparation
// run: it returns once both ended, and the import is all or nothing.
TEST_F(ITunesCommandsTest, ThreadTeardownMidImportAndMidPreparationWaitsForBoth)
{
    QList<int> ids;
    QList<ITunesTrackText> tracks;
    for (int id = 1; id <= 3000; ++id) {
        ids << id;
        tracks << ITunesTrackText{id, QStringLiteral("file://localhost/m/it/%1.mp3").arg(id), "T", QString()};
    }
    ASSERT_TRUE(writeFile(music + "/iTunes Music Library.xml", libraryXml(tracks, playlistXml("Library", ids)).toUtf8()));
    QStringList many;
    for (int i = 0; i < 3000; ++i)
        many << QStringLiteral("/m/many/%1.mp3").arg(i);
    addToCrate("/Crates/Disco", many);

    vyr::ref_ptr<Property> preference;
    properties.map->createProperty(preference, "/Engine/Preferences/SearchITunes",
                                   makeTwoStateState(1, 1, "No", "Yes"), true);
    setText("/Engine/Locations/ITunesPath", music);
    // The resynchronisation has begun (the log is not read while threads write it).
    ASSERT_TRUE(waitUntil([&] { return browser->iTunesState() != 0; }));
    selectLocation("/Crates/Disco");
    browser->action(ZorletBrowserController::AnalyzeFilesRecursively)->trigger();
    browser.reset();

    const QStringList keys = toolSongKeys(dir.path(), "/Database/").filter(QRegularExpression("^/iTunes/"));
    EXPECT_TRUE(keys.isEmpty() || keys.size() == 3000) << keys.size();
}

} // namespace

// A played track whose file takes long to open (a write lease held on it
// makes every open wait until it is let go, as a hung network mount does)
// holds the quit no longer than the reader's wait: the track played before
// it is stored with its tags, the session playlist's file is whole and lists
// both, the hanging one by its path alone. When the file answers after the
// browser and its library are gone, the reading given up stores nothing and
// its thread ends.
TEST_F(CommandsTest, AQuitGivesUpATagReadThreadThatHangsAndKeepsTheSessionFileWhole)
{
    const QString quick = files.path() + "/quick.wav";
    const QString slow = files.path() + "/slow.wav";
    ASSERT_TRUE(scanfixtures::taggedTone(quick, scanfixtures::Tags{"Quick Artist", "Quick Title"}));
    ASSERT_TRUE(scanfixtures::taggedTone(slow, scanfixtures::Tags{"Slow Artist", "Slow Title"}));
    testsupport::LeasedFile held(slow, 10);
    if (!held.held())
        GTEST_SKIP() << held.why();

    const FolderPtr session = sharedPlaylists()->sessionPlaylist();
    ASSERT_TRUE(session);
    const QString sessionFile = files.path() + "/Playlists/" + session->name() + ".M3U";
    load(1, quick);
    play(1, true);
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return testsupport::readBytes(sessionFile).contains("Quick Artist - Quick Title");
    }));
    load(2, slow);
    play(2, true);
    // The reader's open of the file now waits on the lease.
    ASSERT_TRUE(waitUntil([&] { return held.opening(); })) << "the tags of the file were never read";

    properties.map->property("/Engine/Quit")->translator<TwoStateTranslator>()->setOn(true);
    QCoreApplication::processEvents();
    const QByteArray whole = testsupport::readBytes(sessionFile);
    browser.reset();
    root.reset();
    held.letGo();

    EXPECT_EQ(QString::fromUtf8(whole).split('\n').filter(QRegularExpression("^[^#].")),
              QStringList({quick, slow}));
    EXPECT_TRUE(whole.contains("Quick Artist - Quick Title")) << whole.toStdString();
    EXPECT_FALSE(whole.contains("Slow Title")) << "the quit waited for the file: " << whole.toStdString();
    EXPECT_TRUE(whole.endsWith('\n')) << whole.toStdString();

    // The file answers now, to a reader whose browser and library are gone.
    EXPECT_TRUE(waitUntil([] { return testsupport::threadsNamed("PlayedTrackTags") == 0; }));
    auto e = engine();
    const SongPtr stored = e ? e->findSong("/FileSystem/", slow) : SongPtr();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title(), QString()) << "stored after the quit";
    EXPECT_EQ(testsupport::readBytes(sessionFile), whole);
}
