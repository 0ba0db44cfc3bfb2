// The playable deck's renderer through its source: click-free fades, the
// power cut, the fast search and the wheel that suspends it, freezing, the
// playhead kept across a speed change, the end-of-track event, a source
// that raises no events, and every stage of a thousand-odd buffers under the
// audio-thread guard.
#include "DeckRig.h"

#include "platform/guard/AudioThreadGuard.h"
#include "translators/NormalizedFloatTranslator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace decktest;
using vyr::platform::AudioThreadGuard;

namespace {

// Fades are measured on the plain signal: no power cut, no low-speed filter.
std::vector<std::pair<std::string, std::string>> plainOutput()
{
    return {{"/Engine/Master/PowerCutSpeedThreshold", "0"}};
}

// The guard's counts are cleared when a test starts and checked when its fixture is destroyed. An
// allocation or blocking wait in any marked render therefore fails the test, however many blocks
// it played. Nothing in a test may reset the guard halfway, or earlier counts would be lost.
class ScratchDeckTest : public ::testing::Test
{
protected:
    ScratchDeckTest() { AudioThreadGuard::reset(); }
    ~ScratchDeckTest() override
    {
        const AudioThreadGuard::Counts counts = AudioThreadGuard::counts();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingWaits, 0u);
    }
    // A block played marked as the audio thread.
    static std::vector<double> guarded(DeckRig& d, int count = 512)
    {
        // Changes made through the source, such as a new speed, reach the deck when the jobs run,
        // so they must run before the block that should show them. They stay outside the mark, as
        // does the allocation of the two buffers below, which would otherwise be counted.
        d.runJobs();
        std::vector<double> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
        {
            // The mark ends with this inner block, so what service() does afterwards is not held
            // to the audio thread's rules.
            AudioThreadGuard::Scope marked;
            d.source->render(left.data(), right.data(), count);
        }
        d.service();
        return left;
    }
};

} // namespace

TEST_F(ScratchDeckTest, PlayFadesInOverAMillisecondAndPauseOutOverTwo)
{
    DeckRig d(plainOutput());
    d.rig.mixer.wrapper->setNormalQuality(false);
    // State 1 is the silent, resting state: the deck has it before the first play and must be back
    // in it once a fade-out has run down.
    EXPECT_EQ(d.deck().fadeState(), 1);
    d.source->play();
    const std::vector<double> in = guarded(d, 128);
    // The gain of sample k is k/44, 44 frames being a millisecond at 44100 Hz. The first sample is
    // zero, sample 22 has half the level, and sample 44 is the first at full level.
    for (int k = 0; k < 44; ++k)
        EXPECT_NEAR(in[size_t(k)], Level * k / 44.0, 1e-6) << k;
    for (int k = 44; k < 128; ++k)
        EXPECT_NEAR(in[size_t(k)], Level, 1e-6) << k;

    d.source->pause();
    const std::vector<double> out = guarded(d, 128);
    EXPECT_EQ(d.deck().fadeLength(), 88);
    // The fade-out starts one step down, at 87/88 of the level on its first sample, and reaches
    // zero at sample 87.
    for (int k = 0; k < 87; ++k)
        EXPECT_NEAR(out[size_t(k)], Level * (87 - k) / 88.0, 1e-6) << k;
    for (int k = 87; k < 128; ++k)
        EXPECT_EQ(out[size_t(k)], 0.0) << k;
}

TEST_F(ScratchDeckTest, PauseMidFadeReversesFromWhereTheFadeStands)
{
    DeckRig d(plainOutput());
    d.rig.mixer.wrapper->setNormalQuality(false);
    d.source->play();
    guarded(d, 20);   // fade position 20 of 44
    d.source->pause();
    const std::vector<double> out = guarded(d, 64);
    // The turned fade keeps the fade-in's 44 steps instead of starting an 88-step fade from the
    // full level. Its first sample is 20/44, where the next fade-in sample would have been, so
    // there is no jump, and it falls to zero after 20 samples.
    for (int k = 0; k < 20; ++k)
        EXPECT_NEAR(out[size_t(k)], Level * (20 - k) / 44.0, 1e-6) << k;
    EXPECT_EQ(out[20], 0.0);
    EXPECT_EQ(d.deck().fadeState(), 1);
}

