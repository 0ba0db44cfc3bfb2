// The stall watch excuses a late live set only with holds from outside the
// program that could have made a period late: the processors held most of
// a period within two, by one hold or several. The kernel's limit on
// real-time time, which holds a processor's real-time threads (the watch's
// among them) once they kept it busy, is no such hold when the program's own
// real-time thread is what kept it busy.

#include "MachineLoad.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>
#include <thread>

namespace {

using machineload::Clock;

Clock::time_point at(double ms)
{
    return Clock::time_point() + machineload::msDuration(1000.0 + ms);
}

// A hold of a processor, ms long, from the given ms on.
machineload::Hold hold(int cpu, double fromMs, double ms)
{
    return {cpu, at(fromMs), ms};
}

// Whether the holds excuse a late period from..to (in ms), late at some
// moment within it.
bool excused(const std::vector<machineload::Hold>& holds, double fromMs, double toMs)
{
    return machineload::explains(holds, {at(fromMs), at(toMs), "late"});
}

void pinTo(std::thread& thread, int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(thread.native_handle(), sizeof one, &one);
}

} // namespace

// A real-time thread of this program runs flat out for a second and a half on
// one processor while an ordinary thread waits there for its turn: the
// kernel lets the ordinary one run for a moment, which holds the watch too.
TEST(StallWatchTest, AHoldWhileTheProgramItselfRanFlatOutInRealTimeExcusesNothing)
{
    const int cpu = machineload::usableProcessors().front();
    machineload::StallWatch watch;
    if (!watch.realtime())
        GTEST_SKIP() << watch.text();

    std::atomic<bool> stop{false};
    std::thread ordinary([&] {
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    pinTo(ordinary, cpu);
    const machineload::Clock::time_point from = machineload::Clock::now();
    // It lives on after its spin, as a program's audio thread would, until
    // the watch has stopped.
    std::atomic<bool> spun{false}, end{false};
    std::thread spinning([&] {
        const auto until = machineload::Clock::now() + std::chrono::milliseconds(1500);
        while (machineload::Clock::now() < until) {
        }
        spun = true;
        while (!end.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    pinTo(spinning, cpu);
    sched_param param{};
    param.sched_priority = vyr::platform::ProAudioPriority;
    const int refused = pthread_setschedparam(spinning.native_handle(), SCHED_FIFO, &param);
    while (!spun.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const machineload::Clock::time_point to = machineload::Clock::now();
    stop = true;
    ordinary.join();
    // The watch's samples reach past the spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watch.stop();
    end = true;
    spinning.join();
    ASSERT_EQ(refused, 0) << "the watch got real-time priority, the spinning thread did not";

    // Late from when the spin had taken more than half a processor in the
    // second before: the machine's own holds before it may excuse a period,
    // the kernel's hold of the spinning processor after it must not.
    const std::vector<machineload::LatePeriod> late{
        {from + std::chrono::milliseconds(600), to, "this program's real-time thread ran flat out"}};
    bool held = false;
    for (const machineload::StallWatch::Hold& h : watch.holds())
        held = held || (h.cpu == cpu && h.from >= from && h.from <= to && h.ms >= machineload::StallWatch::StallMs);
    if (!held)
        GTEST_SKIP() << "the kernel held no real-time thread of processor " << cpu
                     << " while one ran flat out there (its limit: " << machineload::realtimeLimitText()
                     << "), so there was nothing to tell apart; " << watch.text();
    std::string shares;
    for (const machineload::StallWatch::Hold& h : watch.holds())
        if (h.ms >= machineload::StallWatch::StallMs)
            shares += " " + std::to_string(h.ms) + " ms with "
                  + std::to_string(watch.ownShareBefore(h.from + std::chrono::microseconds(int64_t(h.ms * 1000.0))))
                  + " of a processor;";
    EXPECT_EQ(watch.holdDuring(late), "") << watch.text() << "; holds:" << shares;
    EXPECT_NE(watch.lateWithoutHold(late).find("own real-time threads"), std::string::npos)
        << watch.lateWithoutHold(late);
}

// The rule alone, fed holds of its own: a late period is excused when the
// processors were held most of a period (8 ms) within two (20 ms), by one
// hold or several, each moment counted once and each hold from the watch's
// wake-up before it (a tick, 2 ms, before the watch saw it).
TEST(StallWatchTest, HoldsAddUpOverTwoPeriodsToExcuseALatePeriod)
{
    using machineload::Hold;
    std::vector<Hold> scattered, bothAtOnce, everyTick;
    for (int i = 0; i < 10; ++i) {
        scattered.push_back(hold(i % 2, 100.0 * i, 5.0));
        bothAtOnce.push_back(hold(0, 100.0 * i, 3.0));
        bothAtOnce.push_back(hold(1, 100.0 * i + 2.0, 3.0));
    }
    // A wake-up every 2 ms, each 1.5 ms late: three quarters of the time held.
    for (int i = 0; i < 20; ++i)
        everyTick.push_back(hold(1, 500.0 + 2.0 * i, 1.5));
    const struct
    {
        const char* what;
        std::vector<Hold> holds;
        bool excuses;
    } cases[] = {
        {"one hold of 7 ms", {hold(0, 400.0, 7.0)}, true},
        {"one hold of 5 ms", {hold(0, 400.0, 5.0)}, false},
        {"two 4 ms holds within a period", {hold(0, 400.0, 4.0), hold(0, 407.0, 4.0)}, true},
        {"4 ms on one processor, then 4 ms on the other", {hold(0, 400.0, 4.0), hold(1, 406.0, 4.0)}, true},
        {"two 5 ms holds 30 ms apart", {hold(0, 400.0, 5.0), hold(0, 435.0, 5.0)}, false},
        {"three 2 ms holds within two periods", {hold(1, 400.0, 2.0), hold(1, 408.0, 2.0), hold(1, 416.0, 2.0)}, true},
        {"5 ms holds every 100 ms", scattered, false},
        {"3 ms holds on both processors at once, 5 ms together", bothAtOnce, false},
        {"wake-ups held 1.5 ms each, one after the other", everyTick, true},
        {"a 9 ms hold that ended 20 ms before the late second", {hold(0, -29.0, 9.0)}, false},
        {"a 9 ms hold that ended 5 ms before the late second", {hold(0, -14.0, 9.0)}, true},
        {"a hold of 50 ms", {hold(0, 700.0, 50.0)}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(excused(c.holds, 0.0, 1000.0), c.excuses) << c.what;
}

// A program that stops for 30 ms every half second is late each time; the
// machine beside it held its processors now and then, a few ms at a time.
// Its late periods are not excused, however the watch reports them: the
// host's reports of the second before each, or the 30 ms stretches.
TEST(StallWatchTest, AProgramStoppedFor30MsEveryHalfSecondIsExcusedByNothing)
{
    std::vector<machineload::Hold> machine;
    for (int i = 0; i < 400; ++i)
        machine.push_back(hold(i % 2, 37.0 * i, 1.0 + (i % 5)));
    std::vector<machineload::LatePeriod> reported, stopped;
    for (int i = 1; i <= 20; ++i) {
        const double stop = 500.0 * i;
        stopped.push_back(machineload::LatePeriod::away(at(stop), at(stop + 30.0), "the program stopped"));
        reported.push_back({at(stop + 300.0 - 1000.0), at(stop + 300.0), "the host reported late buffers"});
    }
    for (const auto* late : {&reported, &stopped}) {
        std::size_t excusedPeriods = 0;
        for (const machineload::LatePeriod& p : *late)
            excusedPeriods += machineload::explains(machine, p);
        EXPECT_EQ(excusedPeriods, 0u) << late->front().what;
    }
}

// A stretch in which the program was away from its periods all along is
// excused only as far as the holds explain it: held most of a period within
// two, as any late period, and besides held all of it but the two periods a
// program absorbs by itself (the wait for its next period, its buffer's
// work). A program that stopped by itself for 300 ms while the machine held
// a processor for a few ms is not excused; one whose processors the machine
// held through its stretch is.
TEST(StallWatchTest, AStretchAwayIsExcusedOnlyAsFarAsTheHoldsWithinItExplainIt)
{
    using machineload::Hold;
    std::vector<Hold> everyTick, stolenSlices, bothAtOnce;
    // A wake-up every 2 ms, each 1.5 ms late, through 80 ms of a 90 ms stretch.
    for (int i = 0; i < 40; ++i)
        everyTick.push_back(hold(i % 2, 2.0 * i, 1.5));
    // A host that runs the processor 1 ms in every 4 ms, through 200 ms.
    for (int i = 0; i < 50; ++i)
        stolenSlices.push_back(hold(0, 4.0 * i + 1.0, 3.0));
    for (const int cpu : {0, 1})
        bothAtOnce.push_back(hold(cpu, 20.0, 40.0));
    const struct
    {
        const char* what;
        double awayMs;
        std::vector<Hold> holds;
        bool excuses;
    } cases[] = {
        {"300 ms away, one 6 ms hold", 300.0, {hold(0, 150.0, 6.0)}, false},
        {"2 s away, holds of 4 and 3 ms together", 2000.0, {hold(0, 1000.0, 4.0), hold(1, 1005.0, 3.0)}, false},
        {"100 ms away, one 50 ms hold", 100.0, {hold(0, 30.0, 50.0)}, false},
        {"100 ms away, the same 40 ms hold on two processors", 100.0, bothAtOnce, false},
        {"120 ms away, a 100 ms hold half of it before the stretch", 120.0, {hold(0, -50.0, 100.0)}, false},
        {"25 ms away, one 5 ms hold", 25.0, {hold(0, 10.0, 5.0)}, false},
        {"25 ms away, one 7 ms hold", 25.0, {hold(0, 10.0, 7.0)}, true},
        {"300 ms away, one 285 ms hold", 300.0, {hold(0, 5.0, 285.0)}, true},
        {"60 ms away, 20 ms on one processor, then 20 ms on the other", 60.0,
         {hold(0, 5.0, 20.0), hold(1, 30.0, 20.0)}, true},
        {"90 ms away, wake-ups held 1.5 ms each for 80 ms", 90.0, everyTick, true},
        {"200 ms away on a processor run 1 ms in every 4 ms", 200.0, stolenSlices, true},
    };
    for (const auto& c : cases) {
        const machineload::LatePeriod away = machineload::LatePeriod::away(at(0.0), at(c.awayMs), "away");
        EXPECT_EQ(machineload::explains(c.holds, away), c.excuses) << c.what;
    }
}
