/*
 * Checks which job SpiderQueue hands out next, which pushes it refuses, and what a pop gives once
 * jobs were removed. Jobs are built by zadJob and read back through pathOf, so the tests compare
 * paths. The last test pops on a second thread, the others stay on one.
 */
#include "library/SpiderQueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

SpiderJob zadJob(const QString& path, int priority = SpiderJob::Low)
{
    SongData data;
    data.song.reset(new Song(QStringLiteral("/FileSystem/"), path));
    return SpiderJob{SpiderJob::CreateZad, priority, QVariant::fromValue(data)};
}

QString pathOf(const SpiderJob& job)
{
    return job.payload.value<SongData>().song->path();
}

TEST(SpiderQueueTest, HigherPrioritiesFirstEqualOnesInOrder)
{
    SpiderQueue queue;
    // /t3 (5000) comes first, then /t1 (1000); /t0 and /t2 tie at 100 and keep the order of their
    // pushes.
    const int priorities[] = {100, 1000, 100, 5000};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(queue.push(zadJob(QStringLiteral("/t%1.wav").arg(i), priorities[i])));
    QStringList order;
    for (int i = 0; i < 4; ++i)
        order << pathOf(queue.pop());
    EXPECT_EQ(order, QStringList({"/t3.wav", "/t1.wav", "/t0.wav", "/t2.wav"}));
    EXPECT_TRUE(queue.isEmpty());
}

TEST(SpiderQueueTest, OneQueuedAnalysisPerPath)
{
    SpiderQueue queue;
    EXPECT_TRUE(queue.push(zadJob("/a.wav")));
    // A higher priority does not get a second analysis of the same path in.
    EXPECT_FALSE(queue.push(zadJob("/a.wav", SpiderJob::Highest)));
    EXPECT_TRUE(queue.push(zadJob("/A.wav"))); // paths compare exactly
    EXPECT_TRUE(queue.push(zadJob("")));
    EXPECT_TRUE(queue.push(zadJob(""))); // an empty path never matches
    EXPECT_TRUE(queue.containsZadFor("/a.wav"));
    EXPECT_FALSE(queue.containsZadFor(""));
    EXPECT_EQ(pathOf(queue.pop()), "/a.wav");
    EXPECT_TRUE(queue.push(zadJob("/a.wav"))); // taken: may be asked again
    // Another kind of job for the same track is no analysis.
    SongData data;
    data.song.reset(new Song(QStringLiteral("/FileSystem/"), "/A.wav"));
    EXPECT_TRUE(queue.push(SpiderJob{SpiderJob::ReadMetainfo, SpiderJob::Low, QVariant::fromValue(data)}));
}

TEST(SpiderQueueTest, RemovedJobsLeaveEmptyPops)
{
    SpiderQueue queue;
    queue.push(zadJob("/a.wav"));
    queue.push(SpiderJob{SpiderJob::AddFolder, SpiderJob::Low, QVariant::fromValue(AddFolders())});
    bool done = false;
    queue.removeType(SpiderJob::CreateZad, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(queue.size(), 1);
    EXPECT_EQ(queue.pop().type, SpiderJob::AddFolder);
    int takenType = -1;
    // Two jobs were pushed and one was removed, yet this second pop must return rather than wait;
    // its callback sees the None job too.
    EXPECT_EQ(queue.pop([&](const SpiderJob& job) { takenType = job.type; }).type, SpiderJob::None);
    EXPECT_EQ(takenType, SpiderJob::None);
}

TEST(SpiderQueueThreadTest, ClearAndWakeReleasesAWaitingPop)
{
    SpiderQueue queue;
    int popped = -1;
    std::thread waiter([&] { popped = queue.pop().type; });
    // This may run before the waiter has reached pop(), so a wake that comes early must not be
    // lost, or join() would hang.
    queue.clearAndWake();
    waiter.join();
    EXPECT_EQ(popped, SpiderJob::None);
}

} // namespace
