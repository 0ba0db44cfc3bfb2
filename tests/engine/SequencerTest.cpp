// The beat clock on an injected millisecond counter: moving on, the armed
// start, following the master deck, and the clock input.

#include "SequencerRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace clocktest;

namespace {

// Feeds n ticks of a clock at bpm from time t (seconds); returns the time after.
double feedTicks(Sequencer& clock, double t, double bpm, int n)
{
    // A quarter note has 24 ticks, so 120 BPM gives 60 / 120 / 24 s, about 20.8 ms between ticks.
    const double interval = 60.0 / bpm / 24.0;
    for (int i = 0; i < n; ++i) {
        clock.clockTick(t, 0.0);
        t += interval;
    }
    // This is one interval after the last tick, not the last tick's own time, so a second call
    // that starts from it continues the clock evenly.
    return t;
}

} // namespace

TEST(SequencerTest, PositionMovesByTheTimeAtTheTempo)
{
    struct Case
    {
        double tempo, ms, expected;
    };
    // Positions are in bars of four beats and wrap at 1: 1500 ms at 120 BPM are 3 beats or 0.75,
    // while 2250 ms are 4.5 beats or 1.125 bars and so read 0.125.
    const Case cases[] = {{120, 500, 0.25}, {60, 1000, 0.25}, {120, 1500, 0.75}, {120, 2250, 0.125}, {90, 0, 0.0}};
    for (const Case& c : cases) {
        ClockRig rig;
        rig.clock->setTempo(c.tempo);
        rig.block(c.ms);
        EXPECT_NEAR(rig.clock->clockPosition(), c.expected, 1e-9) << c.tempo << " BPM, " << c.ms << " ms";
    }
}

TEST(SequencerTest, TempoNeverBecomesZeroNegativeOrNotANumber)
{
    ClockRig rig;
    // Each refused value leaves the tempo a new clock has, 120, while the valid 128.5 set
    // afterwards is taken. NaN needs its own case because every ordered comparison with it is
    // false.
    for (double t : {0.0, -1.0, -2.0, std::nan(""), double(INFINITY)})
        rig.clock->setTempo(t);
    EXPECT_EQ(rig.clock->tempo(), 120.0);
    rig.clock->setTempo(128.5);
    EXPECT_EQ(rig.clock->tempo(), 128.5);
}

