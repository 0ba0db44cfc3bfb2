#include "LibraryTestSupport.h"
#include "ScanFixtures.h"
#include "SpiderTestSupport.h"

#include "library/DBDataProvider.h"
#include "library/DataSpider.h"
#include "library/FSDataProvider.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "media/TagReader.h"

#include <QFile>
#include <QFileInfo>

#include <thread>

namespace {

class DataSpiderAnalysisTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The application makes the decoders and the analysis-file store at start.
        if (FModSystem::instance() == nullptr)
            decoders = std::make_unique<FModSystem>();
        if (PeakFileStore::instance() == nullptr) {
            PeakFileStore::makeInstance();
            ownStore = true;
        }
        ASSERT_TRUE(files.isValid());
        path = files.path() + "/loop120.wav";
        ASSERT_TRUE(scanfixtures::taggedLoop(path, 120.0, 30.0, scanfixtures::Tags("Loop", "Beat")));
        DBDataProvider database(&library);
        SongPtr song(new Song(QStringLiteral("/FileSystem/"), path));
        song->setTitle("Beat");
        database.storeSongs({song}, false);
        rawValue(library.fileName(), "update Songs set timestamp = '2001-01-01 00:00:00'");
    }
    void TearDown() override
    {
        if (ownStore)
            PeakFileStore::deleteInstance();
    }

    SongPtr librarySong() { return songIn(folderAt("/Database/"), path); }
    QString stored(const QString& column)
    {
        return rawValue(library.fileName(), "select " + column + " from Songs where path = '" + path + "'").toString();
    }

    // Runs the analysis of the song to the end of the queue.
    std::vector<SpiderEvent> analyse(const SongPtr& song, bool force,
                                     std::function<void(DataSpider&, const SpiderEvent&)> onEvent = {})
    {
        DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
        SpiderRecorder recorder(spider);
        if (onEvent)
            recorder.onEvent = [&](const SpiderEvent& e) { onEvent(spider, e); };
        EXPECT_TRUE(spider.createZad(song, force));
        spider.start(5);
        EXPECT_TRUE(recorder.waitForFinished());
        return recorder.events();
    }

    static std::vector<float> percents(const std::vector<SpiderEvent>& events)
    {
        std::vector<float> values;
        for (const SpiderEvent& e : events)
            if (e.name == QLatin1String("zadProgress"))
                values.push_back(e.value);
        return values;
    }

    std::unique_ptr<FModSystem> decoders;
    bool ownStore = false;
    QTemporaryDir files;
    QString path;
    SpiderProperties properties;
};

TEST_F(DataSpiderAnalysisTest, AnalysisReportsProgressAndStoresTheTempo)
{
    const std::vector<SpiderEvent> events = analyse(librarySong(), false);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().name, "startedZad");
    const std::vector<float> values = percents(events);
    ASSERT_GE(values.size(), 3u);
    EXPECT_EQ(values.front(), 0.0f);
    EXPECT_EQ(values.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    const SpiderEvent& last = events[events.size() - 2];
    EXPECT_EQ(last.name, "arrivedZad");
    EXPECT_EQ(last.code, DataSpider::Done);
    EXPECT_EQ(events.back().name, "finishedQueue");

    EXPECT_NEAR(stored("bpm").toDouble(), 120.0, 1.0);
    EXPECT_NE(stored("timestamp"), "2001-01-01 00:00:00");
    EXPECT_TRUE(QFileInfo::exists(songZadPath(path)));

    // Analysed already: nothing runs, nothing is written.
    rawValue(library.fileName(), "update Songs set timestamp = '2001-01-01 00:00:00'");
    const std::vector<SpiderEvent> again = analyse(librarySong(), false);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[1].name, "arrivedZad");
    EXPECT_EQ(again[1].code, DataSpider::Done);
    EXPECT_EQ(stored("timestamp"), "2001-01-01 00:00:00");

    // Forced: runs again and rewrites the row.
    const std::vector<SpiderEvent> forced = analyse(librarySong(), true);
    EXPECT_EQ(percents(forced).back(), 100.0f);
    EXPECT_NE(stored("timestamp"), "2001-01-01 00:00:00");
}

