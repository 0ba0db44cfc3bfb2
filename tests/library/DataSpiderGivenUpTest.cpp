// The library's scanner given up by the end while the file it works on lies
// on a share that stopped answering: once the share answers and its call
// returns, the scanner writes nothing more, neither into the library (which
// may be going by then) nor beside the track.

#include "LibraryTestSupport.h"
#include "ScanFixtures.h"
#include "SpiderTestSupport.h"

#include "library/DBDataProvider.h"
#include "library/DataSpider.h"
#include "tests/support/StallingFileSystem.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// Holds the spider's thread at a chosen point of its job until the test let
// the share drop out.
class StallPoint
{
public:
    // Spider thread: the first arrival waits until the gate opens.
    void arrive()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        if (m_arrived)
            return;
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return m_open; });
    }
    bool waitForArrival()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::minutes(2), [this] { return m_arrived; });
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

class DataSpiderGivenUpTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        analysis = std::make_unique<AnalysisSupport>();
        ASSERT_TRUE(disk.isValid());
        backing = disk.filePath("backing");
        share = std::make_unique<testsupport::StallingFileSystem>(backing, disk.filePath("share"), 90);
        if (!share->mounted())
            GTEST_SKIP() << "no share to stall here: " << share->why();
    }
    void TearDown() override
    {
        share.reset();
        analysis.reset();
    }

    QString stored(const QString& column, const QString& path)
    {
        return rawValue(library.fileName(), "select " + column + " from Songs where path = '" + path + "'").toString();
    }

    std::unique_ptr<AnalysisSupport> analysis;
    QTemporaryDir disk;
    QString backing;
    std::unique_ptr<testsupport::StallingFileSystem> share;
    SpiderProperties properties;
};

TEST_F(DataSpiderGivenUpTest, AScannerGivenUpWhileItsFileDoesNotAnswerWritesNothingOnceItAnswers)
{
    const QSharedPointer<IDataProvider> database(new DBDataProvider(&library));
    const QString onShare = QDir::cleanPath(share->path());
    struct Case
    {
        const char* what;
        // Queues the job for the track (its path on the share).
        std::function<void(DataSpider&, const QString&)> queue;
        // The point of the job after which its next call on the share waits.
        std::function<bool(const SpiderEvent&)> stallsAfter;
        // What the job had written by then, and still holds once it ended.
        std::function<void(const QString&)> check;
    };
    const Case cases[] = {
        {"adding a folder whose last file's tags are read",
         [&](DataSpider& spider, const QString& track) {
             spider.addFolder(database, database->rootFolder(), QFileInfo(track).path());
         },
         [](const SpiderEvent& e) { return e.name == QLatin1String("updateFoldersTree"); },
         [&](const QString& track) {
             // The folder was stored before the share stopped answering; its song never is.
             const FolderPtr folder = folderAt("/Database/" + QFileInfo(track).path());
             ASSERT_TRUE(folder);
             EXPECT_TRUE(songsOf(folder).isEmpty());
             EXPECT_EQ(storedSongs(), 0);
         }},
        {"analysing a track whose beat grid is written",
         [&](DataSpider& spider, const QString& track) {
             SongPtr song(new Song(QStringLiteral("/FileSystem/"), track));
             DBDataProvider(&library).storeSongs({song}, false);
             rawValue(library.fileName(), "update Songs set timestamp = '2001-01-01 00:00:00'");
             EXPECT_TRUE(spider.createZad(songIn(folderAt("/Database/"), track), true));
         },
         [](const SpiderEvent& e) { return e.name == QLatin1String("zadProgress") && e.value >= 100.0f; },
         [&](const QString& track) {
             EXPECT_EQ(stored("timestamp", track), "2001-01-01 00:00:00");
             EXPECT_EQ(stored("bpm", track), "");
             // Looked for where the share keeps it, never through the mount.
             EXPECT_FALSE(QFileInfo::exists(backing + track.mid(onShare.size()) + ".zad"))
                 << "the analysis file was written";
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QStringLiteral("Folder%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(backing + "/" + folder));
        ASSERT_TRUE(scanfixtures::taggedLoop(backing + "/" + folder + "/track.wav", 120.0, 8.0,
                                             scanfixtures::Tags("Loop", "Beat")));
        const QString track = onShare + "/" + folder + "/track.wav";

        auto spider = std::make_unique<DataSpider>(properties.map, mediaFileNamePatterns(), &library);
        SpiderRecorder recorder(*spider);
        StallPoint gate;
        recorder.onEvent = [&](const SpiderEvent& e) {
            if (c.stallsAfter(e))
                gate.arrive();
        };
        c.queue(*spider, track);
        spider->start(5);
        ASSERT_TRUE(gate.waitForArrival()) << "the job never came that far";
        share->stall();
        gate.open();
        ASSERT_TRUE(share->waitForHeld(1)) << "the job asked the share nothing more";

        // The end gives the scanner up; once the share answers, its call
        // returns and its thread ends by itself.
        EXPECT_FALSE(spider->stopWithin(500)) << "the scanner did not wait for the share";
        share->answer();
        ASSERT_TRUE(spider->stopWithin(60000)) << "the scanner never ended";
        spider.reset();
        c.check(track);
    }
}

} // namespace