TEST(SequencerTest, QuarterCrossingFindsTheLineBetweenTwoPositions)
{
    struct Case
    {
        // The new position comes first and the old one second, the argument order of
        // quarterCrossing; the failure message prints them the other way round.
        double n, o;
        int expected;
    };
    // The result is the number of the line crossed, 0 for the bar line up to 3, or -1 for none.
    // Both directions count, and so do positions outside 0..1. A step over two lines reports the
    // first one: 0.1 to 0.6 passes 0.25 and 0.5 and gives 1.
    const Case cases[] = {{0.02, 0.98, 0}, {0.98, 0.02, 0}, {0.26, 0.24, 1}, {0.24, 0.26, 1}, {0.51, 0.49, 2},
                          {0.76, 0.7, 3},  {0.3, 0.27, -1}, {1.01, 0.99, 0}, {0.2, -0.1, 0},  {0.6, 0.1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Sequencer::quarterCrossing(c.n, c.o), c.expected) << c.o << " -> " << c.n;
}

TEST(SequencerTest, ArmedStartFiresOnlyOnADownbeatAndSendsOneStart)
{
    for (double offset : {0.0, 0.1, -0.3}) {
        ClockRig rig;
        rig.attach();
        rig.clock->setOutputPhaseOffset(offset);
        rig.clock->setStartRequest(1);
        double firedAt = -1.0;
        // 20 ms blocks at 120 BPM: 0.01 bar each, 1.5 bars in all.
        for (int i = 0; i < 150; ++i) {
            // Kept from before the block, because the crossing is checked between the two ends of
            // the block in which the start fired.
            const double before = rig.clock->clockPosition();
            rig.block(20.0);
            if (firedAt < 0.0 && rig.clock->startState() == 0) {
                firedAt = before;
                // The downbeat is that of the shifted position: with offset 0.1 the start is due
                // as the clock itself passes 0.9.
                EXPECT_EQ(Sequencer::quarterCrossing(rig.clock->clockPosition() + offset, before + offset), 0);
            }
            // Running a cycle after every block, also long after the start fired, lets the count
            // below catch a second start byte.
            rig.clock->sender()->runCycle();
        }
        ASSERT_GE(firedAt, 0.0) << "offset " << offset;
        EXPECT_TRUE(rig.clock->isRunning());
        EXPECT_EQ(rig.output.count(0xFA), 1) << "offset " << offset;
        EXPECT_EQ(rig.events.waits, std::vector<bool>{false});
    }
}

TEST(SequencerTest, SenderIsResetToTheStartPhase)
{
    ClockRig rig;
    rig.attach();
    rig.clock->setOutputPhaseOffset(0.1);
    rig.startRunning();
    // The start fired just after the offset position crossed the bar: the
    // sender counts from there, the ticks of the beat already passed unsent.
    const double phase = std::fmod(rig.clock->clockPosition() + 0.1, 1.0);
    // The phase within the beat becomes whole ticks. A phase of 0.0125 bar, which one 25 ms block
    // covers at 120 BPM, is 0.05 of a beat or 1.2 ticks, so the index is 1.
    EXPECT_EQ(rig.clock->sender()->tickIndex(), int(std::fmod(phase, 0.25) * 4.0 * 24.0));
}

TEST(SequencerTest, MasterTempoMinusTwoStartsAtOnceOnlyNearADownbeat)
{
    struct Case
    {
        double phase;
        bool atOnce;
    };
    for (const Case& c : {Case{0.02, true}, Case{0.97, true}, Case{0.5, false}, Case{0.1, false}}) {
        ClockRig rig;
        rig.attach();
        rig.startRunning();
        rig.facade->playing[1] = true;
        // startRunning has already sent a start byte; it must go before the count, or each case
        // would seem to start at once.
        rig.output.clear();
        // A tempo of -2 is no speed but a mark that the master has to be taken up afresh. Phases
        // 0.02 and 0.97 lie close enough to the bar line to start now; 0.1 and 0.5 arm the start.
        rig.clock->syncToMaster(1, -2.0, c.phase, 0.01, -1.0, -1.0, false);
        rig.clock->sender()->runCycle();
        EXPECT_EQ(rig.output.count(0xFA), c.atOnce ? 1 : 0) << c.phase;
        EXPECT_EQ(rig.clock->clockSourceDeck(), 1);
        if (c.atOnce)
            continue;
        // Armed: the start waits for a downbeat that follows another quarter line.
        double phase = c.phase;
        int quartersBefore = 0;
        bool fired = false;
        // At 0.01 bar a step, 120 steps cover 1.2 bars, enough to reach the next downbeat from
        // either phase: about 50 steps from 0.5 and 90 from 0.1.
        for (int i = 0; i < 120 && !fired; ++i) {
            const double next = std::fmod(phase + 0.01, 1.0);
            const int q = Sequencer::quarterCrossing(next, phase);
            rig.clock->syncToMaster(1, 120.0, next, 0.01, -1.0, -1.0, false);
            rig.clock->sender()->runCycle();
            fired = rig.output.count(0xFA) == 1;
            if (fired)
                EXPECT_EQ(q, 0);
            else if (q > 0)
                ++quartersBefore;
            phase = next;
        }
        EXPECT_TRUE(fired) << c.phase;
        EXPECT_GE(quartersBefore, 1);
    }
}

TEST(SequencerTest, FollowingReArmsOnBackwardStepsAndJumpsButFollowsSmallSteps)
{
    struct Case
    {
        const char* what;
        double step;
        bool reArmed;
    };
    // Steps are taken from phase 0.4: back to 0.39 and ahead to 0.7 arm a new start, while 0.6 is
    // still followed.
    const Case cases[] = {{"back 0.01 bar", -0.01, true}, {"ahead 0.3 bar", 0.3, true}, {"ahead 0.2 bar", 0.2, false}};
    for (const Case& c : cases) {
        ClockRig rig;
        rig.attach();
        rig.startRunning();
        rig.facade->playing[0] = true;
        // Follow deck 0 from a downbeat (started at once), then move on.
        rig.clock->syncToMaster(0, -2.0, 0.0, 0.01, -1.0, -1.0, false);
        for (double phase : {0.1, 0.2, 0.3, 0.4})
            rig.clock->syncToMaster(0, 120.0, phase, 0.01, -1.0, -1.0, false);
        // Guards the case itself: the four steps of 0.1 bar must have been followed, or a start
        // armed earlier would pass for one the tested step caused.
        ASSERT_EQ(rig.clock->startState(), 0) << c.what;
        rig.clock->sender()->runCycle();
        rig.clock->syncToMaster(0, 120.0, 0.4 + c.step, 0.01, -1.0, -1.0, false);
        EXPECT_EQ(rig.clock->startState(), c.reArmed ? 1 : 0) << c.what;
        // Re-arming does not stop the clock, so it runs on while it waits for the downbeat.
        EXPECT_EQ(rig.clock->isRunning(), true) << c.what;
    }
}

TEST(SequencerTest, MasterWithoutTempoDropsTheFollowedDeck)
{
    ClockRig rig;
    rig.attach();
    rig.startRunning();
    rig.facade->playing[2] = true;
    rig.clock->syncToMaster(2, -2.0, 0.0, 0.01, -1.0, -1.0, false);
    ASSERT_EQ(rig.clock->clockSourceDeck(), 2);
    // A tempo of -1 says that the master has none: the source deck goes back to -1, and the mark
    // itself must not end up as the tempo.
    rig.clock->syncToMaster(2, -1.0, 0.1, 0.01, -1.0, -1.0, false);
    EXPECT_EQ(rig.clock->clockSourceDeck(), -1);
    EXPECT_EQ(rig.clock->tempo(), 120.0);
}

TEST(SequencerTest, AStoppedClockTakesThePlayingMastersPhaseAndTempo)
{
    // startRunning is left out on purpose: a clock that does not run takes phase and tempo over
    // directly, without waiting for a downbeat.
    ClockRig rig;
    rig.clock->setClockSourceDeck(1, false);
    rig.clock->syncToMaster(1, 126.0, 0.375, 0.01, -1.0, -1.0, false);
    EXPECT_NEAR(rig.clock->clockPosition(), 0.375, 1e-12);
    EXPECT_EQ(rig.clock->tempo(), 126.0);
    EXPECT_EQ(rig.clock->masterDeck(), 1);
    // A 0 s block and odd tempos change nothing.
    rig.clock->syncToMaster(1, 0.0, 0.5, 0.0, -1.0, -1.0, false);
    EXPECT_EQ(rig.clock->tempo(), 126.0);
}

TEST(SequencerTest, SendStopSendsOneStopAndDisarms)
{
    ClockRig rig;
    rig.attach();
    rig.startRunning();
    // Arms a second start while the clock runs, so that the stop has something to disarm.
    rig.clock->setStartRequest(1);
    rig.output.clear();
    rig.clock->sendStop();
    EXPECT_EQ(rig.output.bytes(), std::vector<int>{0xFC});
    EXPECT_FALSE(rig.clock->isRunning());
    EXPECT_EQ(rig.clock->startState(), 0);
}

// ---- The clock input

TEST(SequencerInputTest, MeasuredTempoFollowsBeatsWithinTheRange)
{
    struct Case
    {
        const char* what;
        double next;
        double expected;
    };
    // A beat close to the current tempo is smoothed: 120 + (121 - 120) / 4 = 120.25. At 125 the
    // difference is large enough to replace the tempo, and values out of range change nothing.
    const Case cases[] = {{"a beat at 121 moves a quarter of the way", 121.0, 120.25},
                          {"a jump to 125 is taken whole", 125.0, 125.0},
                          {"10 BPM is ignored", 10.0, 120.0},
                          {"400 BPM is ignored", 400.0, 120.0}};
    for (const Case& c : cases) {
        ClockRig rig;
        rig.clock->transport(0);
        // Counts 0..48: beats at 0, 24 and 48.
        const double t = feedTicks(*rig.clock, 5.0, 120.0, 49);
        ASSERT_NEAR(rig.clock->measuredTempo(), 120.0, 1e-6) << c.what;
        // One beat at the new tempo, ending on the beat of count 72.
        feedTicks(*rig.clock, t - 60.0 / 120.0 / 24.0 + 60.0 / c.next / 24.0, c.next, 24);
        EXPECT_NEAR(rig.clock->measuredTempo(), c.expected, 1e-6) << c.what;
        EXPECT_NEAR(rig.clock->tempo(), c.expected, 1e-6) << c.what;
    }
}

TEST(SequencerInputTest, TicksAfterAStartPlaceTheBar)
{
    struct Case
    {
        int ticks;
        double expected;   // before the input offset
    };
    // The first tick after a start is count 0, so n ticks end on count n - 1: 25 ticks reach count
    // 24, a quarter bar, and 97 reach count 96, a whole bar that wraps to 0.
    for (const Case& c : {Case{1, 0.0}, Case{25, 0.25}, Case{49, 0.5}, Case{97, 0.0}}) {
        ClockRig rig;
        rig.clock->setInputPhaseOffset(0.1);
        rig.clock->setTempo(126.0);
        rig.clock->transport(0);
        feedTicks(*rig.clock, 2.0, 126.0, c.ticks);
        EXPECT_NEAR(rig.clock->clockPosition(), c.expected + 0.1, 1e-9) << c.ticks << " ticks";
        // The audio thread takes the correction over at its next block.
        rig.block(0.0);
        EXPECT_NEAR(rig.clock->clockPosition(), c.expected + 0.1, 1e-9) << c.ticks << " ticks";
    }
}

TEST(SequencerInputTest, StopAndContinueResumeTheCount)
{
    ClockRig rig;
    rig.clock->transport(0);
    double t = feedTicks(*rig.clock, 2.0, 120.0, 30);
    rig.clock->transport(1);
    EXPECT_EQ(rig.events.stops.load(), 1);
    rig.clock->transport(2);
    // 30 ticks counted 0..29; counts 30..48 restart the beat measurement,
    // the beat of count 72 places the bar.
    t = feedTicks(*rig.clock, t + 1.0, 120.0, 19);
    // Puts the position somewhere wrong, so that the final value must come from the beat of count
    // 72: 72 / 96 = 0.75. Had the count begun again at 0 after the continue, its last beat would
    // be 24, a position of 0.25. The injected counter stands still meanwhile, so time adds
    // nothing.
    rig.clock->correctPosition(0.9, rig.now);
    feedTicks(*rig.clock, t, 120.0, 24);
    EXPECT_NEAR(rig.clock->clockPosition(), 0.75, 1e-9);
}

TEST(SequencerInputTest, ContinueWhileAwaitingTheFirstTickIsIgnored)
{
    ClockRig rig;
    rig.clock->transport(0);
    double t = feedTicks(*rig.clock, 2.0, 120.0, 30);
    rig.clock->transport(1);
    rig.clock->transport(2);
    t = feedTicks(*rig.clock, t + 1.0, 120.0, 10);   // counts 30..39
    // Going back to 29 here would make the remaining 33 ticks end on count 62, and the beat of
    // count 72 would never come.
    rig.clock->transport(2);                          // ignored: would go back to 29
    t = feedTicks(*rig.clock, t, 120.0, 9);           // counts 40..48
    rig.clock->correctPosition(0.9, rig.now);
    feedTicks(*rig.clock, t, 120.0, 24);              // count 72
    EXPECT_NEAR(rig.clock->clockPosition(), 0.75, 1e-9);
}

TEST(SequencerInputTest, StopBehaviourKeepsAReceivedStopFromTheEngine)
{
    for (bool keep : {false, true}) {
        ClockRig rig;
        // With true the received stop is not passed on to the engine's observers; with false they
        // are told once.
        rig.clock->setStopBehaviour(keep);
        rig.clock->transport(0);
        rig.clock->transport(1);
        EXPECT_EQ(rig.events.stops.load(), keep ? 0 : 1);
    }
}
