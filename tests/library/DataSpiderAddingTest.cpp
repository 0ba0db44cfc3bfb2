/*
 * Runs the spider over real folders of tagged sound files and checks the stored folders and songs,
 * the events it sends and the course of its progress properties. The fixture lays out a folder
 * with three tracks and a subfolder with two; a test queues addFolder() jobs, calls start() and
 * waits for the queue to finish before it reads the database. Jobs may be queued before or after
 * start(), and both orders occur here. Recorder callbacks run in the middle of a job, which lets a
 * test take counts or cancel at a known point.
 */
#include "LibraryTestSupport.h"
#include "ScanFixtures.h"
#include "SpiderTestSupport.h"

#include "library/CrateProvider.h"
#include "library/DBDataProvider.h"
#include "library/DataSpider.h"
#include "library/FSDataProvider.h"
#include "platform/NativePath.h"
#include "tests/support/RawNameFiles.h"

#include <QDir>

#include <sys/stat.h>
#include <cstdio>

namespace {

using scanfixtures::Tags;

// The expected numbers all come from this tree: 3 songs in Music and 2 in Music/House, 5 together.
// The recorder of each test is made after its spider and so is destroyed before it.
class DataSpiderAddingTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(music.isValid());
        // Cleaned because the tests build the expected library paths from this text and compare
        // them literally.
        top = QDir::cleanPath(music.path()) + "/Music";
        sub = top + "/House";
        ASSERT_TRUE(QDir().mkpath(sub));
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(scanfixtures::taggedTone(QStringLiteral("%1/track%2.wav").arg(top).arg(i),
                                                 Tags{"Artist", QStringLiteral("Top %1").arg(i)}));
        // The upper-case suffix is deliberate: these two files are part of the expected 5, so the
        // file name patterns have to match regardless of case.
        for (int i = 1; i <= 2; ++i)
            ASSERT_TRUE(scanfixtures::taggedTone(QStringLiteral("%1/deep%2.WAV").arg(sub).arg(i),
                                                 Tags{"DJ", QStringLiteral("House %1").arg(i)}));
        database.reset(new DBDataProvider(&library));
    }

    // The disk path is absolute, so the library path holds two slashes in a row, as in
    // "/Database//tmp/x/Music".
    FolderPtr databaseFolder(const QString& disk) { return folderAt("/Database/" + disk); }

    QTemporaryDir music;
    QString top, sub;
    QSharedPointer<IDataProvider> database;
    SpiderProperties properties;
    SteppingClock clock{70};
};

