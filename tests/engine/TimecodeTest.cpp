// Following a timecode record: the engine's position and speed corrections
// reading by reading (absolute, relative and revolution modes, the settling
// readings after entering), the deck's speed analysis and the ratios it sets,
// the per-deck reading queue from a decoder thread, and refused readings.
// Every reading is applied marked for the audio-thread guard.
#include "tests/support/AudioGuardedTest.h"
#include "DeckRig.h"
#include "MixerRig.h"

#include "engine/DeckEngine.h"
#include "platform/guard/AudioThreadGuard.h"
#include "translators/TextPropertyFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using vyr::platform::AudioThreadGuard;

namespace {

class TimecodeEngineTest : public AudioGuardedTest
{
protected:
    static constexpr double Rate = 44100.0;
    static constexpr double Revolution = Rate * 1.8;

    TimecodeEngineTest()
    {
        engine.setSourceRate(Rate);   // the tolerances of a track: 2500 and 900 frames
        engine.setMinPosition(-Rate);
        engine.setMaxPosition(Rate * 600);
        engine.setPosition(Start, false);
        engine.play();
    }
    void set(const char* path, const char* text)
    {
        setPropertyFromText(rig.map.get(), QString::fromLatin1(path), QString::fromLatin1(text));
    }
    bool apply(double position, double speed = 1.0, bool relative = false, double drift = 0.0,
               bool unsteady = false)
    {
        DeckEngine::TimecodeReading r;
        r.position = position;
        r.speed = speed;
        r.relative = relative;
        r.revolution = Revolution;
        r.readerSpeed = 1.0;
        r.drift = drift;
        r.unsteady = unsteady;
        AudioThreadGuard::Scope marked;
        return engine.applyTimecode(r);
    }
    // Enters external control and spends the settling readings.
    void enterSettled()
    {
        engine.enterExternalControl(false);
        for (int i = 0; i < 100; ++i)
            apply(engine.controlTarget());
        ASSERT_EQ(engine.settleCount(), 0);
    }

    static constexpr double Start = 200000.0;
    mixertest::MixerRig rig;
    DeckEngine engine{0, rig.listener.get(), rig.device.get()};
};

} // namespace

TEST_F(TimecodeEngineTest, EnteringHoldsThePositionAtSpeedOneWithAHundredSettlingReadings)
{
    set("/Engine/Preferences/RelativeModeBehviour", "1");
    engine.enterExternalControl(false);
    EXPECT_TRUE(engine.isManualMove());
    EXPECT_TRUE(engine.isExternalHold());
    EXPECT_EQ(engine.controlTarget(), Start);
    EXPECT_EQ(engine.controlSpeed(), 1.0);
    EXPECT_EQ(engine.settleCount(), 100);
    EXPECT_TRUE(engine.resyncPending());
    {
        AudioThreadGuard::Scope marked;
        double p = engine.position();
        for (int i = 0; i < 100; ++i)
            engine.advance(&p, 1);
        EXPECT_DOUBLE_EQ(p, Start + 100.0);
    }

    // While settling, a relative reading only sets the speed, however far it lies.
    for (int i = 0; i < 99; ++i)
        apply(Start + 50000.0, 1.3, true);
    EXPECT_EQ(engine.settleCount(), 1);
    EXPECT_DOUBLE_EQ(engine.controlTarget(), Start + 100.0);
    EXPECT_DOUBLE_EQ(engine.controlSpeed(), 1.3);
    EXPECT_EQ(engine.timecodeCorrections().instantAbsolute, 0u);

    // A hold of the deck itself leaves the external hold alone.
    engine.leaveExternalControl(true);
    EXPECT_FALSE(engine.isManualMove());
    EXPECT_TRUE(engine.isExternalHold());
    engine.leaveExternalControl(false);
    EXPECT_FALSE(engine.isExternalHold());
}

