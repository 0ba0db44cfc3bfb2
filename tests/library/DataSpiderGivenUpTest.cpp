// The library's scanner given up by the end while the file it works on lies
// on a share that stopped answering: once the share answers and its call
// returns, the scanner writes nothing more, neither into the library (which
// may be going by then) nor beside the track. An analysis given up while it
// writes its two files leaves them and the library's row on one tempo.

#include "LibraryTestSupport.h"
#include "ScanFixtures.h"
#include "SpiderTestSupport.h"

#include "library/DBDataProvider.h"
#include "library/DataSpider.h"
#include "media/BeatAnalysisData.h"
#include "media/BeatDetector.h"
#include "media/PeakFileStore.h"
#include "tests/support/StallingFileSystem.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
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

    // Where the share keeps a file of the mount.
    QString kept(const QString& onMount) const
    {
        return backing + onMount.mid(QDir::cleanPath(share->path()).size());
    }

    // The tempo each record of the track tells, 0 for none: the beat grid's
    // file, the analysis file's block and its BPM tag, and the library's row.
    struct Tempos
    {
        double grid = 0.0, block = 0.0, tag = 0.0, row = 0.0;
    };
    Tempos tempos(const QString& track, double seconds)
    {
        Tempos t;
        const QString file = kept(track);
        if (QFileInfo::exists(BeatAnalysisData::analysisFilePath(file))) {
            vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(seconds, 44100, 60, 250));
            vyr::ref_ptr<BeatDetector> detector(new BeatDetector(44100, int(seconds * 44100), 5.0, data));
            // The file names the track as the program saw it, on the mount.
            const QByteArray content = BeatAnalysisData::readFile(file, BeatAnalysisData::largestFile(seconds, 44100));
            EXPECT_TRUE(detector->loadContent(content, track, false)) << "the beat grid's file does not load";
            t.grid = std::max(detector->getCurrentBpm(), 0.0);
        }
        const juce::String path = juce::String::fromUTF8(file.toUtf8().constData());
        int version = 0;
        const juce::MemoryBlock block = PeakFileStore::instance()->readAnalysis(path, version);
        if (block.getSize() >= sizeof(double)) {
            juce::MemoryInputStream in(block, false);
            t.block = in.readDouble();
        }
        TrackMetaData tags;
        if (PeakFileStore::instance()->readTags(path, tags) > 0)
            t.tag = tags[TrackMetaData::Bpm].getDoubleValue();
        t.row = stored("bpm", track).toDouble();
        return t;
    }
    static void expectOneTempo(const Tempos& t, double tempo, const char* which)
    {
        EXPECT_NEAR(t.grid, tempo, 0.05) << "the beat grid's file, " << which;
        EXPECT_NEAR(t.block, tempo, 0.05) << "the analysis file's block, " << which;
        EXPECT_NEAR(t.tag, tempo, 0.05) << "the analysis file's BPM, " << which;
        EXPECT_NEAR(t.row, tempo, 0.05) << "the library's row, " << which;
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
             // Looked for where the share keeps them, never through the mount.
             EXPECT_FALSE(QFileInfo::exists(backing + track.mid(onShare.size()) + ".zad"))
                 << "the analysis file was written";
             EXPECT_FALSE(QFileInfo::exists(backing + track.mid(onShare.size()) + ".xml"))
                 << "the beat grid's file was written";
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

TEST_F(DataSpiderGivenUpTest, AnAnalysisGivenUpWhileItWritesItsFilesLeavesThemAndTheRowOnOneTempo)
{
    const QString onShare = QDir::cleanPath(share->path());
    const double seconds = 8.0;
    enum class End
    {
        GivenUp,   // the end gives the scanner up while its call waits
        Cancelled, // the user stops the analysis while its call waits
        Answered,  // the share answers before anybody gives up
    };
    struct Case
    {
        const char* what;
        // The share drops out at the first call on a path holding this text,
        // once the track was decoded.
        const char* stallAt;
        End end;
    };
    const Case cases[] = {
        {"the beat grid's write waits, the scanner given up", ".xml", End::GivenUp},
        {"the analysis file's write waits, the scanner given up", ".zad", End::GivenUp},
        {"the beat grid's write waits, the analysis stopped", ".xml", End::Cancelled},
        {"the analysis file's write waits, the analysis stopped", ".zad", End::Cancelled},
        {"the beat grid's write waits, the share answers in time", ".xml", End::Answered},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QStringLiteral("Again%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(backing + "/" + folder));
        const QString track = onShare + "/" + folder + "/track.wav";
        const scanfixtures::Tags tags("Loop", "Beat");
        ASSERT_TRUE(scanfixtures::taggedLoop(kept(track), 100.0, seconds, tags));
        DBDataProvider(&library).storeSongs({SongPtr(new Song(QStringLiteral("/FileSystem/"), track))}, false);

        // Analysed once at 100 BPM, every record telling it.
        {
            DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
            SpiderRecorder recorder(spider);
            EXPECT_TRUE(spider.createZad(songIn(folderAt("/Database/"), track), true));
            spider.start(5);
            ASSERT_TRUE(recorder.waitForFinished());
        }
        const Tempos before = tempos(track, seconds);
        ASSERT_NEAR(before.block, 100.0, 1.0);
        expectOneTempo(before, before.block, "after the first analysis");

        // The track becomes a 120 BPM one and is analysed again.
        ASSERT_TRUE(scanfixtures::taggedLoop(kept(track), 120.0, seconds, tags));
        auto spider = std::make_unique<DataSpider>(properties.map, mediaFileNamePatterns(), &library);
        SpiderRecorder recorder(*spider);
        StallPoint decoded;
        recorder.onEvent = [&](const SpiderEvent& e) {
            if (e.name == QLatin1String("zadProgress") && e.value >= 100.0f)
                decoded.arrive();
        };
        EXPECT_TRUE(spider->createZad(songIn(folderAt("/Database/"), track), true));
        spider->start(5);
        ASSERT_TRUE(decoded.waitForArrival()) << "the analysis never decoded the track";
        share->stallAt(QString::fromLatin1(c.stallAt));
        decoded.open();
        ASSERT_TRUE(share->waitForHeld(1)) << "the analysis asked the share nothing more";
        EXPECT_NE(share->triggeredBy().find(c.stallAt), std::string::npos) << share->triggeredBy();

        switch (c.end) {
        case End::GivenUp:
            EXPECT_FALSE(spider->stopWithin(500)) << "the scanner did not wait for the share";
            share->answer();
            break;
        case End::Cancelled:
            spider->cancelTasks(SpiderJob::CreateZad, false);
            share->answer();
            ASSERT_TRUE(recorder.waitForFinished());
            break;
        case End::Answered:
            share->answer();
            ASSERT_TRUE(recorder.waitForFinished());
            break;
        }
        ASSERT_TRUE(spider->stopWithin(60000)) << "the scanner never ended";
        spider.reset();

        // Nothing half-written stays beside the track.
        EXPECT_EQ(QDir(backing + "/" + folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  QStringList({"track.wav", "track.wav.xml", "track.wav.zad"}));
        const Tempos after = tempos(track, seconds);
        if (c.end == End::Answered) {
            ASSERT_NEAR(after.block, 120.0, 1.0);
            expectOneTempo(after, after.block, "after the second analysis");
        } else {
            expectOneTempo(after, before.block, "after the given-up analysis");
        }
    }
}

} // namespace
