// The stall watch excuses a late live set only with a hold from outside the
// program: the kernel's limit on real-time time, which holds a processor's
// real-time threads (the watch's among them) once they kept it busy, is no
// such hold when the program's own real-time thread is what kept it busy.

#include "MachineLoad.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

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

    const std::vector<machineload::LatePeriod> late{{from, to, "this program's real-time thread ran flat out"}};
    bool held = false;
    for (const machineload::StallWatch::Hold& h : watch.holds())
        held = held || (h.cpu == cpu && h.from >= from && h.from <= to);
    if (!held)
        GTEST_SKIP() << "the kernel held no real-time thread of processor " << cpu
                     << " while one ran flat out there (its limit: " << machineload::realtimeLimitText()
                     << "), so there was nothing to tell apart; " << watch.text();
    std::string shares;
    for (const machineload::StallWatch::Hold& h : watch.holds())
        shares += " " + std::to_string(h.ms) + " ms with "
                  + std::to_string(watch.ownShareBefore(h.from + std::chrono::microseconds(int64_t(h.ms * 1000.0))))
                  + " of a processor;";
    EXPECT_EQ(watch.holdDuring(late), "") << watch.text() << "; holds:" << shares;
    EXPECT_NE(watch.lateWithoutHold(late).find("own real-time threads"), std::string::npos)
        << watch.lateWithoutHold(late);
}