TEST_F(DataSpiderAddingTest, FolderTreeBecomesFlatFoldersWithProgress)
{
    // The log and the spider share one clock, so the logged times can be held against the spider's
    // own throttling.
    PropertyLog log(properties, &clock);
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library, nullptr, clock.function());
    SpiderRecorder recorder(spider);
    std::vector<std::pair<qint64, qint64>> countsWhenFolderDone; // (done, total) at each addingFolder(false)
    // Must be set before start(), as events come from then on. Code 0 marks the end of a folder
    // and code 1 its beginning.
    recorder.onEvent = [&](const SpiderEvent& e) {
        if (e.name == QLatin1String("addingFolder") && e.code == 0)
            countsWhenFolderDone.emplace_back(spider.fileCountTree().doneCount(), spider.fileCountTree().totalCount());
    };
    spider.addFolder(database, database->rootFolder(), top);
    spider.start(5);
    ASSERT_TRUE(recorder.waitForFinished());

    // Two location folders, both directly under the database root.
    const FolderPtr topFolder = databaseFolder(top);
    const FolderPtr subFolder = databaseFolder(sub);
    ASSERT_TRUE(topFolder && subFolder);
    const FolderPtr root = folderAt("/Database/");
    EXPECT_EQ(topFolder->parentId(), root->id());
    // House lies inside Music on disk, but its location folder is a sibling of Music's and not a
    // child.
    EXPECT_EQ(subFolder->parentId(), root->id());
    EXPECT_EQ(songPaths(topFolder), QStringList({top + "/track1.wav", top + "/track2.wav", top + "/track3.wav"}));
    const SongsVector house = songsOf(subFolder);
    ASSERT_EQ(house.size(), 2);
    EXPECT_EQ(house[0]->title(), "House 1");
    EXPECT_EQ(house[0]->artist(), "DJ");
    EXPECT_EQ(house[0]->provider(), "/FileSystem/");
    // A song is put into the target folder as well as into its location folder, so the root lists
    // 3 + 2 = 5.
    EXPECT_EQ(songsOf(root).size(), 5);
    EXPECT_EQ(recorder.count("updateFoldersTree"), 2);

    // The whole tree is counted before anything is added. When Music is done the counts are
    // therefore 3 of 5, not 3 of 3, and after House 5 of 5.
    const std::vector<std::pair<qint64, qint64>> expected{{3, 5}, {5, 5}};
    EXPECT_EQ(countsWhenFolderDone, expected);

    // Texts in order: counting, gathering, then what is being added.
    QStringList texts;
    for (const PropertyLog::Change& change : log.changes())
        if (change.property == QLatin1String("BrowserAddingProgressInfo"))
            texts << change.text;
    ASSERT_GE(texts.size(), 3);
    EXPECT_EQ(texts[0], "Calculating progress...");
    EXPECT_EQ(texts[1], "Gathering information on " + top);
    for (int i = 2; i < texts.size(); ++i)
        EXPECT_TRUE(texts[i].startsWith("Adding: " + top)) << qPrintable(texts[i]);

    // Progress rises; throttled updates lie at least 200 ms apart; it ends off and 0.
    float last = 0.0f;
    // Lies far enough back for the first change to pass the 200 ms check even at time 0: 0 -
    // (-1000) = 1000.
    qint64 lastTime = -1000;
    bool on = false;
    for (const PropertyLog::Change& change : log.changes()) {
        if (change.property == QLatin1String("BrowserAddingProgressVisible")) {
            on = change.value > 0.5f;
            continue;
        }
        // Values written while the display is off are left out. The reset to 0 at the end would
        // break the rising order, so it has to come after the switch-off.
        if (change.property != QLatin1String("BrowserAddingProgress") || !on)
            continue;
        EXPECT_GE(change.value, last);
        EXPECT_GE(change.time - lastTime, 200);
        last = change.value;
        lastTime = change.time;
    }
    EXPECT_GT(last, 0.0f);
    EXPECT_FALSE(properties.isVisible());
    EXPECT_EQ(properties.progressValue(), 0.0f);
    // The counts are dropped once the queue is finished, so the next run does not start from 5 of
    // 5.
    EXPECT_EQ(spider.fileCountTree().totalCount(), 0);
}

TEST_F(DataSpiderAddingTest, AddingAgainMakesNoDuplicates)
{
    for (int round = 0; round < 2; ++round) {
        // A new spider for each round: the second can learn of the songs already added only from
        // the library.
        DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
        SpiderRecorder recorder(spider);
        spider.start(5);
        // The trailing slash must not lead to a second location: the folder is looked up without
        // it below.
        spider.addFolder(database, database->rootFolder(), top + "/");
        ASSERT_TRUE(recorder.waitForFinished());
    }
    EXPECT_EQ(storedSongs(), 5);
    EXPECT_EQ(storedFolders(), 3); // the root and two folders
    EXPECT_EQ(songsOf(folderAt("/Database/")).size(), 5);
    EXPECT_EQ(songsOf(databaseFolder(top)).size(), 3);
}

TEST_F(DataSpiderAddingTest, FolderWithoutFilesMakesNoLocationFolder)
{
    const QString parent = QDir::cleanPath(music.path());
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
    SpiderRecorder recorder(spider);
    spider.start(5);
    spider.addFolder(database, database->rootFolder(), parent);
    ASSERT_TRUE(recorder.waitForFinished());
    EXPECT_FALSE(databaseFolder(parent));
    EXPECT_TRUE(databaseFolder(top));
    EXPECT_TRUE(databaseFolder(sub));
    // One job per folder: each says it begins and, being recursive, ends.
    EXPECT_EQ(recorder.count("addingFolder"), 6);
}