TEST_F(ScratchDeckTest, SlowSpeedFadesByHalfEveryTenthOfASecondToZerosAndComesBackWithinTenMilliseconds)
{
    // Built without plainOutput(), so the power cut stays active.
    DeckRig d;
    d.rig.mixer.wrapper->setNormalQuality(false);
    d.source->setKeyTempoLock(true);
    d.source->play();
    for (int i = 0; i < 10; ++i)
        guarded(d);
    d.source->setSpeed(0.04, 0, false, true);
    d.runJobs();
    // Below the threshold the gain halves every 4410 samples.
    std::vector<double> samples;
    // Twelve blocks of 441 give 5292 samples, enough to read a pair exactly 4410 apart.
    for (int i = 0; i < 12; ++i) {
        const std::vector<double> b = guarded(d, 441);
        samples.insert(samples.end(), b.begin(), b.end());
    }
    const double start = samples[1];
    ASSERT_GT(start, 0.0);
    EXPECT_NEAR(samples[4410 + 1] / start, 0.5, 0.01);
    // Twenty half-lives later it is cut to exact zeros.
    for (int i = 0; i < 200; ++i)
        guarded(d, 441);
    const std::vector<double> cut = guarded(d, 441);
    // Exact equality matters here. Twenty halvings leave about a millionth of the level, which is
    // small but not zero, so only a real cut passes.
    for (double v : cut)
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(d.deck().cutState(), 1);

    d.source->setSpeed(1.0, 0, false, true);
    const std::vector<double> back = guarded(d, 512);
    EXPECT_EQ(d.deck().cutState(), 0);
    // Sample 450 lies just past 441 samples, which are ten milliseconds.
    EXPECT_NEAR(back[450], Level, 0.02);
}

TEST_F(ScratchDeckTest, PowerCutSettingsGivenAsPercentPositionsSilenceAPausedDeck)
{
    // As the master section states them: positions from 0 to 1 shown as "0.05 %".
    DeckRig d;
    const struct
    {
        const char* path;
        float value;
    } settings[] = {{"/Engine/Master/PowerCutDecreaseTime", 0.1f},
                    {"/Engine/Master/PowerCutIncreaseTime", 0.01f},
                    {"/Engine/Master/PowerCutSpeedThreshold", 0.05f}};
    // These are set after the rig is built, unlike plainOutput()'s values, which go to its
    // constructor. The deck has to follow settings that change while it exists.
    for (const auto& s : settings)
        d.rig.mixer.map->property(s.path)->setValue(
            makeNormalizedFloatState(s.value, s.value, 0.0f, 1.0f, 0.0f, "%.2f %%", NormalizedFloatCurve::Linear),
            true);
    d.source->play();
    for (int i = 0; i < 10; ++i)
        guarded(d);
    d.source->pause();
    // The low-speed filter holds the last sample it passed; the cut takes
    // that level down to zeros instead of leaving it on the output.
    for (int i = 0; i < 300; ++i)
        guarded(d, 441);
    const std::vector<double> after = guarded(d, 441);
    for (double v : after)
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(d.deck().cutState(), 1);
}

TEST_F(ScratchDeckTest, PausedCdjSearchJumpsFromTwoToTenBlocksOverFiveSeconds)
{
    // The track must outlast the search. Even at ten blocks a step throughout, 440 steps of 512
    // frames cover 2,252,800 frames, about 51 of the 90 seconds.
    DeckRig d({}, 0, 90.0, 1, 16);
    d.source->setControlMode(1);
    d.source->startSeekForward();
    d.runJobs();
    std::vector<double> positions;
    // 440 blocks of 512 frames last about 5.1 seconds, just past the end of the ramp.
    for (int i = 0; i < 440; ++i) {
        guarded(d, 512);
        positions.push_back(d.deck().position());
    }
    EXPECT_EQ(positions[0], 2 * 512);
    EXPECT_EQ(positions[1] - positions[0], 2 * 512);
    EXPECT_DOUBLE_EQ(d.deck().seekSpeed(), 10.0);
    EXPECT_EQ(positions[439] - positions[438], 10 * 512);
    // The step between blocks may stay the same or grow but must never shrink, so the ramp cannot
    // falter between the two ends checked above.
    for (size_t i = 2; i < positions.size(); ++i)
        EXPECT_GE(positions[i] - positions[i - 1], positions[i - 1] - positions[i - 2]) << i;

    // The wheel suspends the search; releasing it starts again at 2.
    d.source->touchWheel(0);
    guarded(d);
    EXPECT_FALSE(d.deck().isSeeking());
    EXPECT_DOUBLE_EQ(d.deck().seekSpeed(), 1.0);
    d.source->releaseWheel();
    // Only the jobs run here. A rendered block could already move the ramp on, and the restart
    // speed has to be read as exactly 2.
    d.runJobs();
    EXPECT_TRUE(d.deck().isSeeking());
    EXPECT_DOUBLE_EQ(d.deck().seekSpeed(), 2.0);
}

