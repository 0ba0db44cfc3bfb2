// The deck motion engine, traced sample by sample: loop wrapping, the vinyl
// top hold, the scratch model's catch-up and run-down, automatic wheel holds,
// the CDJ cue, its scrub and quantised countdown, the frozen sweep, the
// Reverse effect's shadow position, jumps, and its constants. Every trace
// runs marked for the audio-thread guard: nothing allocates or blocks.
#include "MixerRig.h"

#include "engine/DeckEngine.h"
#include "platform/guard/AudioThreadGuard.h"
#include "translators/TextPropertyFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using vyr::platform::AudioThreadGuard;

namespace {

// Keeps relative-mode notices in arrival order, so a test can look at the first one after the
// rig's listener has delivered its deferred calls.
struct RelativeEvents : EngineObserver
{
    void relativeModeChanged(int deck, bool relative) override { events.push_back({deck, relative}); }
    std::vector<std::pair<int, bool>> events;
};

class DeckEngineTest : public ::testing::Test
{
protected:
    static constexpr int Deck = 2;

    // The observer and the audio-thread mark are in place before a test body runs. The guard is
    // reset last, so the counts the destructor reads start from zero after this set-up. The range
    // runs from one second of frames before zero at 44.1 kHz to ten minutes after it.
    DeckEngineTest()
    {
        rig.listener->addObserver(&relative);
        rig.listener->markAudioThread();
        engine.setMinPosition(-44100.0);
        engine.setMaxPosition(44100.0 * 600);
        AudioThreadGuard::reset();
    }
    // Runs after each test body, so a test gets the allocation and waiting checks without asking
    // for them. The counts are copied first; the expectations then work on the copy.
    ~DeckEngineTest() override
    {
        const AudioThreadGuard::Counts counts = AudioThreadGuard::counts();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingWaits, 0u);
    }

    // Advances n samples one at a time, as the renderer does; returns the
    // positions written and keeps the reported speeds.
    std::vector<double> trace(int n)
    {
        // Both buffers get their full size before the marked scope opens. Inside it the loop
        // writes to storage that already exists, so an allocation counted there is not the
        // helper's own.
        std::vector<double> out(size_t(n), 0.0);
        speeds.assign(size_t(n), 0.0);
        AudioThreadGuard::Scope marked;
        for (int i = 0; i < n; ++i) {
            // The value handed in is the last output, or the engine's position for the first
            // sample. The engine may leave the caller's value alone on a jump, and the entry then
            // repeats its predecessor instead of showing 0.
            double p = out[size_t(i)] = i > 0 ? out[size_t(i) - 1] : engine.position();
            engine.advance(&p, 1);
            out[size_t(i)] = p;
            speeds[size_t(i)] = engine.scratchSpeed();
        }
        return out;
    }
    // Drops the positions, but still replaces the kept speeds with those of this run.
    void run(int n) { trace(n); }

    RelativeEvents relative;   // outlives the rig's listener
    mixertest::MixerRig rig;
    // Built from the rig's listener and device, so it has to stay below the rig: members are
    // constructed in this order and destroyed in reverse, the engine first.
    DeckEngine engine{Deck, rig.listener.get(), rig.device.get()};
    // One scratch speed per sample of the latest trace, at the same index as the returned
    // positions. Each new trace or run overwrites it.
    std::vector<double> speeds;
};

} // namespace

TEST_F(DeckEngineTest, CrossingLoopOutJumpsBackOneLoopLengthBeforeTheStep)
{
    struct Case
    {
        double speed, start;
    };
    // The starts lie a few steps before loop out, and 40 samples are far too few to cross the
    // 1000-frame loop again, so one wrap is expected. At 1.5 the deck goes from 1990.25 to 1999.25
    // in six steps; the next would reach 2000.75 and lands on 1000.75 instead.
    for (const Case c : {Case{1.0, 1990.0}, Case{1.5, 1990.25}, Case{0.75, 1995.5}}) {
        engine.setPosition(c.start, false);
        engine.setLoop(1000, 2000);
        engine.setLoopActive(true);
        engine.setSpeed(c.speed);
        engine.play();
        const std::vector<double> p = trace(40);
        double previous = c.start;
        int wraps = 0;
        for (double x : p) {
            // Both ends are inclusive: a step that would land exactly on 2000 already wraps. At
            // speed 1.0 the sample after 1999 is therefore 1000, not 2000.
            if (previous <= 2000.0 && 2000.0 <= previous + c.speed) {
                EXPECT_DOUBLE_EQ(x, previous - 1000.0 + c.speed) << "speed " << c.speed;
                ++wraps;
            } else {
                EXPECT_DOUBLE_EQ(x, previous + c.speed);
            }
            previous = x;
        }
        EXPECT_EQ(wraps, 1) << "speed " << c.speed;
        // The cases share one engine, so it is stopped before the next case sets its start and
        // loop.
        engine.pause();
    }
}

