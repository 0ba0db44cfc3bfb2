// Engines on several threads: one connection per thread, one engine at a
// time, and no thread waiting for itself.
#include "LibraryTestSupport.h"
#include "tests/support/LogCapture.h"

#include <atomic>
#include <thread>
#include <vector>

// Runs engines of one shared controller on several threads and checks that they work one at a
// time. Each writer asks for an engine, stores a batch, commits and lets the engine go before it
// asks again, so other threads can get in between batches. A thread that asks while it still holds
// an engine gets null instead of waiting, and what one thread commits another can read.
TEST_F(LibraryTest, ConcurrentWritersStoreEverySongOneEngineAtATime)
{
    constexpr int threads = 4;
    constexpr int perThread = 1000;
    constexpr int batch = 100;
    std::atomic<int> working{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    const int connectionsBefore = QSqlDatabase::connectionNames().size();

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int first = 0; first < perThread; first += batch) {
                QSharedPointer<DatabaseEngine> e = library.createEngine();
                if (!e) {
                    ++failures;
                    return;
                }
                // fetch_add returns the count before this writer, so anything but 0 means another
                // thread is also between here and the fetch_sub.
                if (working.fetch_add(1) != 0)
                    ++overlaps;
                SongsVector songs;
                for (int i = first; i < first + batch; ++i)
                    songs << makeSong(QStringLiteral("/t%1/%2.mp3").arg(t).arg(i), QStringLiteral("T%1").arg(i));
                e->insertSongs(songs);
                // Lowered before the commit, so a writer that the commit lets in is not counted as
                // an overlap.
                working.fetch_sub(1);
                if (!e->commit())
                    ++failures;
            }
        });
    for (std::thread& w : writers)
        w.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    // Each writer's connection closed when its thread ended.
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), connectionsBefore);
    auto e = engine();
    EXPECT_EQ(e->libraryInfo().songs, threads * perThread);
    EXPECT_EQ(e->songId("/t3/999.mp3") > 0, true);
}

TEST_F(LibraryTest, ThreadHoldingAnEngineIsRefusedASecondInsteadOfHanging)
{
    auto first = engine();
    LogCapture log;
    EXPECT_FALSE(library.createEngine());
    EXPECT_EQ(log.count("already holds a database engine"), 1);
    EXPECT_TRUE(first->insertSong(makeSong("a.mp3")));
    EXPECT_TRUE(first->commit());
    first.reset();
    EXPECT_TRUE(library.createEngine());
}

TEST_F(LibraryTest, ThreadsReadWhatOthersCommitted)
{
    store({"a.mp3"});
    QString title;
    std::thread reader([&] {
        QSharedPointer<DatabaseEngine> e = library.createEngine();
        // Without an engine the title stays empty, and the check after the join fails.
        if (const SongPtr song = e ? e->findSong("/Crates/", "a.mp3") : SongPtr())
            title = song->title();
    });
    reader.join();
    EXPECT_EQ(title, "Title a.mp3");
}
