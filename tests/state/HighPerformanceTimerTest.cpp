/*
 * Checks a timer that turns clock ticks into seconds and logs laps and its own end. Most tests
 * hand it a clock they move by hand, so the expected seconds are exact quotients of ticks and
 * frequency, and nothing has to sleep. Log lines are captured and compared as text, the final one
 * being written when the timer goes out of scope. The last tests use the real steady clock and
 * several reading threads.
 */
#include "state/HighPerformanceTimer.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A clock the test moves by hand: 1000 ticks per second unless told otherwise.
class ManualClock : public HighPerformanceTimer::Clock
{
public:
    explicit ManualClock(int64_t frequency = 1000) : freq(frequency) {}
    int64_t frequency() const noexcept override { return freq; }
    int64_t ticks() const noexcept override { return tickCount.load(); }
    int64_t milliseconds() const noexcept override { return ms.load(); }

    int64_t freq;
    // Atomic because a test stores new values while other threads read them through the timer.
    std::atomic<int64_t> tickCount{0};
    std::atomic<int64_t> ms{0};
};

} // namespace

TEST(HighPerformanceTimerTest, NowIsCounterOverFrequency)
{
    ManualClock clock(4);
    clock.tickCount = 10;
    HighPerformanceTimer t(QString(), clock);
    // 10 ticks at 4 a second are 2.5 s: now() counts from the clock's zero, elapsed() from the
    // timer's construction.
    EXPECT_DOUBLE_EQ(t.now(), 2.5);
    clock.tickCount = 11;
    EXPECT_DOUBLE_EQ(t.now(), 2.75);
    EXPECT_DOUBLE_EQ(t.elapsed(), 0.25);
}

TEST(HighPerformanceTimerTest, WithoutCounterValuesStepInWholeMilliseconds)
{
    // Frequency 0 stands for a missing counter: the tick count is ignored and milliseconds are
    // used.
    ManualClock clock(0);
    clock.tickCount = 123456;
    clock.ms = 5000;
    HighPerformanceTimer t(QString(), clock);
    // Here now() starts at 0 on construction, unlike the counter case.
    EXPECT_DOUBLE_EQ(t.now(), 0.0);
    clock.ms = 5001;
    EXPECT_DOUBLE_EQ(t.now(), 0.001);
    clock.ms = 5250;
    EXPECT_DOUBLE_EQ(t.elapsed(), 0.25);
}

TEST(HighPerformanceTimerTest, FirstLapSinceConstructionLaterLapsSincePreviousLap)
{
    LogCapture log;
    ManualClock clock;
    clock.tickCount = 1000;
    {
        // The inner scope ends the timer before the log is read. Its laps are 250 and 500 ticks;
        // the total is 2000 - 1000, so 1 s.
        HighPerformanceTimer t("Startup", clock);
        clock.tickCount = 1250;
        t.lap("Host");
        clock.tickCount = 1750;
        t.lap("Engine");
        clock.tickCount = 2000;
    }
    EXPECT_EQ(log.of(QtDebugMsg),
              (QStringList{"HighPerformanceTimerDebug() \"Startup::Host\" 0.25",
                           "HighPerformanceTimerDebug() \"Startup::Engine\" 0.5",
                           "HighPerformanceTimerDebug() \"Startup\" 1"}));
}

TEST(HighPerformanceTimerTest, UnnamedTimerLogsLapsButNotItsEnd)
{
    LogCapture log;
    ManualClock clock;
    {
        HighPerformanceTimer t(QString(), clock);
        clock.tickCount = 500;
        t.lap("step");
    }
    EXPECT_EQ(log.of(QtDebugMsg),
              QStringList{"HighPerformanceTimerDebug() \"::step\" 0.5"});
}

TEST(HighPerformanceTimerTest, RestartMovesStartButNotLap)
{
    LogCapture log;
    ManualClock clock;
    HighPerformanceTimer t(QString(), clock);
    clock.tickCount = 300;
    t.restart();
    EXPECT_DOUBLE_EQ(t.elapsed(), 0.0);
    clock.tickCount = 400;
    EXPECT_DOUBLE_EQ(t.elapsed(), 0.1);
    // The restart at tick 300 does not reset the lap, which still runs from 0: 400 ticks, 0.4 s.
    t.lap("x");
    EXPECT_EQ(log.of(QtDebugMsg), QStringList{"HighPerformanceTimerDebug() \"::x\" 0.4"});
}

TEST(HighPerformanceTimerTest, SteadyClockIsMonotonicAndFine)
{
    const auto& clock = HighPerformanceTimer::steadyClock();
    EXPECT_GE(clock.frequency(), 1000000);
    HighPerformanceTimer t;
    double last = t.now();
    for (int i = 0; i < 1000; ++i) {
        const double n = t.now();
        // Equal readings are allowed, as two calls may fall on one tick.
        EXPECT_GE(n, last);
        last = n;
    }
    EXPECT_GE(t.elapsed(), 0.0);
}

TEST(HighPerformanceTimerTest, ReadingFromSeveralThreadsWhileClockAdvances)
{
    ManualClock clock(1000);
    HighPerformanceTimer t(QString(), clock);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> backwards{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&]() {
            double last = 0.0;
            while (!stop.load()) {
                // Each reader compares with its own previous reading, so it needs no order between
                // threads.
                const double n = t.elapsed();
                if (n < last)
                    backwards.fetch_add(1);
                last = n;
            }
        });
    }
    for (int i = 1; i <= 20000; ++i)
        clock.tickCount = i;
    // Set after the last tick is stored, so the final reading is 20000 / 1000.
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_DOUBLE_EQ(t.elapsed(), 20.0);
}