TEST_F(DataSpiderAddingTest, NonRecursiveAddingIgnoresSubfolders)
{
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
    SpiderRecorder recorder(spider);
    spider.start(5);
    spider.addFolder(database, database->rootFolder(), top, false);
    ASSERT_TRUE(recorder.waitForFinished());
    EXPECT_TRUE(databaseFolder(top));
    EXPECT_FALSE(databaseFolder(sub));
    const std::vector<SpiderEvent> adding = recorder.named("addingFolder");
    // A job that is not recursive sends only its beginning, so a listener must not wait for an end
    // event here.
    ASSERT_EQ(adding.size(), 1u);
    EXPECT_EQ(adding[0].code, 1);
}

TEST_F(DataSpiderAddingTest, EmptyTreeCreatesNothing)
{
    QTemporaryDir empty;
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
    SpiderRecorder recorder(spider);
    spider.start(5);
    spider.addFolder(database, database->rootFolder(), empty.path());
    ASSERT_TRUE(recorder.waitForFinished());
    // The one folder is the root, which the library holds anyway.
    EXPECT_EQ(storedFolders(), 1);
    const std::vector<SpiderEvent> adding = recorder.named("addingFolder");
    // Even a folder with nothing in it reports both its beginning and its end.
    ASSERT_EQ(adding.size(), 2u);
    EXPECT_EQ(adding[0].code, 1);
    EXPECT_EQ(adding[1].code, 0);
}

TEST_F(DataSpiderAddingTest, FoldersGoUnderTheCrateAndItsSongsIntoIt)
{
    auto crates = QSharedPointer<CrateProvider>::create(QSharedPointer<CrateStateWatch>::create(), &library);
    crates->cd(crates->rootFolder());
    const FolderPtr party = crates->addFolder("/Crates/Party");
    ASSERT_TRUE(party);
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
    SpiderRecorder recorder(spider);
    spider.start(5);
    spider.addFolder(crates, party, top);
    ASSERT_TRUE(recorder.waitForFinished());
    const FolderPtr topCrate = folderAt("/Crates/" + top);
    const FolderPtr subCrate = folderAt("/Crates/" + sub);
    ASSERT_TRUE(topCrate && subCrate);
    // As in the database, the result is flat: the crates of Music and of House both hang directly
    // under Party.
    EXPECT_EQ(topCrate->parentId(), party->id());
    EXPECT_EQ(subCrate->parentId(), party->id());
    EXPECT_EQ(songsOf(topCrate).size(), 3);
    // Party receives the songs of the whole tree, 3 + 2, besides those in the two new crates.
    EXPECT_EQ(songsOf(folderAt("/Crates/Party")).size(), 5);
}

// A location that refuses to make folders.
class RefusingProvider : public DBDataProvider
{
public:
    using DBDataProvider::DBDataProvider;
    // A null pointer is the refusal. Everything else is inherited, so the missing songs below
    // follow only from how the spider takes that null.
    FolderPtr addFolder(const QString&) override { return FolderPtr(); }
};

TEST_F(DataSpiderAddingTest, RefusedFolderAddsNothingBelowIt)
{
    QSharedPointer<IDataProvider> refusing(new RefusingProvider(&library));
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
    SpiderRecorder recorder(spider);
    spider.addFolder(refusing, refusing->rootFolder(), top);
    spider.start(5);
    ASSERT_TRUE(recorder.waitForFinished());
    const std::vector<SpiderEvent> made = recorder.named("updateFoldersTree");
    ASSERT_EQ(made.size(), 1u);
    // The event is sent even when no folder was made; an empty path tells a listener so.
    EXPECT_TRUE(made[0].path.isEmpty());
    EXPECT_EQ(storedSongs(), 0);
    EXPECT_EQ(recorder.count("addingFolder"), 1); // began, never queued its sub-folder
}

