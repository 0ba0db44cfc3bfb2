/*
 * Exercises the life of a ZorletThread: start, restart, wait, wake, stop, priority and name. Each
 * threaded test hands a body to Worker, whose run() counts the run and then calls it on the new
 * thread. The test and the body talk through atomics captured by reference, and waitUntil polls
 * these before the test goes on.
 */
#include "state/ZorletThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// A worker whose body is given by the test.
class Worker : public ZorletThread
{
public:
    explicit Worker(std::function<void(Worker&)> body, int level = -1)
        : ZorletThread(level, -1), m_body(std::move(body)) {}
    // Stops the thread here, while m_body still exists; a base class destructor would run only
    // after that member is gone.
    ~Worker() { stop(-1); }
    std::atomic<int> runs{0};
    using ZorletThread::wait;

protected:
    void run() override
    {
        ++runs;
        m_body(*this);
    }

private:
    std::function<void(Worker&)> m_body;
};

void waitUntil(const std::function<bool()>& done)
{
    // Gives up after 5000 polls, at least five seconds, without reporting it, so the caller has to
    // check the condition afterwards.
    for (int i = 0; i < 5000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(ZorletThreadTest, StopOfUnstartedWorkerSucceeds)
{
    Worker w([](Worker&) {});
    EXPECT_FALSE(w.isRunning());
    EXPECT_TRUE(w.stop(-1));
    EXPECT_TRUE(w.stop(0));
}

TEST(ZorletThreadTest, StopWakesWorkerBlockedInWait)
{
    // Declared before the worker, so they are destroyed after its destructor has stopped the
    // thread that refers to them.
    std::atomic<bool> waiting{false};
    std::atomic<bool> unwound{false};
    Worker w([&](Worker& self) {
        // The destructor sets the flag however the body is left, by return or by exception.
        struct Flag { std::atomic<bool>& f; ~Flag() { f = true; } } guard{unwound};
        waiting = true;
        self.wait(); // never woken: only the stop ends it
    });
    w.start();
    waitUntil([&] { return waiting.load(); });
    EXPECT_TRUE(w.stop(-1));
    EXPECT_TRUE(unwound.load());
    EXPECT_FALSE(w.isRunning());
}

TEST(ZorletThreadTest, TimedStopFailsThenUnlimitedStopSucceeds)
{
    std::atomic<bool> release{false};
    Worker w([&](Worker&) {
        // Ignores the stop flag and interruption until the test lets go.
        while (!release.load())
            threadSleepMs(1);
    });
    w.start();
    EXPECT_FALSE(w.stop(20));
    EXPECT_TRUE(w.isRunning());
    // Has to come before the unlimited stop, which would otherwise wait for a body that never
    // ends.
    release = true;
    EXPECT_TRUE(w.stop(-1));
    EXPECT_FALSE(w.isRunning());
}

TEST(ZorletThreadTest, StartOnRunningWorkerRunsBodyAgain)
{
    Worker w([](Worker& self) {
        while (!self.stopRequested())
            ZorletThread::sleep(1);
    });
    w.start();
    waitUntil([&] { return w.runs.load() == 1; });
    // The body does not loop back into run(), so a count of 2 can only come from this second
    // start.
    w.start(5);
    waitUntil([&] { return w.runs.load() == 2; });
    EXPECT_EQ(w.runs.load(), 2);
    EXPECT_EQ(w.priority(), 5);
    EXPECT_TRUE(w.stop(-1));
}

TEST(ZorletThreadTest, WakeReachesWaiterAndWaitForTimesOut)
{
    std::atomic<int> woken{0};
    std::atomic<int> timedOut{0};
    std::atomic<bool> inWait{false};
    Worker w([&](Worker& self) {
        if (!self.waitFor(10))
            ++timedOut;
        while (!self.stopRequested()) {
            inWait = true;
            if (self.waitFor(5000))
                ++woken;
        }
    });
    w.start();
    // inWait is set only after the first waitFor(10) has returned, so no wake can cut short the
    // timeout counted below.
    waitUntil([&] { return inWait.load(); });
    // The worker may not be inside the wait yet; keep waking until it is.
    waitUntil([&] { w.wake(); return woken.load() > 0; });
    // At least one, not exactly one: the repeated wakes may end more than one wait.
    EXPECT_GE(woken.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);
    EXPECT_TRUE(w.stop(-1));
}

TEST(ZorletThreadTest, NegativeSleepReturnsAtOnce)
{
    const auto t0 = std::chrono::steady_clock::now();
    ZorletThread::sleep(-5);
    threadSleepMs(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

TEST(ZorletThreadTest, PriorityLevelTable)
{
    // Levels from 0 down share -15 and levels from 10 up share 15; between them neighbours can
    // share a priority, as 2, 3 and 4 do with -1.
    const struct { int level; int priority; } cases[] = {
        {-7, -15}, {-2, -15}, {0, -15}, {1, -2}, {2, -1}, {3, -1}, {4, -1}, {5, 0},
        {6, 0}, {7, 1}, {8, 1}, {9, 2}, {10, 15}, {12, 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(threadPriorityForLevel(c.level), c.priority) << "level " << c.level;
}

TEST(ZorletThreadTest, ThreadIsNamedAfterItsClass)
{
    std::string seen;
    std::atomic<bool> done{false};
    Worker w([&](Worker&) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // A plain string is enough, as it is written before done is set and read after the stop.
        seen = name;
        done = true;
    });
    w.start();
    waitUntil([&] { return done.load(); });
    w.stop(-1);
    // The bare class name is expected, although Worker sits in an unnamed namespace.
    EXPECT_EQ(seen, "Worker");
}