TEST_F(DeckEngineTest, AnEmptyOrReversedLoopIsNeverFolded)
{
    // A loop of length 0 or -1000 offers nothing to fold by. Playback, a relative move and an
    // absolute jump are each tried against it and must go through unchanged.
    for (auto loop : {std::pair<int, int>{2000, 2000}, std::pair<int, int>{2000, 1000}}) {
        engine.setLoop(loop.first, loop.second);
        engine.setLoopActive(true);
        engine.setPosition(1995.0, true);
        engine.play();
        // Ten samples from 1995 pass straight over 2000, where a valid loop would have wrapped.
        EXPECT_DOUBLE_EQ(trace(10).back(), 2005.0);
        // The return value is the shift applied, here the full 5000 although both wrapping flags
        // are set.
        EXPECT_EQ(engine.moveBy(5000, true, true), 5000);
        engine.setPosition(9000.0, true);
        EXPECT_DOUBLE_EQ(engine.position(), 9000.0);
        engine.pause();
    }
}

TEST_F(DeckEngineTest, VinylTopTouchStopsTheDeckAndHoldsTheDevicesManualMove)
{
    engine.setPosition(5000.0, false);
    engine.play();
    run(100);
    engine.touch(1);
    EXPECT_TRUE(engine.isManualMove());
    EXPECT_TRUE(rig.device->isManuallyMoved(Deck));
    EXPECT_EQ(engine.controlSpeed(), 0.0);
    // The hold starts at 5100, the 5000 start plus 100 played samples. The wheel gets no movement,
    // so the position must stay there for all 200 samples.
    const std::vector<double> held = trace(200);
    for (double x : held)
        EXPECT_DOUBLE_EQ(x, 5100.0);
    EXPECT_EQ(speeds.back(), 0.0);

    engine.release();
    EXPECT_FALSE(engine.isManualMove());
    EXPECT_FALSE(rig.device->isManuallyMoved(Deck));
    // Playback picks up from the held position at normal speed: 5100 plus 10.
    EXPECT_DOUBLE_EQ(trace(10).back(), 5110.0);

    // In jog mode a top touch only holds the wheel; playback goes on.
    engine.setJogMode(true);
    engine.touch(1);
    EXPECT_FALSE(engine.isManualMove());
    EXPECT_TRUE(engine.isJogHeldWhilePlaying());
    EXPECT_DOUBLE_EQ(trace(10).back(), 5120.0);
}

TEST_F(DeckEngineTest, TopHoldFollowsTheWheelSpeedThroughItsAcceleration)
{
    engine.setPosition(1000.0, false);
    engine.play();
    engine.touch(1);
    // In this hold the argument acts as a speed the control speed ramps towards; in the side-touch
    // test below it acts as a distance.
    engine.moveWheel(1.0);   // the wheel now turns at normal speed
    // 0.08 s to reach it: 3528 samples at 44.1 kHz.
    run(3527);
    EXPECT_LT(engine.controlSpeed(), 1.0);
    run(1);
    EXPECT_DOUBLE_EQ(engine.controlSpeed(), 1.0);
    engine.moveWheel(0.0);   // the hand stops: down to 0 within 25 ms
    // 25 ms is 1102.5 samples, so after 1102 a little speed is left and the next sample has to
    // stop exactly at 0 without going negative.
    run(1102);
    EXPECT_GT(engine.controlSpeed(), 0.0);
    run(1);
    EXPECT_EQ(engine.controlSpeed(), 0.0);
    // Once the speed is 0 the deck must not creep, so 50 more samples have to end on the same
    // position.
    const double rest = engine.position();
    EXPECT_DOUBLE_EQ(trace(50).back(), rest);
}

