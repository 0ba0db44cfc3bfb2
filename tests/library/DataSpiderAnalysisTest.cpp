/*
 * Runs the spider's analysis jobs on a generated loop of 120 BPM and checks the events, the song's
 * database row and its analysis file against each other. The fixture stores one song; analyse()
 * queues it on a new spider, waits for the queue to end and returns the recorded events. Callbacks
 * run on the thread that does the work, so a test can cancel or hold an analysis from inside a
 * progress event. Whether the row was written is read from its timestamp, which is set back to an
 * old date beforehand.
 */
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

#include <future>
#include <mutex>
#include <thread>

namespace {

QString qText(const juce::String& text)
{
    // fromUtf8() copies the text, so the result does not depend on the buffer, which belongs to
    // the JUCE string.
    return QString::fromUtf8(text.toRawUTF8());
}

class DataSpiderAnalysisTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        analysis = std::make_unique<AnalysisSupport>();
        ASSERT_TRUE(files.isValid());
        path = files.path() + "/loop120.wav";
        ASSERT_TRUE(scanfixtures::taggedLoop(path, 120.0, 30.0, scanfixtures::Tags("Loop", "Beat")));
        DBDataProvider database(&library);
        SongPtr song(new Song(QStringLiteral("/FileSystem/"), path));
        song->setTitle("Beat");
        database.storeSongs({song}, false);
        // Sets the row back to a date no write of today can give: a timestamp still reading 2001
        // proves that the spider left the row alone.
        rawValue(library.fileName(), "update Songs set timestamp = '2001-01-01 00:00:00'");
    }
    void TearDown() override { analysis.reset(); }

    SongPtr librarySong() { return songIn(folderAt("/Database/"), path); }
    juce::String trackPath() const { return juce::String::fromUTF8(path.toUtf8().constData()); }
    // The analysis file's tags.
    TrackMetaData zadTags()
    {
        TrackMetaData tags;
        // Fails the test when nothing could be read but still returns, so the caller then compares
        // against empty tags.
        EXPECT_GT(PeakFileStore::instance()->readTags(trackPath(), tags), 0);
        return tags;
    }
    // The tempo in the analysis file's analysis block (0 without one).
    double zadTempo()
    {
        int version = 0;
        const juce::MemoryBlock block = PeakFileStore::instance()->readAnalysis(trackPath(), version);
        // A missing block has size 0 and ends here too; without this check the read below would
        // run past the data.
        if (block.getSize() < sizeof(double))
            return 0.0;
        // The stream does not copy the block (false), so the block has to outlive it.
        juce::MemoryInputStream in(block, false);
        // The tempo is the first value in the block, so no offset is needed.
        return in.readDouble();
    }
    // A column without a value comes back as an empty string, which is how a test sees that no
    // tempo was stored.
    QString stored(const QString& column)
    {
        return rawValue(library.fileName(), "select " + column + " from Songs where path = '" + path + "'").toString();
    }

    // Runs the analysis of the song to the end of the queue.
    std::vector<SpiderEvent> analyse(const SongPtr& song, bool force,
                                     std::function<void(DataSpider&, const SpiderEvent&)> onEvent = {})
    {
        // A spider of its own for each call, so neither queued jobs nor a cancel carry over from
        // the last analysis.
        DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
        SpiderRecorder recorder(spider);
        if (onEvent)
            recorder.onEvent = [&](const SpiderEvent& e) { onEvent(spider, e); };
        // True means that the job was queued, not that the analysis worked; the outcome is the
        // code of arrivedZad.
        EXPECT_TRUE(spider.createZad(song, force));
        spider.start(5);
        EXPECT_TRUE(recorder.waitForFinished());
        return recorder.events();
    }

    // Keeps the order of sending, which the checks for a rising sequence rely on.
    static std::vector<float> percents(const std::vector<SpiderEvent>& events)
    {
        std::vector<float> values;
        for (const SpiderEvent& e : events)
            if (e.name == QLatin1String("zadProgress"))
                values.push_back(e.value);
        return values;
    }

    std::unique_ptr<AnalysisSupport> analysis;
    QTemporaryDir files;
    QString path;
    SpiderProperties properties;
};

TEST_F(DataSpiderAnalysisTest, AnalysisReportsProgressAndStoresTheTempo)
{
    const std::vector<SpiderEvent> events = analyse(librarySong(), false);
    // Guards the index below, which counts from the back.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().name, "startedZad");
    const std::vector<float> values = percents(events);
    ASSERT_GE(values.size(), 3u);
    EXPECT_EQ(values.front(), 0.0f);
    EXPECT_EQ(values.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // finishedQueue closes the list, so the result of the only job is the last event but one.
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
    // Just startedZad, arrivedZad and finishedQueue: there is no progress event, yet the song is
    // still reported as Done.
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
        // The value 0 is sent at the very beginning. Waiting for more than 0 makes sure that the
        // analysis is really under way when it is cancelled.
        if (e.name == QLatin1String("zadProgress") && e.value > 0.0f)
            spider.cancelTasks(SpiderJob::CreateZad, false);
    });
    const std::vector<float> values = percents(events);
    ASSERT_FALSE(values.empty());
    EXPECT_LT(values.back(), 100.0f);
    const SpiderEvent& last = events[events.size() - 2];
    EXPECT_EQ(last.name, "arrivedZad");
    EXPECT_EQ(last.code, DataSpider::Failed);
    // Neither a tempo nor a new timestamp nor an analysis file may remain: a cancelled analysis
    // stores no partial result.
    EXPECT_EQ(stored("bpm"), "");
    EXPECT_EQ(stored("timestamp"), "2001-01-01 00:00:00");
    EXPECT_FALSE(QFileInfo::exists(songZadPath(path)));
}

