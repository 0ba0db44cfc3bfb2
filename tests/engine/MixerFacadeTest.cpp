// The mixer driven through its facades, as the controls drive it: levels,
// cue mix, meters, crossfader, channel knobs, the master-deck request and
// the facades' behaviour once the mixer is gone.

#include "tests/support/AudioGuardedTest.h"
#include "MixerRig.h"

#include "effects/StereoBlock.h"
#include "engine/MidiBeatClockSender.h"
#include "engine/Sequencer.h"
#include "media/AudioHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace mixertest;

namespace {

// Decks 2 and 3 sit on no crossfader side: they reach the master unchanged.
constexpr int Direct1 = 2;
constexpr int Direct2 = 3;

} // namespace

class MixerFacadeTest : public AudioGuardedTest
{
};

TEST_F(MixerFacadeTest, MasterVolumeRampsToItsTargetOverOneBuffer)
{
    MixerRig rig;
    std::array<DeckInput, 4> in{};
    in[Direct1] = dc(0.5f);
    rig.buffer(4, in);
    rig.master().setMasterVolume(0.5);
    const Outputs ramp = rig.buffer(4, in);
    const Outputs after = rig.buffer(4, in);
    const float factors[] = {1.0f, 0.875f, 0.75f, 0.625f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(ramp.masterLeft[i], 0.5f * factors[i]) << i;
        EXPECT_FLOAT_EQ(ramp.masterRight[i], 0.5f * factors[i]) << i;
        EXPECT_FLOAT_EQ(after.masterLeft[i], 0.25f) << i;
    }
}

TEST_F(MixerFacadeTest, CueMixBlendsTheCueBusAndTheMasterIntoTheHeadphones)
{
    // Deck 2 plays 0.2 and deck 3 plays 0.1: the master carries 0.3.
    const double r = decibelsToGain(-3.0);
    struct Case
    {
        double cueMix;
        bool secondOnCue;
        double headphones;
    };
    const Case cases[] = {
        {0.0, false, 0.2},                              // one deck on cue: the cue alone, full level
        {0.0, true, 0.3 * r},                           // two decks: the cue bus 3 dB down
        {0.5, false, 0.3 + 0.2 * std::sqrt(0.5)},       // master full, cue x 0.7071
        {0.5, true, 0.3 + 0.3 * r * std::sqrt(0.5)},
        {1.0, false, 0.3},                              // master only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cue mix " << c.cueMix << (c.secondOnCue ? ", two decks" : ", one deck"));
        MixerRig rig;
        rig.channel(Direct1).setPfl(true);
        rig.channel(Direct2).setPfl(c.secondOnCue);
        rig.master().setCueMix(c.cueMix);
        std::array<DeckInput, 4> in{};
        in[Direct1] = dc(0.2f);
        in[Direct2] = dc(0.1f);
        const Outputs out = rig.buffer(8, in);
        EXPECT_NEAR(out.masterLeft[3], 0.3, 1e-6);
        EXPECT_NEAR(out.cueLeft[3], c.headphones, 1e-6);
        EXPECT_NEAR(out.cueRight[7], c.headphones, 1e-6);
    }
}

TEST_F(MixerFacadeTest, SplitCuePutsTheCueInTheLeftEarAndTheMasterInTheRight)
{
    // Deck 2 (on cue) plays 0.2 / 0.4, deck 3 plays 0.1 / 0.3: the cue in
    // mono is 0.3, the master in mono (0.3 / 0.7) is 0.5.
    struct Case
    {
        double cueMix;
        double left;
        double right;
    };
    for (const Case& c : {Case{0.0, 0.3, 0.0}, Case{1.0, 0.0, 0.5}}) {
        SCOPED_TRACE(c.cueMix);
        MixerRig rig;
        rig.channel(Direct1).setPfl(true);
        rig.master().setSplitCue(true);
        rig.master().setCueMix(c.cueMix);
        std::array<DeckInput, 4> in{};
        in[Direct1] = dc(0.2f, 0.4f);
        in[Direct2] = dc(0.1f, 0.3f);
        const Outputs out = rig.buffer(8, in);
        EXPECT_NEAR(out.cueLeft[5], c.left, 1e-6);
        EXPECT_NEAR(out.cueRight[5], c.right, 1e-6);
    }
}