TEST_F(DeckEngineTest, SideTouchMoveIsCaughtUpAndTheSpeedRunsDownOverATenthOfASecond)
{
    engine.setPosition(3000.0, false);
    engine.touch(0);
    engine.moveWheel(0.01);
    // 0.01 is taken as seconds: 441 frames at 44.1 kHz, added to the 3000 start. No mouse
    // sensitivity scales it here, unlike the jog move with key lock.
    EXPECT_DOUBLE_EQ(engine.wheelPosition(), 3441.0);
    EXPECT_EQ(engine.touchTimeout(), -1);   // held by the user

    // Long enough for the whole course: the catch-up has to end before sample 2205 and the
    // run-down ends 4411 samples later, at 6616 or earlier.
    const std::vector<double> p = trace(8000);
    // Caught up: the first sample after which the speed falls.
    int caught = -1;
    for (int i = 0; i + 1 < int(p.size()) && caught < 0; ++i)
        if (speeds[size_t(i) + 1] < speeds[size_t(i)])
            caught = i;
    // Fatal, because the index is used for the lookups that follow and -1 would read outside the
    // arrays.
    ASSERT_GE(caught, 0);
    EXPECT_NEAR(p[size_t(caught)], 3441.0, 0.34);
    // Closing the gap takes about 30 ms of ramp plus the rest at full speed.
    EXPECT_GT(caught, int(0.03 * 44100));
    EXPECT_LT(caught, int(0.05 * 44100));
    const double peak = speeds[size_t(caught)];
    EXPECT_GT(peak, 0.3);
    // Resting at the wheel while the speed falls linearly to 0 over 0.1 s.
    for (size_t i = size_t(caught) + 1; i < p.size(); ++i)
        EXPECT_NEAR(p[i], p[size_t(caught) + 1], 1e-9);
    // A linear fall over 0.1 s takes 4410 samples, so half of the peak is left after 2205. The two
    // checks below bracket the end: a trace of speed remains at 4408 and none at 4411.
    EXPECT_NEAR(speeds[size_t(caught) + 2205], peak / 2, 0.01);
    EXPECT_GT(speeds[size_t(caught) + 4408], 1e-6);
    EXPECT_EQ(speeds[size_t(caught) + 4411], 0.0);
    // Reaching the wheel ends the movement, not the hold; that lasts until the user lets go.
    EXPECT_TRUE(engine.isWheelHeld());
}

TEST_F(DeckEngineTest, WithKeyLockAJogMoveWhilePlayingRidesOnPlayback)
{
    engine.setJogMode(true);
    engine.setKeyTempoLock(true);
    engine.setPosition(10000.0, false);
    engine.play();
    engine.touch(0);
    engine.moveWheel(0.01);   // times the mouse sensitivity 0.1: 44.1 frames
    EXPECT_DOUBLE_EQ(engine.wheelPosition(), 10044.1);
    const std::vector<double> p = trace(5000);
    // The jog distance comes on top of normal playback: 5000 played frames plus 44.1 put the deck
    // at about 15044.1.
    EXPECT_NEAR(p.back(), 10000.0 + 5000.0 + 44.1, 0.05);
    EXPECT_DOUBLE_EQ(speeds.back(), 1.0);
    // The extra frames are gained by running faster for a while. A peak above 1.01, with the speed
    // back at 1.0 by the end, tells this from a sudden jump.
    EXPECT_GT(*std::max_element(speeds.begin(), speeds.end()), 1.01);
    EXPECT_TRUE(engine.isJogHeldWhilePlaying());
}

TEST_F(DeckEngineTest, AnUntouchedWheelMoveHoldsTheWheelForFifteenHundredthsExtendedByEachMove)
{
    engine.setJogMode(true);
    engine.moveWheel(0.001);
    EXPECT_TRUE(engine.isWheelHeld());
    // 0.15 s at 44.1 kHz is 6615 samples, counted down by the advancing engine.
    EXPECT_EQ(engine.touchTimeout(), 6615);
    run(6000);
    engine.moveWheel(0.001);
    // A further move adds a full hold to what is left instead of restarting it: 6615 less 6000
    // leaves 615, so 7230 samples remain.
    EXPECT_EQ(engine.touchTimeout(), 615 + 6615);
    // Stops one sample short of the 7230. The wheel is still held here and comes free on the next
    // sample.
    run(7229);
    EXPECT_TRUE(engine.isWheelHeld());
    run(1);
    EXPECT_FALSE(engine.isWheelHeld());
    EXPECT_FALSE(rig.device->isManuallyMoved(Deck));
}

