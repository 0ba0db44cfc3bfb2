// The clock sender's cycles on an injected millisecond counter: free-running
// ticks, the reset, beat changes, holding while ahead of the master, the
// announced tempo and receiver swaps; and the audio-thread side under the
// allocation and lock guard.

#include "SequencerRig.h"

#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

using namespace clocktest;
using vyr::platform::AudioThreadGuard;

namespace {
volatile double readSink = 0.0;
}

TEST(MClockSenderTest, FreeRunningAt120SendsFortyEightTicksASecondOneAtATime)
{
    ClockRig rig;
    rig.attach();
    rig.cycles(1);   // the first cycle only finds its place
    rig.output.clear();
    const int most = rig.cycles(1000);
    EXPECT_EQ(most, 1);
    EXPECT_NEAR(rig.output.count(0xF8), 48, 1);
    // And over ten seconds, without drifting.
    rig.output.clear();
    rig.cycles(10000);
    EXPECT_NEAR(rig.output.count(0xF8), 480, 1);
}

// The thread sleeps for what the last cycle asks (here the counter moves on
// by exactly that much): each tick leaves when it is due, 20.833 ms apart at
// 120 BPM, and no cycle is further than a millisecond from the last.
TEST(MClockSenderTest, EachCycleComesWhenTheNextTickIsDue)
{
    ClockRig rig;
    rig.attach();
    rig.cycles(1);
    std::vector<double> sent;
    double longest = 0.0;
    for (int i = 0; i < 100000 && sent.size() < 49; ++i) {
        const double delay = rig.clock->sender()->nextCycleDelay();
        longest = std::max(longest, delay);
        rig.now += delay;
        const int before = rig.output.count(0xF8);
        rig.clock->sender()->runCycle();
        const int after = rig.output.count(0xF8);
        ASSERT_LE(after - before, 1);
        if (after > before)
            sent.push_back(rig.now);
    }
    ASSERT_EQ(sent.size(), 49u);
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_NEAR(sent[i] - sent[i - 1], 60000.0 / 120.0 / 24.0, 0.02) << i;
    EXPECT_LE(longest, MClockSender::MaxCycleDelayMs);
}

TEST(MClockSenderTest, AfterResetTheFirstTickIsTheTenthOfTheBeat)
{
    ClockRig rig;
    rig.attach();
    rig.clock->correctPosition(0.1, rig.now);
    rig.clock->sender()->reset(0.1);
    EXPECT_EQ(rig.clock->sender()->tickIndex(), 9);
    while (rig.output.count(0xF8) == 0)
        rig.cycles(1);
    EXPECT_EQ(rig.clock->sender()->tickIndex(), 10);
    // 0.4 beat to 10/24 beat at 120 BPM: 8.3 ms.
    EXPECT_NEAR(rig.now - 1000.0, 9.0, 0.5);
}

TEST(MClockSenderTest, AStepOverTheBeatSendsTheRestOfTheOldBeat)
{
    ClockRig rig;
    rig.attach();
    rig.clock->correctPosition(0.0, rig.now);
    rig.cycles(1);
    rig.clock->correctPosition(0.24, rig.now);
    rig.clock->sender()->runCycle();
    ASSERT_EQ(rig.clock->sender()->tickIndex(), 23);
    rig.output.clear();
    rig.clock->correctPosition(0.255, rig.now);
    rig.clock->sender()->runCycle();
    EXPECT_EQ(rig.output.count(0xF8), 1) << "the old beat's last tick, on the beat";
    EXPECT_EQ(rig.clock->sender()->tickIndex(), 0);
    // The next tick when the new beat reaches 1/24 (0.2604 bar): 10.8 ms later.
    rig.cycles(10);
    EXPECT_EQ(rig.output.count(0xF8), 1);
    rig.cycles(1);
    EXPECT_EQ(rig.output.count(0xF8), 2);
}