TEST_F(MixerFacadeTest, DisplayedMeterFallsByTheDecayAndShowsTinyLevelsAsZero)
{
    MixerRig rig;
    struct Step
    {
        float input;     // DC on a direct deck during the buffer before the idle pass
        double shown;
    };
    // A negative-only buffer reads its magnitude; the display falls 0.025 per
    // pass and jumps up to a higher level; a level below 0.00001 shows 0.
    const Step steps[] = {{-0.5f, 0.5}, {0.0f, 0.475}, {0.0f, 0.45}, {0.3f, 0.425}, {0.0f, 0.4},
                          {0.7f, 0.7}, {0.000009f, 0.675}};
    for (const Step& s : steps) {
        std::array<DeckInput, 4> in{};
        in[Direct1] = dc(s.input);
        rig.buffer(64, in);
        rig.device->idle();
        ASSERT_FALSE(rig.events.masterMeters.empty());
        EXPECT_NEAR(rig.events.masterMeters.back(), s.shown, 1e-6) << s.input;
    }
    MixerRig quiet;
    std::array<DeckInput, 4> in{};
    in[Direct1] = dc(0.000009f);
    quiet.buffer(64, in);
    quiet.device->idle();
    EXPECT_EQ(quiet.events.masterMeters.back(), 0.0);
    EXPECT_EQ(quiet.events.cueMeters.back(), 0.0);
}

// The observers keep what they were told: a pass that leaves a meter where
// it was tells nothing, so an idle mixer sends no notifications at all.
TEST_F(MixerFacadeTest, MetersAreToldOnlyWhenTheShownLevelChanges)
{
    MixerRig rig;
    rig.channel(Direct1).setPfl(true); // the cue meter follows the deck too
    auto pass = [&](float input) {
        std::array<DeckInput, 4> in{};
        in[Direct1] = dc(input);
        rig.buffer(64, in);
        rig.device->idle();
    };
    struct Meter { const char* name; const std::vector<double>& told; };
    const Meter meters[] = {{"master", rig.events.masterMeters},
                            {"cue", rig.events.cueMeters},
                            {"channel", rig.events.channelMeters[Direct1]}};
    // A steady level, then silence for longer than any meter takes to fall.
    for (int i = 0; i < 5; ++i)
        pass(0.5f);
    for (int i = 0; i < 60; ++i)
        pass(0.0f);
    std::size_t told[3];
    for (std::size_t m = 0; m < 3; ++m) {
        const std::vector<double>& v = meters[m].told;
        ASSERT_GE(v.size(), 2u) << meters[m].name;
        EXPECT_NEAR(v.front(), 0.5, 1e-6) << meters[m].name;
        EXPECT_EQ(v.back(), 0.0) << meters[m].name << ": the meter came to rest";
        EXPECT_LT(v.size(), 60u) << meters[m].name << ": told on every pass";
        EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end()) << meters[m].name << ": a level told twice";
        told[m] = v.size();
    }
    // At rest: more silent passes tell nothing; sound is told at once.
    for (int i = 0; i < 10; ++i)
        pass(0.0f);
    pass(0.25f);
    for (std::size_t m = 0; m < 3; ++m) {
        ASSERT_EQ(meters[m].told.size(), told[m] + 1) << meters[m].name;
        EXPECT_NEAR(meters[m].told.back(), 0.25, 1e-6) << meters[m].name;
    }
}

// The meters' reading of a block, taken in strides: every place of the
// largest sample, the odd last one, negative blocks and samples that are
// not numbers read as one look at every sample would.
TEST_F(MixerFacadeTest, AStereoLevelIsTheLargestMagnitudeOrTheLargerRms)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        std::vector<double> left, right;
        bool rms;
        double level;
    };
    const Case cases[] = {
        {"nothing", {}, {}, false, 0.0},
        {"a negative block reads its peak", {-0.5, -0.25}, {-0.1, -0.4}, false, 0.5},
        {"the largest in the left's odd place", {0.1, 0.8, 0.2, 0.3}, {0.0, 0.0, 0.0, 0.0}, false, 0.8},
        {"the largest in the right's even place", {0.1, 0.2, 0.3, 0.1}, {0.0, 0.0, -0.7, 0.0}, false, 0.7},
        {"the largest in the odd last sample", {0.1, 0.2, 0.9}, {0.0, 0.0, 0.1}, false, 0.9},
        {"the largest on the right's odd last", {0.1, 0.2, 0.3}, {0.0, 0.0, -0.6}, false, 0.6},
        {"a sample that is not a number is passed over", {nan, 0.3, 0.1}, {0.2, nan, 0.0}, false, 0.3},
        {"RMS of the louder channel", {0.5, -0.5, 0.5, -0.5}, {0.25, 0.25, 0.25, 0.25}, true, 0.5},
        {"RMS on the right", {0.0, 0.0}, {0.6, -0.8}, true, std::sqrt(0.5)},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(stereoLevel(c.left.data(), c.right.data(), c.left.size(), c.rms), c.level) << c.what;
}