TEST_F(DataSpiderAnalysisTest, CancelledAnalysisFailsAndWritesNothing)
{
    const std::vector<SpiderEvent> events = analyse(librarySong(), true, [](DataSpider& spider, const SpiderEvent& e) {
        if (e.name == QLatin1String("zadProgress") && e.value > 0.0f)
            spider.cancelTasks(SpiderJob::CreateZad, false);
    });
    const std::vector<float> values = percents(events);
    ASSERT_FALSE(values.empty());
    EXPECT_LT(values.back(), 100.0f);
    const SpiderEvent& last = events[events.size() - 2];
    EXPECT_EQ(last.name, "arrivedZad");
    EXPECT_EQ(last.code, DataSpider::Failed);
    EXPECT_EQ(stored("bpm"), "");
    EXPECT_EQ(stored("timestamp"), "2001-01-01 00:00:00");
    EXPECT_FALSE(QFileInfo::exists(songZadPath(path)));
}

TEST_F(DataSpiderAnalysisTest, DeletedFileIsNotOpened)
{
    ASSERT_TRUE(QFile::remove(path));
    const std::vector<SpiderEvent> events = analyse(librarySong(), false);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "startedZad");
    EXPECT_EQ(events[1].name, "arrivedZad");
    EXPECT_EQ(events[1].code, DataSpider::NotOpened);
    EXPECT_EQ(stored("timestamp"), "2001-01-01 00:00:00");
}

TEST_F(DataSpiderAnalysisTest, QueuedAnalysesRunOnceAndCancelKeepingTheRunningOne)
{
    const QString second = files.path() + "/second.wav";
    ASSERT_TRUE(scanfixtures::taggedLoop(second, 128.0, 5.0, scanfixtures::Tags("Loop", "Two")));
    DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
    SpiderRecorder recorder(spider);
    recorder.onEvent = [&](const SpiderEvent& e) {
        if (e.name == QLatin1String("startedZad") && e.path == path)
            spider.cancelTasks(SpiderJob::CreateZad, true); // the second goes, the first runs on
    };
    const SongPtr song = librarySong();
    EXPECT_TRUE(spider.createZad(song));
    EXPECT_FALSE(spider.createZad(song, true)); // queued already
    EXPECT_FALSE(spider.createZad(SongPtr()));
    EXPECT_TRUE(spider.createZad(SongPtr(new Song(QStringLiteral("/FileSystem/"), second))));
    spider.start(5);
    ASSERT_TRUE(recorder.waitForFinished());
    EXPECT_EQ(recorder.count("startedZad"), 1);
    const std::vector<SpiderEvent> arrived = recorder.named("arrivedZad");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].code, DataSpider::Done);
    EXPECT_EQ(recorder.count("finishedQueue"), 1);
    EXPECT_EQ(recorder.events().back().name, "finishedQueue");
}

TEST_F(DataSpiderAnalysisTest, DestructionCancelsTheRunningAnalysis)
{
    auto spider = std::make_unique<DataSpider>(properties.map, mediaFileNamePatterns(), &library);
    DataSpider* const raw = spider.get();
    SpiderRecorder recorder(*spider);
    // The analysis holds at its first block until the destruction began, so
    // it is certainly running then, with blocks still to read.
    std::atomic<bool> held{false};
    recorder.onEvent = [&](const SpiderEvent& e) {
        if (e.name != QLatin1String("zadProgress") || e.value <= 0.0f || held.exchange(true))
            return;
        for (int i = 0; i < 120000 && !raw->stopRequested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    spider->createZad(librarySong(), true);
    for (int i = 0; i < 20; ++i)
        spider->createZad(SongPtr(new Song(QStringLiteral("/FileSystem/"), QStringLiteral("/none/%1.wav").arg(i))));
    spider->start(5);
    for (int i = 0; i < 120000 && !held.load(); ++i) // bounded: only ends a hanging test
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(held.load());
    spider.reset();
    EXPECT_EQ(recorder.count("startedZad"), 1); // the queued ones never started
    for (float value : percents(recorder.events()))
        EXPECT_LT(value, 100.0f);
    EXPECT_FALSE(QFileInfo::exists(songZadPath(path)));
    EXPECT_EQ(stored("timestamp"), "2001-01-01 00:00:00");
}

TEST(DataSpiderProgressTest, ZeroTotalShowsZero)
{
    SpiderProperties properties;
    DataSpider spider(properties.map, mediaFileNamePatterns(), nullptr);
    SpiderRecorder recorder(spider);
    spider.begin(0.0f);
    spider.update(10.0f);
    spider.begin(1000.0f);
    spider.update(250.0f);
    spider.end();
    std::vector<float> values;
    for (const SpiderEvent& e : recorder.named("zadProgress"))
        values.push_back(e.value);
    EXPECT_EQ(values, std::vector<float>({0.0f, 0.0f, 0.0f, 25.0f, 100.0f}));
    EXPECT_EQ(recorder.count("songProgress"), 0); // no analysis job runs
}

} // namespace