TEST_F(TimecodeEngineTest, AbsoluteReadingsCorrectThePositionOrTheSpeedByTheSizeOfTheGap)
{
    const double limit = engine.maxDrift() / (engine.driftRate() * Rate);   // 120 / 22050
    const double tolerance = engine.posTolerance() * Rate;                 // 1764 frames
    const double smoothed = engine.posToleranceSmoothed() * Rate;          // 264.6 frames
    ASSERT_GT(smoothed, 200.0);
    struct Case
    {
        double gap;             // reading - target
        double target;          // the target after one reading, relative to the start
        double speedOffset;     // the speed after it, relative to the reading's
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0},
        {100.0, 0.0, 0.0},            // below maxDrift: nothing moves
        {-119.0, 0.0, 0.0},
        {200.0, 0.0, limit},          // above it: the speed, by at most the limit
        {-200.0, 0.0, -limit},
        {130.0, 0.0, limit},
        {tolerance + 1.0, tolerance + 1.0, 0.0},   // beyond the tolerance: at once
        {-Start - 10.0, -Start - 10.0, 0.0},       // before the track: at once
    };
    for (const Case& c : cases) {
        engine.setPosition(Start, false);
        engine.enterExternalControl(false);
        ASSERT_TRUE(apply(Start + c.gap, 1.0));
        EXPECT_DOUBLE_EQ(engine.controlTarget(), Start + c.target) << c.gap;
        EXPECT_NEAR(engine.controlSpeed(), 1.0 + c.speedOffset, 1e-12) << c.gap;
        EXPECT_LE(std::fabs(engine.controlSpeed() - 1.0), limit + 1e-12) << c.gap;
    }
    EXPECT_EQ(engine.timecodeCorrections().instantAbsolute, 2u);
    (void)smoothed;
}

TEST_F(TimecodeEngineTest, AGapBetweenTheTolerancesIsCorrectedOnceTheDriftAccumulates)
{
    const double gap = (engine.posToleranceSmoothed() + engine.posTolerance()) / 2.0 * Rate;
    struct Case
    {
        bool unsteady;
        double drift;
        int readings;   // until the target jumps: 2500 frames steady, 900 unsteady
    };
    for (const Case c : {Case{false, 1000.0, 3}, Case{true, 400.0, 3}, Case{false, 2501.0, 1}}) {
        engine.setPosition(Start, false);
        engine.enterExternalControl(false);
        const uint64_t before = engine.timecodeCorrections().smoothedAbsolute;
        for (int i = 1; i < c.readings; ++i) {
            apply(Start + gap, 1.0, false, c.drift, c.unsteady);
            EXPECT_EQ(engine.controlTarget(), Start) << i;
        }
        apply(Start + gap, 1.0, false, c.drift, c.unsteady);
        EXPECT_DOUBLE_EQ(engine.controlTarget(), Start + gap);
        EXPECT_EQ(engine.driftAccumulator(), 0.0);
        EXPECT_EQ(engine.timecodeCorrections().smoothedAbsolute, before + 1);
    }
    // Back within the smaller tolerance, the accumulated drift is forgotten.
    engine.setPosition(Start, false);
    apply(Start + gap, 1.0, false, 1000.0);
    EXPECT_EQ(engine.driftAccumulator(), 1000.0);
    apply(Start + 10.0, 1.0, false, 1000.0);
    EXPECT_EQ(engine.driftAccumulator(), 0.0);
}

TEST_F(TimecodeEngineTest, InRevolutionModeASkippedGrooveMovesTheTargetAtMostHalfARevolution)
{
    set("/Engine/Preferences/RelativeModeBehviour", "1");
    enterSettled();
    const double record = 3.0 * Revolution + 1234.0;   // where the needle sits on the record
    for (double skip : {5000.0, 39000.0, 41000.0, -41000.0, 3.0 * Revolution + 7000.0, 60000.0}) {
        engine.setPosition(Start, false);   // asks for a resync: the record's phase is taken anew
        ASSERT_TRUE(apply(record, 1.0, true));
        EXPECT_DOUBLE_EQ(engine.controlTarget(), Start);
        apply(record + skip, 1.0, true);
        const double moved = engine.controlTarget() - Start;
        EXPECT_LE(std::fabs(moved), Revolution / 2.0) << skip;
        // The same phase within the revolution as the skip.
        const double phase = std::fmod(moved - skip, Revolution);
        EXPECT_NEAR(std::min(std::fabs(phase), Revolution - std::fabs(phase)), 0.0, 1e-6) << skip;
    }
}