TEST_F(MixerFacadeTest, GainKnobSpansTwelveDecibelsEachWay)
{
    MixerRig rig;
    for (const auto& c : {std::pair<double, double>{0.0, -12.0}, {0.5, 0.0}, {1.0, 12.0}}) {
        rig.channel(1).setGain(c.first);
        EXPECT_NEAR(rig.device->signalPath(1)->gain(), decibelsToGain(c.second), 1e-12) << c.first;
    }
}

TEST_F(MixerFacadeTest, EqKnobsCutTwentySixAndBoostSixDecibels)
{
    MixerRig rig;
    const std::pair<double, double> cases[] = {{0.0, -26.0}, {0.25, -13.0}, {0.5, 0.0}, {0.75, 3.0}, {1.0, 6.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        rig.channel(3).setEqLow(c.first);
        rig.channel(3).setEqMid(c.first);
        rig.channel(3).setEqHigh(c.first);
        SignalPath& path = *rig.device->signalPath(3);
        EXPECT_DOUBLE_EQ(path.eqLow(), c.second);
        EXPECT_DOUBLE_EQ(path.eqMid(), c.second);
        EXPECT_DOUBLE_EQ(path.eqHigh(), c.second);
    }
}

TEST_F(MixerFacadeTest, TwoMasterDeckRequestsBeforeABufferApplyTheLast)
{
    MixerRig rig;
    // The sync notifications of a master change are queued, as the engine's audio thread does.
    rig.listener->markAudioThread();
    // Back from its line input, the deck's tempo is its (absent) track's.
    rig.device->signalPath(2)->setLineInput(false);
    EXPECT_EQ(rig.buffer(4).masterDeck, -1);
    rig.master().setMasterDeck(1);
    rig.master().setMasterDeck(2);
    EXPECT_EQ(rig.device->masterDeck(), -1) << "applied at the next buffer";
    const Outputs out = rig.buffer(4);
    EXPECT_EQ(out.masterDeck, 2);
    EXPECT_TRUE(rig.device->masterEstablished());
    EXPECT_TRUE(rig.device->signalPath(2)->isMaster());
    EXPECT_FALSE(rig.device->signalPath(1)->isMaster());
    // A master deck without a track gives no tempo to follow.
    EXPECT_EQ(out.tempo, -1.0);

    rig.master().setMasterDeck(-1);
    EXPECT_EQ(rig.buffer(4).masterDeck, -1);
    EXPECT_FALSE(rig.device->signalPath(2)->isMaster());
    rig.master().setMasterDeck(7);
    EXPECT_EQ(rig.buffer(4).masterDeck, -1) << "not a deck";
}

TEST_F(MixerFacadeTest, CrossfaderMixesTheSidesAndTransformHoldsOneOpen)
{
    // Deck 0 (side A) plays 0.4, deck 1 (side B) 0.2. The plain style's
    // curve starts at 0.5: a side's gain is min(2 x its side gain, 1).
    struct Case
    {
        double position;
        int transform;   // -1 none, 0 left held open, 1 right held open
        double master;
    };
    const Case cases[] = {{0.0, -1, 0.4}, {1.0, -1, 0.2}, {0.25, -1, 0.4 + 0.2 * 0.5}, {0.9, -1, 0.4 * 0.2 + 0.2},
                          {1.0, 0, 0.4 + 0.2}, {0.0, 1, 0.4 + 0.2}, {0.9, 0, 0.4 + 0.2}, {0.1, 1, 0.4 + 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " transform " << c.transform);
        MixerRig rig;
        if (c.transform >= 0)
            rig.master().setCrossfaderTransform(c.transform == 0);
        rig.master().setCrossfaderPosition(c.position);
        std::array<DeckInput, 4> in{};
        in[0] = dc(0.4f);
        in[1] = dc(0.2f);
        rig.buffer(512, in); // the gains glide there within a buffer
        EXPECT_NEAR(rig.buffer(4, in).masterLeft[2], c.master, 1e-6);
    }

    // Routed to the cue, the crossfader moves only the cue crossfader; the
    // master keeps the side gains it had.
    MixerRig rig;
    rig.master().setCrossfaderPosition(0.0);
    rig.master().setCrossfaderPfl(true);
    rig.master().setCrossfaderPosition(1.0);
    EXPECT_EQ(rig.device->masterCrossfader().sideAGain(), 1.0);
    EXPECT_EQ(rig.device->masterCrossfader().sideBGain(), 0.0);
    EXPECT_EQ(rig.device->cueCrossfader().sideBGain(), 1.0);
    std::array<DeckInput, 4> in{};
    in[0] = dc(0.4f);
    in[1] = dc(0.2f);
    rig.buffer(512, in);
    const Outputs out = rig.buffer(4, in);
    EXPECT_NEAR(out.masterLeft[1], 0.4, 1e-6);
    EXPECT_NEAR(out.cueLeft[1], 0.2, 1e-6) << "the cue crossfader's output joins the headphones";
}

TEST_F(MixerFacadeTest, ExternalMixerSendsEachDeckToItsOwnPairAndLeavesTheMasterSilent)
{
    MixerRig rig;
    std::array<DeckInput, 4> in{};
    in[Direct1] = dc(0.5f);
    rig.buffer(16, in);
    rig.device->idle();
    rig.master().setInternalMixer(false);
    in[0] = dc(0.25f, 0.125f);
    const Outputs out = rig.buffer(16, in, true);
    EXPECT_EQ(out.masterLeft[3], 0.0f);
    EXPECT_EQ(out.cueLeft[3], 0.0f);
    EXPECT_EQ(out.externalLeft[0][3], 0.25f);
    EXPECT_EQ(out.externalRight[0][3], 0.125f);
    EXPECT_EQ(out.externalLeft[Direct1][3], 0.5f);
    // A silent channel carries only the gain stage's denormal guard.
    EXPECT_NEAR(out.externalLeft[1][3], 0.0f, 1e-20);
    // The master meter falls from where it was instead of holding the last level.
    rig.device->idle();
    EXPECT_NEAR(rig.events.masterMeters.back(), 0.475, 1e-9);
}

TEST_F(MixerFacadeTest, FacadesIgnoreIndexesOutsideTheFourDecks)
{
    MixerRig rig;
    EXPECT_EQ(rig.wrapper->deck(4), nullptr);
    EXPECT_EQ(rig.wrapper->mixerChannel(-1), nullptr);
    rig.master().setDeckCrossfaderLeft(4, true);
    rig.master().setDeckCrossfaderRight(-1, true);
    rig.master().setDeckSync(9, true);
    rig.master().setTimecodeControlType(4, 3);
    rig.deck(1).setTimecodeChannel(4);
    EXPECT_EQ(rig.device->timecodeInput(1), 1);
    for (int d = 0; d < 4; ++d)
        EXPECT_EQ(rig.device->deckOnCrossfaderLeft(d), d == 0) << d;

    rig.deck(1).setTimecodeChannel(3);
    EXPECT_EQ(rig.device->timecodeInput(1), 3);
    EXPECT_EQ(rig.device->signalPath(1)->timecodeChannel(), 3);
}

namespace {

struct CountingSender : MidiBeatClockSender
{
    void sendClock() override {}
    void sendStart() override {}
    void sendStop() override { ++stops; }
    int stops = 0;
};

// A beat clock attached to the rig's facade, with an output that counts stops.
struct AttachedClock
{
    explicit AttachedClock(MixerRig& rig) : clock(new Sequencer(rig.listener.get(), rig.wrapper.get()))
    {
        clock->setClockSender(&sender);
        rig.wrapper->setSequencer(clock.get());
    }
    ~AttachedClock() { clock->setClockSender(nullptr); }

    CountingSender sender;
    vyr::ref_ptr<Sequencer> clock;
};

} // namespace

TEST_F(MixerFacadeTest, ClockSettingsReachTheBeatClock)
{
    MixerRig rig;
    AttachedClock attached(rig);
    Sequencer* clock = attached.clock.get();
    rig.wrapper->setMidiClockOutputOffset(0.125);
    rig.wrapper->setMidiClockInputPhaseOffset(-0.25);
    rig.wrapper->setMidiStopBehaviour(true);
    rig.wrapper->setMidiClockSourceDeck(2);
    rig.wrapper->setMidiClockTempo(128.0);
    rig.wrapper->requestMidiClockStart();
    EXPECT_EQ(clock->startState(), 1);
    // The stop also drops the start still waiting for its downbeat.
    rig.wrapper->sendMidiClockStop();
    EXPECT_EQ(clock->outputPhaseOffset(), 0.125);
    EXPECT_EQ(clock->inputPhaseOffset(), -0.25);
    EXPECT_TRUE(clock->stopBehaviour());
    EXPECT_EQ(clock->clockSourceDeck(), 2);
    EXPECT_EQ(clock->tempo(), 128.0);
    EXPECT_EQ(clock->startState(), 0);
    EXPECT_EQ(attached.sender.stops, 1);
    EXPECT_FALSE(clock->isRunning());
    rig.wrapper->setMidiClockSourceDeck(5);
    EXPECT_EQ(clock->clockSourceDeck(), 2);
}

TEST_F(MixerFacadeTest, EveryFacadeCallIsANoOpOnceTheMixerIsGone)
{
    MixerRig rig;
    AttachedClock attached(rig);
    Sequencer* clock = attached.clock.get();
    EngineWrapper& engine = *rig.wrapper;
    MasterSectionWrapper& master = rig.master();
    MixerChannelWrapper& channel = rig.channel(0);
    DeckWrapper& deck = rig.deck(0);
    vyr::weak_ref<Device> gone(rig.device);
    rig.device = nullptr;
    ASSERT_FALSE(gone.lock());

    const int32_t grid[3] = {1, 2, 3};
    const std::vector<std::function<void()>> calls = {
        [&] { engine.prepare(48000.0, 256); }, [&] { engine.idle(); },
        [&] { double t = 1.0, p = 0.5; engine.updateMasterClock(t, p); EXPECT_EQ(t, 1.0); },
        [&] { engine.markFollowingDecksChanged(); }, [&] { EXPECT_FALSE(engine.isDeckPlaying(0)); },
        [&] { engine.setRelativeModeBehaviour(1); }, [&] { engine.setSkipProtection(true); },
        [&] { engine.setTripletMode(true); }, [&] { engine.setSyncMode(1); }, [&] { engine.setNormalQuality(false); },
        [&] { engine.setSyncAll(true); }, [&] { engine.setMidiClockOutputOffset(0.5); },
        [&] { engine.setMidiClockInputPhaseOffset(0.5); }, [&] { engine.setMidiStopBehaviour(true); },
        [&] { engine.setMidiClockSourceDeck(1); }, [&] { engine.setMidiClockTempo(90.0); },
        [&] { engine.requestMidiClockStart(); }, [&] { engine.sendMidiClockStop(); },
        [&] { master.setInternalMixer(false); }, [&] { master.setCrossfaderStyle(3); },
        [&] { master.setCrossfaderStyleOption(1); }, [&] { master.setCrossfaderPfl(true); },
        [&] { master.setCrossfaderPosition(0.2); }, [&] { master.setCrossfaderCurve(0.3); },
        [&] { master.setCrossfaderTransform(true); }, [&] { master.resetCrossfaderTransform(); },
        [&] { master.setMasterVolume(0.1); }, [&] { master.setHeadphoneVolume(0.1); },
        [&] { master.setCueMix(0.7); }, [&] { master.setSplitCue(true); }, [&] { master.setMetronomeActive(true); },
        [&] { master.setDeckCrossfaderLeft(1, true); }, [&] { master.setDeckCrossfaderRight(1, true); },
        [&] { master.setDeckSync(1, true); }, [&] { master.setMasterDeck(1); }, [&] { master.setAutoMasterDeck(true); },
        [&] { master.setClockSourceDeck(1); }, [&] { master.setRecordingFile("/tmp/x.wav"); },
        [&] { master.setRecording(true); }, [&] { master.setTimecodeControlType(0, 2); },
        [&] { master.setTimecodePowerThreshold(0, -30); }, [&] { master.setTimecodeLeadIn(0, 2); },
        [&] { master.setMetronomeSamplePath("click.wav"); }, [&] { channel.setGain(1.0); },
        [&] { channel.setVolume(0.5); }, [&] { channel.setLineInput(true); }, [&] { channel.setPfl(true); },
        [&] { channel.setGainKill(true); }, [&] { channel.setEqLow(0.0); }, [&] { channel.setEqMid(0.0); },
        [&] { channel.setEqHigh(0.0); }, [&] { channel.setEqLowKill(true); }, [&] { channel.setEqMidKill(true); },
        [&] { channel.setEqHighKill(true); }, [&] { channel.setEffect(0, "Reverb"); },
        [&] { channel.setEffectParameter(0, 0, 0.5); }, [&] { channel.setEffectButton(0, 0, 1); },
        [&] { channel.setEffectExtraParameter(0, 0.5); }, [&] { channel.setEffectMix(0, 0.5); },
        [&] { channel.setEffectEnabled(0, true); }, [&] { channel.setEffectSendMode(0, true); },
        [&] { channel.setEffectsChained(true); }, [&] { channel.setEffectsBypass(true); },
        [&] { deck.loadTrack("/tmp/a.wav", 0); }, [&] { deck.play(); }, [&] { deck.pause(); },
        [&] { deck.seekForward(true); }, [&] { deck.seekBackward(true); }, [&] { deck.offsetForward(true); },
        [&] { deck.offsetBackward(false); }, [&] { deck.moveScratchWheel(0.1); }, [&] { deck.setWheelSpeed(1, 1.0); },
        [&] { deck.setMouseScratch(true); }, [&] { deck.setWheelTouched(true); }, [&] { deck.releaseScratchWheel(); },
        [&] { deck.setScratchSpeed(true, 1.0, 1.0); }, [&] { deck.startNudge(true, false); },
        [&] { deck.stopNudge(); }, [&] { deck.setSongPosition(100); }, [&] { deck.copyDeckFrom(1); },
        [&] { deck.setKeyTempoLock(true); }, [&] { deck.setAbsoluteMode(true); }, [&] { deck.setKey(12.0); },
        [&] { deck.setSpeed(1.1, true, false); }, [&] { deck.resetTempo(); }, [&] { deck.setTempo(128.0, 0, true); },
        [&] { deck.setAnchorPosition(1, 2); }, [&] { deck.addAnchor(1, 2); }, [&] { deck.setAnchor(1, 2); },
        [&] { deck.tapTempo(true); }, [&] { deck.setGridData(grid, 3); }, [&] { deck.offsetPhase(10); },
        [&] { deck.flattenTempo(); }, [&] { deck.setControlMode(2); }, [&] { deck.setCuePoint(true); },
        [&] { deck.clearQuickCues(true); }, [&] { deck.jumpToQuickCue(1); }, [&] { deck.setQuickCue(1, true); },
        [&] { deck.setLoopActive(true); }, [&] { deck.setLoopIn(true); }, [&] { deck.setLoopOut(true); },
        [&] { deck.setLoopLength(4.0, true, true); }, [&] { deck.resizeLoop(2.0, true, true); },
        [&] { deck.prepareInstantDouble(); }, [&] { EXPECT_FALSE(deck.restorePeakData()); },
        [&] { deck.beginManualMove(); }, [&] { deck.endManualMove(); }, [&] { deck.setAwayFromCue(true); },
        [&] { deck.setTimecodeChannel(2); }, [&] { deck.setExternalControl(true, true); },
        [&] { deck.setRelativeSpeedMode(true); }, [&] { deck.setAutoRelativeSpeed(true); },
        [&] { deck.setSpeedHold(false); }, [&] { EXPECT_EQ(deck.getNearestBeatPosition(), 0); },
    };
    for (const auto& call : calls)
        call();
    // The clock, which outlives the mixer here, heard nothing either.
    EXPECT_EQ(clock->outputPhaseOffset(), 0.0);
    EXPECT_EQ(clock->clockSourceDeck(), -1);
    EXPECT_EQ(clock->tempo(), 120.0);
    EXPECT_EQ(clock->startState(), 0);
    EXPECT_EQ(attached.sender.stops, 0);
}