TEST(MClockSenderTest, ASyncFindingTheSenderAheadHoldsTheTicks)
{
    struct Case
    {
        double ahead, holdMs;
    };
    // 0.01 bar at 120 BPM is 20 ms; a lead beyond a bar holds for a bar.
    for (const Case& c : {Case{0.01, 20.0}, Case{0.05, 100.0}, Case{1.5, 2000.0}}) {
        ClockRig rig;
        rig.attach();
        MClockSender& sender = *rig.clock->sender();
        sender.setSourceDeck(0);
        rig.clock->correctPosition(0.0, rig.now);
        sender.reset(0.0);
        // The sender's own travel since the reset: c.ahead bar.
        rig.now += c.ahead * 2000.0;
        sender.runCycle();
        ASSERT_TRUE(sender.postSync({0.0, 0.0, 0.01, -1.0, -1.0, false, rig.now, 120.0}));
        rig.output.clear();
        sender.runCycle();
        ASSERT_TRUE(sender.isHolding()) << c.ahead;
        EXPECT_NEAR(sender.holdRemaining(), c.holdMs, 1e-6) << c.ahead;
        rig.cycles(int(c.holdMs) - 1);
        EXPECT_EQ(rig.output.count(0xF8), 0) << c.ahead;
        rig.cycles(30);
        EXPECT_GE(rig.output.count(0xF8), 1) << c.ahead;
    }
}

TEST(MClockSenderTest, AnnouncedTempoTakesOverAfterItsDelay)
{
    ClockRig rig;
    rig.attach();
    rig.clock->setClockSourceDeck(0, false);
    // The master deck: no offset is added by the sender.
    rig.clock->syncToMaster(0, 120.0, 0.0, 0.01, -1.0, -1.0, false);
    MClockSender& sender = *rig.clock->sender();
    sender.reset(0.0);
    const double L = rig.now;
    ASSERT_TRUE(sender.postSync({0.0, 0.0, 0.01, 130.0, 100.0, false, L, 120.0}));
    sender.runCycle();
    struct Case
    {
        double after, expected;
    };
    const double bar120 = 0.25 * 0.001 * 120.0 / 60.0;
    const double bar130 = 0.25 * 0.001 * 130.0 / 60.0;
    for (const Case& c : {Case{50.0, 50.0 * bar120}, Case{100.0, 100.0 * bar120},
                          Case{300.0, 100.0 * bar120 + 200.0 * bar130}}) {
        rig.now = L + c.after;
        sender.runCycle();
        EXPECT_NEAR(sender.lastPosition(), c.expected, 1e-9) << c.after << " ms";
    }
}

TEST(MClockSenderTest, ADetachedReceiverHearsNothingMore)
{
    ClockRig rig;
    rig.attach();
    rig.cycles(100);
    EXPECT_GT(rig.output.count(0xF8), 0);
    RecordingOutput other;
    rig.clock->sender()->setReceiver(&other);
    rig.output.clear();
    rig.cycles(100);
    EXPECT_TRUE(rig.output.bytes().empty());
    EXPECT_GT(other.count(0xF8), 0);
    rig.clock->setClockSender(nullptr);
    other.clear();
    rig.cycles(100);
    EXPECT_TRUE(other.bytes().empty());
}

TEST(MClockSenderTest, AudioThreadSendsFollowsAndReceivesWithoutAllocatingOrLocking)
{
    if (!AudioThreadGuard::available())
        GTEST_SKIP() << "the guard is compiled out in this build";
    ClockRig rig;
    rig.attach();
    rig.startRunning();
    rig.facade->playing[0] = true;
    AudioThreadGuard::reset();
    // The engine events of the start are queued for the idle, as in the engine.
    std::thread audioThread([&] {
    rig.listener->markAudioThread();
    double phase = 0.0;
    double tickTime = 1.0;
    for (int i = 0; i < 1000; ++i) {
        rig.now += 10.0;
        phase = std::fmod(phase + 0.005, 1.0);
        {
            AudioThreadGuard::Scope audio;
            rig.clock->advance();
            // What the engine reads before its mix.
            readSink += rig.clock->clockPosition() + rig.clock->tempo();
            const double tempo = i == 0 ? -2.0 : (i % 250 == 100 ? -1.0 : 120.0);
            rig.clock->syncToMaster(i % 500 < 400 ? 0 : -1, tempo, phase, 0.01, 121.0, 5.0, i % 7 == 0);
            rig.clock->setTempo(120.0 + (i % 3));
        }
        // The sender and the clock input between blocks, as their threads would.
        rig.clock->sender()->runCycle();
        rig.clock->clockTick(tickTime, 0.0);
        tickTime += 0.02;
        if (i % 100 == 0)
            rig.clock->transport(i % 200 == 0 ? 0 : 2);
    }
    });
    audioThread.join();
    rig.listener->deliverDeferred();
    const AudioThreadGuard::Counts counts = AudioThreadGuard::counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingWaits, 0u);
    EXPECT_GT(rig.output.count(0xF8), 0);
}