TEST_F(TimecodeEngineTest, ARelativeReadingFollowsTheDistanceTravelledSinceItsReference)
{
    engine.enterExternalControl(false);
    // The position was moved from outside: the first reading takes a new reference.
    apply(5000.0, 1.0, true);
    EXPECT_EQ(engine.timecodeCorrections().instantRelative, 1u);
    EXPECT_EQ(engine.controlTarget(), Start);
    // 300 frames of record later the target has gone 100: the speed catches up.
    apply(5300.0, 1.0, true);
    EXPECT_EQ(engine.controlTarget(), Start);
    EXPECT_GT(engine.controlSpeed(), 1.0);
    EXPECT_TRUE(engine.isRelativeControl());
    EXPECT_EQ(engine.timecodeCorrections().instantRelative, 1u);
}

TEST_F(TimecodeEngineTest, AReadingWithoutARevolutionReaderSpeedOrDriftRateIsRefused)
{
    engine.enterExternalControl(false);
    struct Case
    {
        double revolution, readerSpeed;
    };
    for (const Case c : {Case{0.0, 1.0}, Case{-1.0, 1.0}, Case{Revolution, 0.0}, Case{Revolution, -2.0},
                         Case{NAN, 1.0}}) {
        DeckEngine::TimecodeReading r;
        r.position = Start + 5000.0;
        r.revolution = c.revolution;
        r.readerSpeed = c.readerSpeed;
        EXPECT_FALSE(engine.applyTimecode(r));
    }
    set("/Constants/ExternalControlDriftCorrectionRate", "0");
    EXPECT_FALSE(apply(Start + 5000.0));
    EXPECT_EQ(engine.settleCount(), 100);
    EXPECT_EQ(engine.controlTarget(), Start);
}

// ---------------------------------------------------------------- the deck

namespace {

using decktest::DeckRig;

class TimecodeDeckTest : public AudioGuardedTest
{
protected:
    // One buffer marked as the audio thread: the queued readings apply at its start.
    static void block(DeckRig& d)
    {
        d.runJobs();
        std::vector<double> left(256), right(256);
        {
            AudioThreadGuard::Scope marked;
            d.source->render(left.data(), right.data(), 256);
        }
        d.service();
    }
    static void feed(DeckRig& d, double speed, double second)
    {
        ASSERT_TRUE(d.deck().feedTimecode(d.deck().position() * d.deck().readerSpeed(), speed, 1.0, second, 0.0,
                                          0, 0, 0));
        block(d);
    }
    // External control with a steady record at 1.02 (the ratios follow it).
    static void steady(DeckRig& d)
    {
        d.deck().enterExternalControl();
        feed(d, 1.02, 1.02);   // the first reading jumps from none: unsteady
        feed(d, 1.025, 1.025);
        ASSERT_FALSE(d.deck().isTimecodeScratching());
        ASSERT_DOUBLE_EQ(d.deck().stretchRatio(), 1.02);
    }
};

} // namespace

TEST_F(TimecodeDeckTest, ASteadyRecordSetsTheRatiosAndAnUnchangedSpeedChangesNoneButReachesTheEngine)
{
    DeckRig d({}, 0, 5.0);
    steady(d);
    EXPECT_DOUBLE_EQ(d.deck().varispeedRatio(), 1.0 / 1.02);
    EXPECT_TRUE(d.deck().timecodeSeen());
    EXPECT_FALSE(d.deck().status().manuallyMoved.load());
    EXPECT_TRUE(d.deck().status().runningFreely.load());

    d.deck().setVarispeedRatio(1.5, true);
    const int settle = d.deck().engine().settleCount();
    feed(d, 1.025, 1.025);
    EXPECT_DOUBLE_EQ(d.deck().varispeedRatio(), 1.5);
    EXPECT_DOUBLE_EQ(d.deck().stretchRatio(), 1.02);
    EXPECT_EQ(d.deck().engine().settleCount(), settle - 1);
}

TEST_F(TimecodeDeckTest, AnUnsteadySpeedMarksTheRecordHandledAndRestoresTheRatios)
{
    struct Case
    {
        double speed, second;
    };
    for (const Case c : {Case{1.3, 1.3}, Case{0.7, 0.7}, Case{1.14, 1.14}, Case{1.03, 1.3}, Case{1.03, 0.5}}) {
        DeckRig d({}, 0, 5.0);
        steady(d);
        feed(d, c.speed, c.second);
        EXPECT_TRUE(d.deck().isTimecodeScratching()) << c.speed << " " << c.second;
        EXPECT_TRUE(d.deck().status().manuallyMoved.load());
        EXPECT_DOUBLE_EQ(d.deck().varispeedRatio(), 1.0);
        EXPECT_DOUBLE_EQ(d.deck().stretchRatio(), 1.0);
        EXPECT_DOUBLE_EQ(d.deck().filteredTimecodeSpeed(), c.speed);
    }
}