TEST_F(DeckEngineTest, NudgeHoldsTheWheelAutomaticallyButNotOverAUserHold)
{
    engine.setJogMode(true);
    engine.setSpeed(1.0);
    engine.wheelNudge();
    EXPECT_TRUE(engine.isWheelHeld());
    EXPECT_EQ(engine.touchTimeout(), 6615);
    // The nudge gives the wheel the deck's set speed, 1.0, although the deck is not playing.
    EXPECT_EQ(engine.wheelVelocity(), 1.0);
    engine.release();
    engine.touch(0);
    // A hold by the user has the timeout -1, meaning none. If the nudge put its 6615 here, the
    // wheel would be let go under the user's hand.
    engine.wheelNudge();
    EXPECT_EQ(engine.touchTimeout(), -1);
}

TEST_F(DeckEngineTest, CdjPausedWheelMovesTheCueAndPlayStartsThere)
{
    engine.setPosition(44100.0, false);
    engine.setCdjMode(true);
    // Entering CDJ mode takes the current position as the cue.
    EXPECT_DOUBLE_EQ(engine.cuePosition(), 44100.0);
    engine.touch(1);   // waits for the renderer; the wheel stays free
    EXPECT_TRUE(engine.hasPendingTouch());
    EXPECT_FALSE(engine.isWheelHeld());
    // The two moves add up on the cue: 22050 frames forward and 11025 back leave it 11025 ahead.
    // The deck's own position waits at 44100 until play, while the reported one already follows
    // the cue.
    engine.moveWheel(0.5);
    engine.moveWheel(-0.25);
    EXPECT_DOUBLE_EQ(engine.cuePosition(), 44100.0 + 11025.0);
    EXPECT_DOUBLE_EQ(engine.position(), 44100.0);
    EXPECT_DOUBLE_EQ(engine.reportedPosition(), 55125.0);
    engine.play();
    EXPECT_DOUBLE_EQ(engine.position(), 55125.0);
    EXPECT_DOUBLE_EQ(trace(100).back(), 55225.0);
    engine.pause();
    // Pausing moves the cue to where the deck stopped, so the next wheel move starts from there.
    EXPECT_DOUBLE_EQ(engine.cuePosition(), 55225.0);
}

TEST_F(DeckEngineTest, ScrubRepeatsCueToAnEighthNoteInBothDirections)
{
    const double cue = 20000.0;
    // A four-beat bar at 120 BPM lasts two seconds, 88200 frames; the divisor 8 is the engine's
    // default scrub segment.
    const double end = cue + 44100.0 * 240.0 / 120.0 / 8.0;   // 11025 frames at 120 BPM
    for (double speed : {1.0, -1.0, 2.0}) {
        // Leaving and re-entering the mode makes the engine take its cue afresh at 20000, so no
        // case inherits the place where the last one ended.
        engine.setCdjMode(false);
        engine.setPosition(cue, false);
        engine.setCdjMode(true);
        engine.setTempo(120.0);
        engine.setAwayFromCue(true);
        engine.setSpeed(speed);
        double previous = cue;
        double low = cue, high = cue;
        int returns = 0;
        // This loop calls the engine directly instead of through the trace helper, so it has to
        // mark its own scope for the guard.
        AudioThreadGuard::Scope marked;
        for (int i = 0; i < 40000; ++i) {
            // No played position here comes near -1, so finding it unchanged after the call means
            // the engine jumped without writing to it.
            double p = -1.0;
            engine.advance(&p, 1);
            const double x = engine.position();
            if (p == -1.0) {
                // A jump: the caller's value is left alone.
                EXPECT_TRUE(x == cue || x == end) << x;
                ++returns;
            } else {
                EXPECT_DOUBLE_EQ(x, previous + speed);
                EXPECT_DOUBLE_EQ(p, x);
            }
            low = std::min(low, x);
            high = std::max(high, x);
            previous = x;
        }
        // At speed 1.0 a pass takes about 11025 samples, so 40000 samples hold three full returns;
        // 2.0 gives more.
        EXPECT_GE(returns, 3) << "speed " << speed;
        // The position may overshoot either end by at most one step before it is sent back. The
        // last two checks make sure that the whole segment is really covered.
        EXPECT_GE(low, cue - std::fabs(speed));
        EXPECT_LE(high, end + std::fabs(speed));
        EXPECT_GT(high, end - 3.0);
        EXPECT_LT(low, cue + 3.0);
    }
}

