/*
 * Loads one scanner from five threads at once and destroys it with work possibly still queued,
 * three times over the same library. Four threads push metadata, analysis and folder jobs while
 * the fifth cancels them and reads the counters. Since each round keeps what earlier ones stored,
 * the database is judged once at the end, after the last scanner is gone.
 */
#include "LibraryTestSupport.h"
#include "ScanFixtures.h"
#include "SpiderTestSupport.h"

#include "library/DBDataProvider.h"
#include "library/DataSpider.h"
#include "library/FSDataProvider.h"

#include <thread>

namespace {

// Jobs of every kind pushed from four threads while a fifth cancels and
// reads the counts, then the spider is destroyed in the middle of its work.
// What it stored must still be sound: every folder whole or empty.
TEST_F(LibraryTest, DataSpiderStressPushesCancelsAndDestruction)
{
    QTemporaryDir music;
    ASSERT_TRUE(music.isValid());
    const QString base = QDir::cleanPath(music.path());
    ASSERT_TRUE(scanfixtures::makeTree(base, 4, 3));
    SpiderProperties properties;
    QSharedPointer<IDataProvider> database(new DBDataProvider(&library));
    const FolderPtr root = database->rootFolder();

    for (int round = 0; round < 3; ++round) {
        auto spider = std::make_unique<DataSpider>(properties.map, mediaFileNamePatterns(), &library);
        SpiderRecorder recorder(*spider);
        spider->start(5);
        std::vector<std::thread> pushers;
        for (int t = 0; t < 4; ++t)
            pushers.emplace_back([&, t] {
                for (int i = 0; i < 40; ++i) {
                    const QString path = QStringLiteral("%1/f%2/t%3.wav").arg(base).arg(i % 4, 2, 10, QLatin1Char('0')).arg(i % 3, 3, 10, QLatin1Char('0'));
                    SongPtr song(new Song(QStringLiteral("/FileSystem/"), path));
                    // Adding t gives the four threads different job kinds at the same i. It also
                    // ties each thread to one folder in case 2: thread 0 adds only f02, thread 1
                    // only f01, thread 2 f00 and thread 3 f03.
                    switch ((i + t) % 4) {
                    case 0: spider->getMetaInfo({song, SongPtr(new Song(QStringLiteral("/FileSystem/"), QString()))}, true); break;
                    case 1: spider->createZad(song, i % 2 == 0); break;
                    case 2: spider->addFolder(database, root, QStringLiteral("%1/f%2").arg(base).arg(i % 4, 2, 10, QLatin1Char('0'))); break;
                    default: spider->getMetaInfo({song}, false, nullptr, SpiderJob::Highest, true); break;
                    }
                }
            });
        std::thread canceller([&] {
            for (int i = 0; i < 40; ++i) {
                // The first argument runs through 1 to 4, and every third call passes true.
                spider->cancelTasks(1 + i % 4, i % 3 == 0);
                spider->fileCountTree().doneCount();
                spider->queuedJobs();
            }
        });
        // All five threads use spider by reference, so they must end before it is reset.
        for (std::thread& pusher : pushers)
            pusher.join();
        canceller.join();
        if (round == 0) {
            // One round runs to an empty queue; this job comes after every cancel.
            spider->getMetaInfo({SongPtr(new Song(QStringLiteral("/FileSystem/"), QString()))}, true);
            // The empty path gives this job a result code that can be waited for.
            EXPECT_TRUE(recorder.waitFor([](const SpiderEvent& e) { return e.code == DataSpider::EmptyPath; }));
            recorder.waitForFinished();
        }
        spider.reset();
    }

    EXPECT_EQ(engine()->libraryInfo().integrity, "ok");
    for (int f = 0; f < 4; ++f) {
        const FolderPtr folder = folderAt(QStringLiteral("/Database/%1/f%2").arg(base).arg(f, 2, 10, QLatin1Char('0')));
        // A folder may be absent, as its jobs can be cancelled before they store anything.
        if (folder) {
            const int songs = songsOf(folder).size();
            EXPECT_TRUE(songs == 0 || songs == 3) << songs;
        }
    }
}

} // namespace