TEST_F(DataSpiderAnalysisTest, DeletedFileIsNotOpened)
{
    // Only the file goes; the song's row stays, so the job is queued as usual and fails on
    // opening.
    ASSERT_TRUE(QFile::remove(path));
    const std::vector<SpiderEvent> events = analyse(librarySong(), false);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "startedZad");
    EXPECT_EQ(events[1].name, "arrivedZad");
    // A code of its own, distinct from the Failed that a cancelled analysis reports.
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
        // The path check ties the cancel to the first song. The second job is still waiting then
        // and is removed from the queue.
        if (e.name == QLatin1String("startedZad") && e.path == path)
            spider.cancelTasks(SpiderJob::CreateZad, true); // the second goes, the first runs on
    };
    const SongPtr song = librarySong();
    // All jobs are queued before start(), so the repeated request certainly finds the first one
    // still waiting.
    EXPECT_TRUE(spider.createZad(song));
    // The force flag does not make it a different job: a song that is already queued is refused
    // either way.
    EXPECT_FALSE(spider.createZad(song, true)); // queued already
    EXPECT_FALSE(spider.createZad(SongPtr()));
    EXPECT_TRUE(spider.createZad(SongPtr(new Song(QStringLiteral("/FileSystem/"), second))));
    spider.start(5);
    ASSERT_TRUE(recorder.waitForFinished());
    EXPECT_EQ(recorder.count("startedZad"), 1);
    const std::vector<SpiderEvent> arrived = recorder.named("arrivedZad");
    // The removed job sends no arrivedZad, so a listener cannot count on one answer for each
    // queued song.
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].code, DataSpider::Done);
    EXPECT_EQ(recorder.count("finishedQueue"), 1);
    EXPECT_EQ(recorder.events().back().name, "finishedQueue");
}