TEST_F(ScratchDeckTest, ZeroStretchFreezesAtOneHundredthAndALaterSpeedReleases)
{
    DeckRig d;
    d.source->play();
    guarded(d);
    d.source->setSpeed(0.0, 0, false, true);
    guarded(d);
    EXPECT_TRUE(d.deck().isFrozen());
    EXPECT_TRUE(d.deck().engine().isFrozen());
    EXPECT_DOUBLE_EQ(d.deck().stretchRatio(), 0.01);
    EXPECT_DOUBLE_EQ(d.deck().readerSpeed(), 0.01);

    d.source->setSpeed(0.9, 0, false, true);
    guarded(d);
    EXPECT_FALSE(d.deck().isFrozen());
    EXPECT_DOUBLE_EQ(d.deck().stretchRatio(), 0.9);
}

TEST_F(ScratchDeckTest, SpeedChangesKeepTheFrameUnderThePlayhead)
{
    DeckRig d;
    d.source->play();
    for (int i = 0; i < 20; ++i)
        guarded(d);
    for (double speed : {1.5, 0.7, 2.0, 1.0}) {
        // The position is counted in output frames, so multiplying it by the reader's speed gives
        // the track frame. Twenty blocks at speed 1 stand at 10240; at 1.5 the same place is about
        // 6826.67. Rounding that to 6827 would give 10240.5, hence a tolerance of one output
        // frame, which is speed track frames.
        const double before = d.deck().position() * d.deck().readerSpeed();
        d.source->setSpeed(speed, 0, false, true);
        d.runJobs();
        EXPECT_DOUBLE_EQ(d.deck().readerSpeed(), speed);
        EXPECT_NEAR(d.deck().position() * d.deck().readerSpeed(), before, speed) << speed;
        guarded(d);
    }
}

// A deck standing at its loop's start, or just inside it, keeps its place
// across a speed change: the place, counted again in the new speed's units,
// may fall a fraction of a unit short of the loop's start, which is no move
// out of the loop to be wrapped to its end.
TEST_F(ScratchDeckTest, ASpeedChangeLeavesADeckAtItsLoopsStartThere)
{
    constexpr int LoopIn = 277954, LoopOut = 454328;
    int wrong = 0, cases = 0;
    for (const int at : {LoopIn, LoopIn + 1, LoopIn + 7})
        for (const double speed : {0.9532, 1.07, 0.9, 1.0001, 1.5}) {
            SCOPED_TRACE("standing at " + std::to_string(at) + ", speed " + std::to_string(speed));
            ++cases;
            DeckRig d;
            d.source->setLoop(LoopIn, LoopOut, false);
            d.source->setLoopActive(true);
            d.source->seek(at, false);
            // The loop and the seek take effect at the old speed first, so the change below meets
            // a deck already standing in its loop.
            guarded(d);
            d.source->setSpeed(speed, 0, false, true);
            guarded(d);
            // For example, 277954 at speed 1.07 is position 259770.09. Cut to 259770 it reads back
            // as frame 277953.9, just before the loop's start.
            const double frame = d.deck().position() * d.deck().readerSpeed();
            // A wrap to the loop's end would be off by up to 176374 frames, so this small
            // allowance for rounding cannot hide one.
            if (std::fabs(frame - at) > 1.0 + speed) {
                ++wrong;
                ADD_FAILURE() << "the deck stands at " << frame;
            }
        }
    std::printf("a speed change moving a deck from its loop's start: %d of %d\n", wrong, cases);
}

TEST_F(ScratchDeckTest, TheEndOfTheTrackIsReportedOncePerArrival)
{
    DeckRig d({}, 0, 2.0);
    d.seekTo(d.source->length() - 600);
    d.source->play();
    // 400 blocks last over four and a half seconds, so the deck passes the end and the second
    // after it, with time left for a repeated event to show.
    for (int i = 0; i < 400; ++i)
        guarded(d);
    // Events wait in the listener until delivered, so the count means nothing before this call.
    d.rig.mixer.listener->deliverDeferred();
    EXPECT_EQ(d.events.ends.load(), 1);
    EXPECT_FALSE(d.source->isPlaying());   // paused itself a second after the end

    // The deck has paused itself, so it needs both a seek back and a new play to arrive again. The
    // count of 2 shows that the report is armed anew.
    d.seekTo(d.source->length() - 600);
    d.source->play();
    for (int i = 0; i < 400; ++i)
        guarded(d);
    d.rig.mixer.listener->deliverDeferred();
    EXPECT_EQ(d.events.ends.load(), 2);
}