TEST_F(DeckEngineTest, ScrubQuantizeCountsToTheNextHalfBeat)
{
    // 120 BPM at 44.1 kHz: a beat of 22050 samples, a half beat of 11025, an
    // eighth of a beat 2756. Each step starts from the countdown the last left.
    struct Case
    {
        // A fraction of a four-beat bar: 0.05 of 88200 samples is 4410.
        double phase;
        int expected;
    };
    const Case cases[] = {
        {0.0, 11024},    // stopped: a full half beat less one, wherever the phase
        {0.05, 6615},    // running: 4410 into a half beat, 6615 to go
        {0.1, 6615},     // 2205 to go, within an eighth: the running count goes on
        {0.2, 4410},     // 17640 into the bar: 6615 into its half beat
        {-0.05, 4410},   // before the bar: counted back from the next half beat
    };
    // The order of the rows matters, since one engine runs through them all. The third expects
    // 6615 because the second left that count; a fresh one would give 2205.
    for (const Case& c : cases) {
        engine.setScrubQuantize(c.phase, 120.0, true);
        EXPECT_EQ(engine.scrubCountdown(), c.expected) << c.phase;
    }
    // Switching quantising off drops a running countdown; -1 stands for none.
    engine.setScrubQuantize(0.0, 120.0, false);
    EXPECT_EQ(engine.scrubCountdown(), -1);
    // Guards: no tempo, a half beat under one sample, no playback rate.
    for (double bpm : {0.0, -120.0, 1e9, std::nan("")}) {
        // At 1e9 BPM half a beat is about 0.0013 samples, which cannot be counted down.
        engine.setScrubQuantize(0.0, bpm, true);
        EXPECT_EQ(engine.scrubCountdown(), -1) << bpm;
    }
    engine.setPlaybackRate(0.0);
    engine.setScrubQuantize(0.0, 120.0, true);
    EXPECT_EQ(engine.scrubCountdown(), -1);
}

TEST_F(DeckEngineTest, QuantizedScrubJumpsToTheCueWhenTheCountdownEnds)
{
    engine.setPosition(20000.0, false);
    engine.setCdjMode(true);
    engine.setTempo(120.0);
    engine.setAwayFromCue(true);
    engine.setScrubQuantize(0.0, 120.0, true);   // 11024 samples
    run(9024);
    // Within an eighth of a beat of its end a running countdown is kept.
    engine.setScrubQuantize(0.05, 120.0, true);
    // A fresh count for phase 0.05 would be 6615. The remaining 2000 is under the eighth of 2756,
    // so it survives.
    EXPECT_EQ(engine.scrubCountdown(), 2000);
    run(2000);
    // This is one frame short of the segment's own end at 31025, so the jump on the next sample is
    // due to the countdown and not to the segment. The count shows 0 for one sample before it
    // falls to -1.
    EXPECT_DOUBLE_EQ(engine.position(), 20000.0 + 11024);
    EXPECT_EQ(engine.scrubCountdown(), 0);
    run(1);
    EXPECT_DOUBLE_EQ(engine.position(), 20000.0);
    EXPECT_EQ(engine.scrubCountdown(), -1);
}