TEST_F(DataSpiderAnalysisTest, DestructionCancelsTheRunningAnalysis)
{
    auto spider = std::make_unique<DataSpider>(properties.map, mediaFileNamePatterns(), &library);
    // The callback runs while reset() destroys the spider, and by then the unique_ptr is already
    // null. The raw pointer can still be asked for stopRequested() during the destruction.
    DataSpider* const raw = spider.get();
    SpiderRecorder recorder(*spider);
    // The analysis holds at its first block until the destruction began, so
    // it is certainly running then, with blocks still to read.
    std::atomic<bool> held{false};
    recorder.onEvent = [&](const SpiderEvent& e) {
        // Only the first progress above 0 holds the thread. The order of the conditions matters:
        // exchange() comes last, so an event at 0 does not use up the one hold.
        if (e.name != QLatin1String("zadProgress") || e.value <= 0.0f || held.exchange(true))
            return;
        // Ends as soon as the destructor asks for a stop; the bound of 120000 waits of 1 ms, at
        // least two minutes, keeps a broken stop from hanging the test.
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
    // Has to wait for the held analysis to wind down, as its callback still uses the spider and
    // locals of this test.
    spider.reset();
    EXPECT_EQ(recorder.count("startedZad"), 1); // the queued ones never started
    // A value of 100 would mean that the analysis ran to its end in spite of the stop.
    for (float value : percents(recorder.events()))
        EXPECT_LT(value, 100.0f);
    EXPECT_FALSE(QFileInfo::exists(songZadPath(path)));
    EXPECT_EQ(stored("timestamp"), "2001-01-01 00:00:00");
}

// The analysis is held on its thread while it runs (the track and its
// analysis file read, nothing stored yet) and the test thread stores an
// edit as the browser does: analysis file first, then the row. The edit
// must outlast the analysis's write in both places; the tempo lands where
// the edit left the BPM alone, and in the analysis block in any case.
TEST_F(DataSpiderAnalysisTest, ConcurrentEditDuringAnAnalysisIsKeptAndTheTempoStillLands)
{
    struct Case
    {
        const char* name;
        bool editTags;
        // Looked at only when editTags is set as well; alone it would edit nothing.
        bool editBpm;
    };
    const Case cases[] = {
        {"nothing edited", false, false},
        {"title and artist edited", true, false},
        {"BPM edited too", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins without an analysis file and with the same row, so the edit of the case
        // before cannot pass for its own.
        QFile::remove(songZadPath(path));
        rawValue(library.fileName(), "update Songs set title = 'Beat', artist = 'Loop', bpm = '', "
                                     "timestamp = '2001-01-01 00:00:00'");
        // Two signals in opposite directions: running tells the test thread that the analysis is
        // held, edited lets the analysis go on.
        std::promise<void> running;
        std::promise<void> edited;
        std::shared_future<void> editLanded = edited.get_future().share();
        std::atomic<bool> held{false};
        DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
        SpiderRecorder recorder(spider);
        recorder.onEvent = [&](const SpiderEvent& e) {
            // The exchange lets only one event through, as setting the promise a second time would
            // throw.
            if (e.name == QLatin1String("zadProgress") && e.value > 0.0f && !held.exchange(true)) {
                running.set_value();
                editLanded.wait();
            }
        };
        std::mutex signalledMutex;
        QString signalledTitle, signalledBpm;
        // Connected directly, so the song is read at the moment of the signal on the sending
        // thread. The test thread reads the copies later, hence the mutex.
        QObject::connect(&spider, &DataSpider::arrivedZad, &spider, [&](SongPtr song, int) {
            std::lock_guard<std::mutex> hold(signalledMutex);
            signalledTitle = song->title();
            signalledBpm = song->bpm();
        }, Qt::DirectConnection);

        EXPECT_TRUE(spider.createZad(librarySong(), true));
        spider.start(5);
        // Bounded only so that a broken analysis ends the test.
        const bool isRunning = running.get_future().wait_for(std::chrono::minutes(2)) == std::future_status::ready;
        // Not an ASSERT: returning here would destroy the spider while its analysis may still be
        // waiting for edited, which is set further down.
        EXPECT_TRUE(isRunning);
        if (isRunning && c.editTags) {
            const SongPtr song = librarySong();
            song->setTitle("Edited");
            song->setArtist("Edited Artist");
            if (c.editBpm)
                song->setBpm("99.0");
            writeSongToPeakFile(song);
            DBDataProvider(&library).updateSongs({song});
        }
        // Needed in every case, also when nothing was edited, or the held analysis would never go
        // on.
        edited.set_value();
        ASSERT_TRUE(recorder.waitForFinished());
        ASSERT_EQ(recorder.named("arrivedZad").size(), 1u);
        EXPECT_EQ(recorder.named("arrivedZad").front().code, DataSpider::Done);

        const QString title = c.editTags ? "Edited" : "Beat";
        const QString artist = c.editTags ? "Edited Artist" : "Loop";
        EXPECT_EQ(stored("title"), title);
        EXPECT_EQ(stored("artist"), artist);
        EXPECT_NE(stored("timestamp"), "2001-01-01 00:00:00");
        const TrackMetaData tags = zadTags();
        EXPECT_EQ(qText(tags[TrackMetaData::Title]), title);
        EXPECT_EQ(qText(tags[TrackMetaData::Artist]), artist);
        // The block holds the measured tempo even where the user's BPM wins, so 120 here and 99.0
        // in the row can stand side by side.
        EXPECT_NEAR(zadTempo(), 120.0, 1.0);
        if (c.editBpm) {
            EXPECT_EQ(stored("bpm"), "99.0");
            EXPECT_EQ(qText(tags[TrackMetaData::Bpm]), "99.0");
        } else {
            EXPECT_NEAR(stored("bpm").toDouble(), 120.0, 1.0);
            EXPECT_NEAR(qText(tags[TrackMetaData::Bpm]).toDouble(), 120.0, 1.0);
        }
        {
            std::lock_guard<std::mutex> hold(signalledMutex);
            EXPECT_EQ(signalledTitle, title);
            // The signalled song must carry what the row holds at the end, edits included, and not
            // the values from when the job was queued.
            EXPECT_EQ(signalledBpm, stored("bpm"));
        }
    }

    // The edit won over that analysis only: analysed again, the tempo is stored.
    analyse(librarySong(), true);
    // The last case left 99.0 in the row and in the tag. With no edit during this run, the
    // measured tempo replaces both, while the edited title stays.
    EXPECT_NEAR(stored("bpm").toDouble(), 120.0, 1.0);
    EXPECT_NEAR(qText(zadTags()[TrackMetaData::Bpm]).toDouble(), 120.0, 1.0);
    EXPECT_EQ(stored("title"), "Edited");
}

TEST(DataSpiderProgressTest, ZeroTotalShowsZero)
{
    SpiderProperties properties;
    // A null library is enough here: the progress calls are made directly and no job ever touches
    // it.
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
    // One value for each call: begin gives 0, the update with a total of 0 gives 0 instead of
    // dividing by it, the second begin gives 0 again, 250 of 1000 gives 25, and end gives 100.
    EXPECT_EQ(values, std::vector<float>({0.0f, 0.0f, 0.0f, 25.0f, 100.0f}));
    EXPECT_EQ(recorder.count("songProgress"), 0); // no analysis job runs
}

} // namespace