TEST_F(DataSpiderAddingTest, CancelStopsAtTheNextFileAndSwitchesProgressOffAtOnce)
{
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library, nullptr, clock.function());
    SpiderRecorder recorder(spider);
    bool offAtOnce = false;
    recorder.onEvent = [&](const SpiderEvent& e) {
        // This event comes after the location folder is made and before its songs are stored, so
        // cancelling here leaves a folder without songs.
        if (e.name == QLatin1String("updateFoldersTree")) {
            // With false the running job is cancelled along with the queued ones; true would let
            // it run on.
            spider.cancelTasks(SpiderJob::AddFolder, false);
            // Read right after the call, still inside the job: the display must be off by now and
            // not only when the job winds down.
            offAtOnce = !properties.isVisible() && properties.progressValue() == 0.0f;
        }
    };
    spider.addFolder(database, database->rootFolder(), top);
    spider.addFolder(database, database->rootFolder(), sub); // queued: goes
    spider.start(5);
    ASSERT_TRUE(recorder.waitForFinished());
    EXPECT_TRUE(offAtOnce);
    EXPECT_EQ(storedSongs(), 0); // the running folder stored nothing
    const FolderPtr made = databaseFolder(top);
    ASSERT_TRUE(made); // made before the cancel, and left empty
    EXPECT_TRUE(songsOf(made).isEmpty());
    EXPECT_FALSE(databaseFolder(sub));
    EXPECT_FALSE(properties.isVisible());
    EXPECT_EQ(properties.progressValue(), 0.0f);
}

} // namespace

// A folder copied from an old disk: Latin-1 names, which are not UTF-8, next
// to a UTF-8 one. Every file is added; each song's path leads back to its
// file's bytes, and a UTF-8 name is stored as the text it always was.
TEST_F(DataSpiderAddingTest, NamesThatAreNotUtf8AreAddedAndLeadBackToTheirFiles)
{
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    // Declared after the temporary folder and so destroyed before it, while the files are still
    // there.
    rawnamefiles::RemoveOnExit cleanup(disk.path());
    const QString base = QDir::cleanPath(disk.path());
    // The byte E9 opens a three-byte sequence in UTF-8, but a plain "j" follows, so this name
    // cannot be decoded.
    const QByteArray folderBytes = QFile::encodeName(base) + "/D\xE9j\xE0";
    // Made with the system call, which takes the bytes as they are; a QString path would be
    // encoded first.
    ASSERT_EQ(::mkdir(folderBytes.constData(), 0755), 0);
    const QString made = base + "/made.wav";
    ASSERT_TRUE(scanfixtures::taggedTone(made, Tags{"Latin", "Cafe Title"}));
    // The tone is written under a plain name, as its path is a QString, and gets the raw bytes by
    // renaming.
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), (folderBytes + "/caf\xE9.wav").constData()), 0);
    const QString utf8Name = QString::fromUtf8("/caf\xC3\xA9 UTF-8.wav");
    // The expected library text: each byte that is not UTF-8 is spelled as a backslash, an x and
    // two hex digits. So the one byte E9 becomes the four characters \xE9.
    const QString folder = base + "/D\\xE9j\\xE0";
    ASSERT_TRUE(scanfixtures::taggedTone(base + "/made2.wav", Tags{"Modern", "UTF-8 Title"}));
    ASSERT_EQ(::rename(QFile::encodeName(base + "/made2.wav").constData(),
                       (folderBytes + QFile::encodeName(utf8Name)).constData()),
              0);

    DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
    SpiderRecorder recorder(spider);
    spider.start(5);
    spider.addFolder(database, database->rootFolder(), base);
    ASSERT_TRUE(recorder.waitForFinished());

    const FolderPtr location = databaseFolder(folder);
    ASSERT_TRUE(location);
    const SongsVector songs = songsOf(location);
    ASSERT_EQ(songs.size(), 2);
    EXPECT_EQ(songs[0]->path(), folder + "/caf\\xE9.wav");
    EXPECT_EQ(songs[0]->title(), "Cafe Title") << "the tags are read through the file's bytes";
    // The way back: the four characters turn into the single byte again, which gives the name the
    // file has on disk.
    EXPECT_EQ(vyr::platform::nativePath(songs[0]->path()), folderBytes + "/caf\xE9.wav");
    EXPECT_EQ(songs[1]->path(), folder + utf8Name);
    EXPECT_EQ(songs[1]->title(), "UTF-8 Title");
    // Only the folder part is in the spelled form here. The é of the file name is stored as a
    // character and encodes to C3 A9, the bytes on disk.
    EXPECT_EQ(songs[1]->path().toUtf8(), QFile::encodeName(folder) + QByteArray("/caf\xC3\xA9 UTF-8.wav"));
}