TEST_F(DeckEngineTest, FrozenSweepGoesForwardAtTheStepAndBackAtTwiceIt)
{
    engine.setPosition(10000.0, false);
    engine.play();
    engine.setFrozen(true, false);
    EXPECT_DOUBLE_EQ(engine.frozenPosition(), 10000.0);
    const std::vector<double> p = trace(5000);
    double previous = 10000.0, high = previous, low = previous;
    int forward = 0, back = 0;
    for (double x : p) {
        const double step = x - previous;
        if (step > 0) {
            EXPECT_DOUBLE_EQ(step, 1.0);
            ++forward;
        } else {
            EXPECT_DOUBLE_EQ(step, -2.0);
            ++back;
        }
        high = std::max(high, x);
        low = std::min(low, x);
        previous = x;
    }
    // The window is 1024 frames from the frozen position, and the sweep turns one step beyond it,
    // at 11025.
    EXPECT_DOUBLE_EQ(high, 10000.0 + 1024 + 1);
    EXPECT_GE(low, 10000.0 - 2);
    // A sweep takes about 1025 samples up and roughly half as many down, so 5000 samples hold
    // three of them, with some 1500 backward steps.
    EXPECT_GT(back, 1000);
    EXPECT_GT(forward, 2 * back - 100);
    // The sweep is kept from the outside: the reported position stays at the point where the deck
    // was frozen.
    EXPECT_DOUBLE_EQ(engine.reportedPosition(), 10000.0);

    // A shorter active loop narrows the window.
    engine.setLoop(10000, 10300);
    engine.setLoopActive(true);
    // Unfreezing, placing and freezing again anchors the new sweep at 10000, now with the
    // 300-frame loop as its window and the same overshoot of one step.
    engine.setFrozen(false, false);
    engine.setPosition(10000.0, false);
    engine.setFrozen(true, false);
    double top = 0;
    for (double x : trace(3000))
        top = std::max(top, x);
    EXPECT_LE(top, 10301.0);

    // Still: the position stays.
    engine.setFrozen(true, true);
    const double here = engine.position();
    EXPECT_DOUBLE_EQ(trace(100).back(), here);
}

TEST_F(DeckEngineTest, EffectReverseLandsTheAudiblePositionOnTheShadow)
{
    // A mode other than the 2 that the effect sets, so that both the switch and the later return
    // to it can be seen.
    rig.device->setSyncModeFromDeck(1);
    engine.setPosition(20000.0, false);
    engine.play();
    engine.startEffectReverse(1.0, 0.0);
    EXPECT_EQ(rig.device->syncMode(), 2);
    EXPECT_TRUE(engine.isEffectReverse());
    const std::vector<double> p = trace(1000);
    // The two positions part from 20000 at one frame per sample: the audible one goes back 1000
    // while the shadow plays on 1000, to where the deck would have been.
    EXPECT_DOUBLE_EQ(engine.position(), 19000.0);
    EXPECT_DOUBLE_EQ(engine.shadowPosition(), 21000.0);
    EXPECT_DOUBLE_EQ(p.back(), 21000.0);   // the caller follows the shadow
    EXPECT_DOUBLE_EQ(engine.reportedPosition(), 21000.0);
    EXPECT_TRUE(engine.isMovingBackward());
    EXPECT_EQ(speeds.back(), -1.0);
    engine.moveWheel(0.5);   // ignored in effect reverse
    EXPECT_DOUBLE_EQ(engine.wheelPosition(), 20000.0);

    engine.stopEffectReverse(0.0);
    EXPECT_FALSE(engine.isEffectReverse());
    // Stopping with offset 0 puts the deck on the shadow, as if it had played forward all along.
    EXPECT_DOUBLE_EQ(engine.position(), 21000.0);
    EXPECT_EQ(rig.device->syncMode(), 1);
    EXPECT_DOUBLE_EQ(trace(10).back(), 21010.0);
}

TEST_F(DeckEngineTest, EffectReverseOffsetsAndFreezeReanchorTheShadow)
{
    engine.setPosition(20000.0, false);
    engine.play();
    // The offset moves the audible position to 20300 while the shadow starts at the old 20000. In
    // 100 samples the first goes back 50 at half speed and the second forward 100.
    engine.startEffectReverse(0.5, 300.0);
    EXPECT_DOUBLE_EQ(engine.position(), 20300.0);
    EXPECT_DOUBLE_EQ(engine.shadowPosition(), 20000.0);
    run(100);
    EXPECT_DOUBLE_EQ(engine.position(), 20250.0);
    EXPECT_DOUBLE_EQ(engine.shadowPosition(), 20100.0);
    engine.setFrozen(true, false);
    EXPECT_TRUE(engine.isEffectReverse());
    // Freezing during the effect anchors on the shadow at 20100 rather than on the audible 20250,
    // and the shadow then goes along with the sweep.
    EXPECT_DOUBLE_EQ(engine.frozenPosition(), engine.shadowPosition());
    run(10);
    EXPECT_DOUBLE_EQ(engine.shadowPosition(), engine.position());
    engine.setFrozen(false, false);
    engine.stopEffectReverse(-50.0);
    // The stop offset is counted from the shadow, here 50 frames behind it.
    EXPECT_DOUBLE_EQ(engine.position(), engine.shadowPosition() - 50.0);
}