TEST_F(TimecodeDeckTest, LeavingRestoresTheSavedVarispeed)
{
    DeckRig d({}, 0, 5.0);
    d.deck().setVarispeedRatio(1.1, false);
    steady(d);
    EXPECT_DOUBLE_EQ(d.deck().varispeedRatio(), 1.0 / 1.02 + 0.1);
    d.deck().leaveExternalControl();
    EXPECT_DOUBLE_EQ(d.deck().varispeedRatio(), 1.1);
    EXPECT_FALSE(d.deck().engine().isManualMove());
    // A reading that arrives late changes nothing any more.
    ASSERT_TRUE(d.deck().feedTimecode(1000.0, 1.3, 1.0, 1.3, 0.0, 0, 0, 0));
    block(d);
    EXPECT_DOUBLE_EQ(d.deck().varispeedRatio(), 1.1);
}

TEST_F(TimecodeDeckTest, TheSpeedToleranceIsFixedAtTheDecksFirstAnalysis)
{
    {
        DeckRig d({}, 0, 5.0);
        d.deck().analyseTimecodeSpeed(1.0, 1.0);
        setPropertyFromText(d.rig.mixer.map.get(), QStringLiteral("/Constants/LowFilterTimeCodeSpeed"),
                            QStringLiteral("0.5"));
        // 0.05 is beyond the first tolerance (0.02), not the new one.
        d.deck().analyseTimecodeSpeed(1.05, 1.05);
        EXPECT_DOUBLE_EQ(d.deck().filteredTimecodeSpeed(), 1.05);
    }
    // Another deck, later in the same process, takes its own first value.
    DeckRig other({{"/Constants/LowFilterTimeCodeSpeed", "0.5"}}, 1, 5.0);
    other.deck().analyseTimecodeSpeed(1.0, 1.0);
    other.deck().analyseTimecodeSpeed(1.05, 1.05);
    EXPECT_DOUBLE_EQ(other.deck().filteredTimecodeSpeed(), 1.0);
}

TEST_F(TimecodeDeckTest, ReadingsWaitForTheNextBufferAndAFullQueueOrARefusedReadingIsCounted)
{
    DeckRig d({{"/Constants/ExternalControlDriftCorrectionRate", "0"}}, 0, 5.0);
    d.deck().enterExternalControl();
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(d.deck().feedTimecode(1000.0, 1.3, 1.0, 1.3, 0.0, 0, 0, 0));
    EXPECT_FALSE(d.deck().feedTimecode(1000.0, 1.3, 1.0, 1.3, 0.0, 0, 0, 0));
    EXPECT_FALSE(d.deck().feedTimecode(NAN, 1.0, 1.0, 1.0, 0.0, 0, 0, 0));
    EXPECT_FALSE(d.deck().timecodeSeen());
    block(d);
    const ScratchDeck::TimecodeCounts counts = d.deck().timecodeCounts();
    EXPECT_EQ(counts.dropped, 1u);
    EXPECT_EQ(counts.refused, 65u);   // 64 without a drift rate, one not finite
    EXPECT_EQ(d.deck().engine().settleCount(), 100);
}

TEST_F(TimecodeDeckTest, ReadingsFromADecoderThreadConcurrentWithRendering)
{
    DeckRig d({}, 0, 5.0);
    d.deck().enterExternalControl();
    d.deck().play();
    std::atomic<bool> finished{false};
    int accepted = 0;
    std::thread decoder([&] {
        // A full queue loses the reading; the decoder offers the next one.
        for (int i = 0; i < 300; ++i) {
            while (!d.deck().feedTimecode(1000.0 + i * 10.0, 1.0 + (i % 3) * 0.001, 1.0, 1.0, 1.0, 0, 0, 0))
                std::this_thread::yield();
            ++accepted;
        }
        finished.store(true);
    });
    while (!finished.load())
        block(d);
    decoder.join();
    block(d);
    EXPECT_EQ(accepted, 300);
    EXPECT_EQ(d.deck().timecodeCounts().refused, 0u);
    // Every reading reached the engine: the settling readings are spent.
    EXPECT_EQ(d.deck().engine().settleCount(), 0);
    EXPECT_TRUE(d.deck().timecodeSeen());
}
