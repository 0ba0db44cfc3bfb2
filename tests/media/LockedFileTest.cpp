/*
 * Checks the lock file that LockedFile keeps beside a guarded file, using a real temporary folder,
 * real threads and wall-clock time. The tests go from a plain hold and release to contention, a
 * lock left behind, a lock replaced by another holder and a lock that cannot be created. Time
 * limits tell the paths apart: a wait ended by a release stays below the second or so after which
 * a leftover lock is broken, and giving up takes about half a second.
 */
#include "media/LockedFile.h"

#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using mediatest::JuceLogCapture;
using mediatest::TempFolder;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class LockedFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    juce::File guarded() const { return juce::File(dir.path("Track.mp3.zad")); }
    juce::File lockFile() const { return juce::File(dir.path("Track.mp3.zad.lck")); }

    TempFolder dir;
};

} // namespace

TEST_F(LockedFileTest, GuardHoldsTheLockFileForItsLifetime)
{
    EXPECT_EQ(lockFilePathFor("/m/a.zad"), "/m/a.zad.lck");
    {
        LockedFile guard(guarded());
        EXPECT_TRUE(guard.isHeld());
        EXPECT_TRUE(lockFile().existsAsFile());
        EXPECT_EQ(lockFile().getSize(), 0);
    }
    EXPECT_FALSE(lockFile().exists());
}

// The lock is taken by hand first, and the guard is told so through its second argument. If its
// destructor released the lock anyway, the outer holder would lose it halfway through its work.
TEST_F(LockedFileTest, AlreadyLockedGuardNeitherTakesNorReleases)
{
    ASSERT_TRUE(acquireFileLock(guarded().getFullPathName()));
    {
        const Clock::time_point start = Clock::now();
        LockedFile inner(guarded(), true);
        EXPECT_FALSE(inner.isHeld());
        EXPECT_LT(secondsSince(start), 0.5); // a wait for the lock would take a second or more
    }
    EXPECT_TRUE(lockFile().existsAsFile());
    EXPECT_TRUE(releaseFileLock(guarded().getFullPathName()));

    // The lock file is already gone, so a second release has to fail and say so in the log.
    JuceLogCapture log;
    EXPECT_FALSE(releaseFileLock(guarded().getFullPathName()));
    EXPECT_TRUE(log.contains("Error removing lock file " + lockFile().getFullPathName() + " "));
}

TEST_F(LockedFileTest, SecondHolderWaitsUntilTheFirstReleases)
{
    std::atomic<bool> firstHolds{false};
    std::atomic<bool> firstReleased{false};
    std::thread first([&] {
        LockedFile guard(guarded());
        firstHolds = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set while the guard still holds the lock. Set after the release, it could still read
        // false when the second holder gets in.
        firstReleased = true;
    });
    // Without this wait the main thread could take the lock first, and nothing would be contended.
    while (!firstHolds)
        std::this_thread::yield();

    const Clock::time_point start = Clock::now();
    {
        LockedFile guard(guarded());
        EXPECT_TRUE(guard.isHeld());
        EXPECT_TRUE(firstReleased.load());
    }
    const double waited = secondsSince(start);
    first.join();
    // The first holder sleeps 300 ms from just before the clock starts, so the wait comes close to
    // 0.3 s. The upper limit stays under the second after which a lock counts as stale, so passing
    // means a release ended the wait.
    EXPECT_GT(waited, 0.2);
    EXPECT_LT(waited, 0.9);
}

TEST_F(LockedFileTest, StaleLockClearsInAboutASecondAndOnlyOneWaiterGetsIn)
{
    ASSERT_TRUE(lockFile().create()); // left behind by a process that died
    JuceLogCapture log;

    std::atomic<int> holders{0};
    std::atomic<int> mostHolders{0};
    std::atomic<int> held{0};
    std::vector<double> firstEntry;
    std::mutex entryLock;
    const Clock::time_point start = Clock::now();

    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            LockedFile guard(guarded());
            // Taken once the guard's constructor has returned, so it is the moment of entry.
            const double at = secondsSince(start);
            if (guard.isHeld())
                ++held;
            const int now = ++holders;
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // once another thread has recorded a value at least as high as now.
            int seen = mostHolders.load();
            while (now > seen && !mostHolders.compare_exchange_weak(seen, now))
            {
            }
            {
                std::lock_guard<std::mutex> hold(entryLock);
                firstEntry.push_back(at);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            --holders;
        });
    for (std::thread& t : waiters)
        t.join();

    EXPECT_EQ(held.load(), 3);
    EXPECT_EQ(mostHolders.load(), 1); // a lock taken after the break is never broken again
    ASSERT_EQ(firstEntry.size(), 3u);
    const double earliest = *std::min_element(firstEntry.begin(), firstEntry.end());
    EXPECT_GT(earliest, 0.95);
    EXPECT_LT(earliest, 3.0); // generous: a loaded CI machine schedules the waiters late
    EXPECT_TRUE(log.contains("Stale lock file: " + lockFile().getFullPathName()));
    EXPECT_FALSE(lockFile().exists());
}

TEST_F(LockedFileTest, GuardReleasesOnlyTheLockItHolds)
{
    JuceLogCapture log;
    {
        LockedFile guard(guarded());
        ASSERT_TRUE(guard.isHeld());
        // Meanwhile our lock was broken as stale and someone else took it.
        ASSERT_TRUE(lockFile().deleteFile());
        // The replacement has the same path as the guard's own file and is just as empty, so
        // neither path nor size tells them apart. The pause sets their creation times apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(lockFile().create());
    }
    EXPECT_TRUE(lockFile().existsAsFile());
    EXPECT_TRUE(log.contains("taken over"));
}

TEST_F(LockedFileTest, UncreatableLockIsGivenUpAfterOneRetry)
{
    // The parent folder does not exist, so creating the lock file fails on each attempt, however
    // long the guard waits.
    const juce::File missing = dir.folder().getChildFile("no such folder/Track.mp3.zad");
    JuceLogCapture log;
    const Clock::time_point start = Clock::now();
    {
        LockedFile guard(missing);
        EXPECT_FALSE(guard.isHeld());
    }
    const double waited = secondsSince(start);
    // One pause of about half a second between two attempts fits this range; a second such pause
    // would reach the upper limit.
    EXPECT_GT(waited, 0.45);
    EXPECT_LT(waited, 1.0);
    const juce::String lockPath = missing.getFullPathName() + ".lck";
    EXPECT_TRUE(log.contains("Error getting file lock, retrying: " + lockPath + " "));
    EXPECT_TRUE(log.contains("Error getting file lock: " + lockPath + " "));
    EXPECT_FALSE(log.contains("Error removing lock file")); // nothing held, nothing released
}