TEST_F(DeckEngineTest, JumpsFoldIntoTheLoopAndMoveEveryAnchor)
{
    engine.setLoop(1000, 2000);
    engine.setLoopActive(true);
    engine.setPosition(1500.0, false);
    // Whole loop lengths are taken off or added until the target fits: 4321 less 3000 is 1321, and
    // -2700 plus 4000 is 1300.
    engine.setPosition(4321.0, true);
    EXPECT_DOUBLE_EQ(engine.position(), 1321.0);
    engine.setPosition(-2700.0, true);
    EXPECT_DOUBLE_EQ(engine.position(), 1300.0);
    engine.setPosition(1500.0, false);
    // The result is the shift really made, not the one asked for. 1500 plus 700 is 2200, which
    // folds to 1200: a shift of -300. Next, 1200 less 3500 is -2300, which folds to 1700: a shift
    // of 500.
    EXPECT_EQ(engine.moveBy(700, true, false), -300);
    EXPECT_DOUBLE_EQ(engine.position(), 1200.0);
    EXPECT_EQ(engine.moveBy(-3500, true, false), 500);
    EXPECT_DOUBLE_EQ(engine.position(), 1700.0);
    // A far jump folds in one go.
    EXPECT_EQ(engine.moveBy(2000000000, true, false) % 1000, 0);
    EXPECT_GE(engine.position(), 1000.0);
    EXPECT_LE(engine.position(), 2000.0);
    // preWrap lands inside even with the loop off.
    engine.setLoopActive(false);
    engine.setPosition(1500.0, false);
    // 1500 plus 2600 is 4100, which folds to 1100.
    EXPECT_EQ(engine.moveBy(2600, false, true), -400);
    EXPECT_DOUBLE_EQ(engine.position(), 1100.0);
    // Clamped to the range; the cue moves along.
    engine.setMinPosition(0.0);
    engine.setMaxPosition(5000.0);
    engine.setPosition(4000.0, false);
    // Would reach 7000 and stops at the upper limit of 5000.
    engine.moveBy(3000, false, false);
    EXPECT_DOUBLE_EQ(engine.position(), 5000.0);
    EXPECT_TRUE(engine.positionMovedExternally());
    // Not a number is refused.
    engine.setPosition(std::nan(""), false);
    EXPECT_DOUBLE_EQ(engine.position(), 5000.0);
}

TEST_F(DeckEngineTest, ManualMoveCrossingTheLoopSwitchesTheDeckToRelativeMode)
{
    engine.setLoop(1000, 2000);
    engine.setLoopActive(true);
    engine.setPosition(1900.0, false);
    engine.play();
    engine.setScratchSpeedTracking(true, 0.5, 0.5);   // a release ramp: manual move from the scratch speed 0
    EXPECT_TRUE(engine.isManualMove());
    // Enough samples for the control speed to climb to 1.0 and for the deck to cover the 100
    // frames up to loop out.
    run(20000);
    EXPECT_TRUE(engine.isRelativeControl());
    EXPECT_NEAR(engine.controlSpeed(), 1.0, 1e-6);
    // Observers are not called while samples are being advanced; the notice waits in the listener
    // until it is delivered here.
    rig.listener->deliverDeferred();
    // Fatal, since reading the front of an empty vector is undefined.
    ASSERT_FALSE(relative.events.empty());
    EXPECT_EQ(relative.events.front(), std::make_pair(int(Deck), true));
    engine.setScratchSpeedTracking(false, 0.5, 0.5);
    EXPECT_FALSE(engine.isManualMove());
}