TEST_F(ScratchDeckTest, ASourceWithoutDeckIndexRaisesNoEvent)
{
    DeckRig d({}, -1, 2.0);
    d.source->setSpeed(1.2, 0, false, true);
    d.source->setLoop(0, 1000, false);
    d.source->setCuePoint();
    EXPECT_EQ(d.source->setQuickCue(0, false), -1);
    d.source->startNudge(true, true);
    d.seekTo(d.source->length() - 600);
    d.source->play();
    for (int i = 0; i < 300; ++i)
        guarded(d);
    d.source->idle();
    d.source->postPositionEvents(-1.0, -1.0);
    // Without this delivery the count would be zero even if events had been raised.
    d.rig.mixer.listener->deliverDeferred();
    EXPECT_EQ(d.events.any.load(), 0);
}

TEST_F(ScratchDeckTest, NoTrackRendersZeros)
{
    decktest::DeckRig d;
    vyr::ref_ptr<TimeStretchableAudioSource> empty(
        new TimeStretchableAudioSource(Rate, 1, false, d.rig.mixer.listener.get(), d.rig.mixer.device.get()));
    empty->play();
    d.runJobs();
    // Filled with ones, so that zeros afterwards prove render() wrote every sample and did not
    // just return.
    std::vector<double> left(256, 1.0), right(256, 1.0);
    {
        AudioThreadGuard::Scope marked;
        empty->render(left.data(), right.data(), 256);
    }
    for (size_t k = 0; k < left.size(); ++k) {
        EXPECT_EQ(left[k], 0.0);
        EXPECT_EQ(right[k], 0.0);
    }
    d.runJobs();
    empty = nullptr;
    d.rig.mixer.timer->idlePass();
}

TEST_F(ScratchDeckTest, UnderTheKeyTempoLockAKeyChangeMovesTheSpeedToo)
{
    struct SpeedEvents : EngineObserver
    {
        void speedChanged(int, double speed, bool, double) override { speeds.push_back(speed); }
        std::vector<double> speeds;
    };
    // Two semitones up, a ratio of about 1.1225.
    const double tone = std::pow(2.0, 2.0 / 12.0);
    for (bool locked : {false, true}) {
        DeckRig d;
        SpeedEvents events;
        d.rig.mixer.listener->addObserver(&events);
        d.source->setKeyTempoLock(locked);
        d.source->setKeyRatio(tone);
        guarded(d);
        d.rig.mixer.listener->deliverDeferred();
        if (locked) {
            EXPECT_DOUBLE_EQ(d.source->varispeed(), tone);
            EXPECT_DOUBLE_EQ(d.deck().varispeedRatio(), tone);
            ASSERT_EQ(events.speeds.size(), 1u);
            EXPECT_DOUBLE_EQ(events.speeds[0], tone);
        } else {
            EXPECT_DOUBLE_EQ(d.source->keyRatio(), tone);
            EXPECT_DOUBLE_EQ(d.deck().keyRatio(), tone);
            EXPECT_DOUBLE_EQ(d.deck().varispeedRatio(), 1.0);
            EXPECT_TRUE(events.speeds.empty());
        }
        // The listener was given the address of a local that dies before the rig does, so it must
        // let go of it first.
        d.rig.mixer.listener->removeObserver(&events);
    }
}

TEST_F(ScratchDeckTest, ANudgeRampsTheEngineSpeedUnderTheLockAndBendsTheStretchWithout)
{
    DeckRig d(std::vector<std::pair<std::string, std::string>>{{"/Constants/NudgeRampDuration", "0.01"}});
    d.source->setKeyTempoLock(true);
    d.source->startNudge(true, false);
    // The block is exactly as long as the ramp, so the factor is read at its last step.
    guarded(d, 441);
    // 441 steps from 1 (0.01 s): the last is one step short of the target.
    EXPECT_NEAR(d.deck().nudgeFactor(), 1.0 + 0.02 * 440.0 / 441.0, 1e-6);
    d.source->stopNudge();
    guarded(d);
    // A block of 512 frames outlasts the 441-step ramp, so the factor is back at exactly 1.
    EXPECT_DOUBLE_EQ(d.deck().nudgeFactor(), 1.0);

    d.source->setKeyTempoLock(false);
    d.source->startNudge(false, false);
    guarded(d);
    // Without the lock the two per cent goes to the reader's speed, and is there in full after one
    // block.
    EXPECT_DOUBLE_EQ(d.deck().readerSpeed(), 0.98);
    EXPECT_TRUE(d.source->deck()->status().nudging.load());
    d.source->stopNudge();
    guarded(d);
    EXPECT_DOUBLE_EQ(d.deck().readerSpeed(), 1.0);
}
