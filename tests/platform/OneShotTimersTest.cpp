/*
 * Exercises a timer set whose clock moves only through advance(), and one that runs on the Qt
 * event loop with its delays scaled down. The manual tests can compare exact due times, while the
 * Qt test compares only the firing order, since real delays vary.
 */
#include "platform/OneShotTimers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace vyr::platform;

TEST(OneShotTimersTest, ManualClockFiresInDueOrderIncludingNewTimers)
{
    ManualOneShotTimers timers(100);
    std::vector<std::string> fired;
    timers.start(30, [&] { fired.push_back("a@" + std::to_string(timers.nowMs())); });
    timers.start(10, [&] {
        fired.push_back("b@" + std::to_string(timers.nowMs()));
        timers.start(5, [&] { fired.push_back("c@" + std::to_string(timers.nowMs())); });
    });
    timers.start(30, [&] { fired.push_back("d@" + std::to_string(timers.nowMs())); });
    // The clock goes from 100 to 129. b is due at 110 and starts c for 110 + 5 = 115, which this
    // same advance() must still fire.
    timers.advance(29);
    EXPECT_EQ(fired, (std::vector<std::string>{"b@110", "c@115"}));
    // a and d are both due at 130, so the order of starting decides.
    timers.advance(1);
    EXPECT_EQ(fired, (std::vector<std::string>{"b@110", "c@115", "a@130", "d@130"}));
    EXPECT_EQ(timers.nowMs(), 130);
}

TEST(OneShotTimersTest, CancelledTimerNeverFires)
{
    ManualOneShotTimers timers;
    int fired = 0;
    auto id = timers.start(10, [&] { ++fired; });
    EXPECT_TRUE(timers.isActive(id));
    timers.cancel(id);
    EXPECT_FALSE(timers.isActive(id));
    timers.advance(100);
    EXPECT_EQ(fired, 0);
    timers.cancel(id); // twice is harmless
}

TEST(OneShotTimersTest, ScaledQtTimersFireThroughTheEventLoop)
{
    QtOneShotTimers timers(0.01); // 1000 ms become 10 ms
    std::vector<int> fired;
    // Started first but due last, after about 20 ms against 10, so the result shows due order.
    timers.start(2000, [&] { fired.push_back(2); });
    const auto first = timers.start(1000, [&] { fired.push_back(1); });
    const auto cancelled = timers.start(1500, [&] { fired.push_back(99); });
    timers.cancel(cancelled);
    EXPECT_TRUE(timers.isActive(first));
    QElapsedTimer clock;
    clock.start();
    while (fired.size() < 2 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    EXPECT_FALSE(timers.isActive(first));
}