TEST_F(DeckEngineTest, ConstantsArriveFromTheirProperties)
{
    // The defaults are checked before anything is written, so the different values further down
    // must have come from the properties.
    EXPECT_DOUBLE_EQ(engine.scrubSegment(), 8.0);
    EXPECT_FLOAT_EQ(engine.posToleranceSmoothed(), 0.006f);
    const std::pair<const char*, const char*> values[] = {
        {"/Constants/CdjScrubSegmentDuration", "4"},
        {"/Constants/CdjMouseSensitivity", "0.2"},
        {"/Constants/ActiveTimeCodeWheelCorrection", "1"},
        {"/Constants/MaxDistanceAllowed", "250"},
        {"/Constants/WheelSpeedSmoothingHighValue", "90"},
        {"/Constants/WheelSpeedSmoothingLowValue", "82"},
        {"/Constants/WheelAndEngineSpeedDistPercentage", "2"},
        {"/Constants/ExternalControlPosToleranceSmoothed", "0.005"},
        {"/Constants/EnableRelativeTightenMode", "0"},
        {"/Constants/ControlDriftCorrectionLimiter", "False"},
        {"/Constants/ExternalControlMaxDrift", "60"},
        {"/Constants/ExternalControlDriftCorrectionRate", "0.25"},
    };
    // The smoothing limits and the speed distance arrive as percentages, so 90 becomes 0.9 and 2
    // becomes 0.02, while the mouse sensitivity is taken as it stands. Both spellings, 0 and
    // False, switch a flag off.
    for (const auto& v : values)
        setPropertyFromText(rig.map.get(), QString::fromLatin1(v.first), QString::fromLatin1(v.second));
    EXPECT_DOUBLE_EQ(engine.scrubSegment(), 4.0);
    EXPECT_NEAR(engine.mouseSensitivity(), 0.2, 1e-6);
    EXPECT_EQ(engine.wheelCorrection(), 1);
    EXPECT_EQ(engine.maxDistance(), 250);
    EXPECT_NEAR(engine.smoothingHigh(), 0.9, 1e-6);
    EXPECT_NEAR(engine.smoothingLow(), 0.82, 1e-6);
    EXPECT_NEAR(engine.speedDistance(), 0.02, 1e-6);
    EXPECT_FLOAT_EQ(engine.posToleranceSmoothed(), 0.005f);
    EXPECT_FALSE(engine.relativeTighten());
    EXPECT_FALSE(engine.driftLimiter());
    EXPECT_DOUBLE_EQ(engine.maxDrift(), 60.0);
    EXPECT_DOUBLE_EQ(engine.driftRate(), 0.25);

    // A constant set before the engine exists reaches it at construction.
    DeckEngine other(1, rig.listener.get(), rig.device.get());
    EXPECT_DOUBLE_EQ(other.scrubSegment(), 4.0);
}

TEST_F(DeckEngineTest, ConstantsChangeConcurrentWithScratching)
{
    std::atomic<bool> done{false};
    // Writes two constants without pause, the sensitivity cycling from 0.10 to 0.14 and the
    // correction between 0 and 1, while the test's thread advances the engine.
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) {
            setPropertyFromText(rig.map.get(), QStringLiteral("/Constants/CdjMouseSensitivity"),
                                QString::number(0.1 + 0.01 * (i % 5)));
            setPropertyFromText(rig.map.get(), QStringLiteral("/Constants/ActiveTimeCodeWheelCorrection"),
                                QString::number(i % 2));
        }
    });
    engine.setPosition(10000.0, false);
    engine.play();
    engine.touch(1);
    // The top hold comes first, with the wheel speed changing between 0 and 0.5; the second loop
    // makes small jog moves under a side touch. Each runs 32000 samples in steps of 16.
    for (int i = 0; i < 2000; ++i) {
        engine.moveWheel(i % 3 == 0 ? 0.0 : 0.5);
        run(16);
    }
    engine.release();
    engine.setJogMode(true);
    engine.touch(0);
    for (int i = 0; i < 2000; ++i) {
        engine.moveWheel(0.001);
        run(16);
    }
    // Raised before the join, as the control loop runs until it sees the flag and the join would
    // otherwise wait for ever.
    done = true;
    control.join();
    // How the two threads interleave differs from run to run, so no exact position can be
    // expected, just a finite one.
    EXPECT_TRUE(std::isfinite(engine.position()));
}
