// The rack with the effects that need more than its slots: the master bass
// emphasis, the beat and tempo it hands on every block, the engine idle that
// builds rate-dependent buffers, the master triplet switch, the delay tap,
// the deck reverse and the master beat reference each deck receives.

#include "tests/support/AudioGuardedTest.h"
#include "MixerRig.h"
#include "effects/Brake.h"
#include "effects/Distortion.h"
#include "effects/DualMonoDelay.h"
#include "effects/EffectDeckSource.h"
#include "effects/Repeat.h"
#include "effects/Strobe.h"
#include "engine/EffectsRack.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using mixertest::MixerRig;

namespace {

// Keeps the reports in arrival order, so a test can check both that none has come yet and what the
// latest one says.
struct DelayEvents : EngineObserver
{
    void effectDelayLengthChanged(int deck, int slot, double beats) override
    {
        lengths.push_back({deck, slot, beats});
    }
    struct Length
    {
        int deck, slot;
        double beats;
    };
    std::vector<Length> lengths;
};

// Stands in for the deck's reader. The sync call sets the flag and the reset call clears it, so
// the flag shows which of the two came last.
class FakeDeckSource : public EffectDeckSource
{
public:
    void syncReaderSpeed() override { reversing = true; }
    void resetReaderSpeed() override { reversing = false; }
    bool reversing = false;
};

// A deck's rack on its own: the test thread is main and audio thread.
struct RackRig
{
    explicit RackRig(bool bassEmphasis = false)
    {
        // Set before the rack is constructed, so the rack has to pick up a value that already
        // exists and not just later changes.
        setBassEmphasis(bassEmphasis);
        rack.reset(new EffectsRack(0, listener.get(), nullptr, 0));
        rack->prepare(1024);
        rack->setSampleRate(44100.0);
    }
    // A destructor body runs before the members are destroyed, so the listener is already muted
    // while the rack is torn down.
    ~RackRig() { listener->setMuted(true); }

    void setBassEmphasis(bool on)
    {
        map->property("/Engine/Master/DistortionBassEmphasis")
            ->setValue(makeTwoStateState(on ? 1 : 0, 0, "Off", "On"), false);
    }
    // Runs one serial pass over a constant 0.1 signal at 120 bpm. The processed samples are thrown
    // away, because the callers look at the effect's state instead.
    void block(int n = 512)
    {
        std::vector<double> l(std::size_t(n), 0.1), r(std::size_t(n), 0.1);
        rack->setTempo(120.0);
        onAudioThread([&] { rack->processSerial(l.data(), r.data(), n); });
    }
    template <class T>
    T* effect(int slot)
    {
        // The cast yields null when the slot is empty or holds another type of effect.
        return dynamic_cast<T*>(rack->record(slot).effect.get());
    }

    // The order of these members matters: each is built from the one above it, and the rack,
    // declared last, is destroyed first, while the listener still exists.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new StateMap(factory.get(), nullptr, false)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    std::unique_ptr<EffectsRack> rack;
};

// The mixer with the test thread as its main thread.
struct EngineRig
{
    EngineRig() { mixer.timer->idlePass(); }
    SignalPath& path(int deck = 0) { return *mixer.device->signalPath(deck); }
    // A buffer of the decks' line inputs, then the engine idle.
    void cycle(int32_t frames = 512)
    {
        // The buffer runs before the idle, so what the idle prepares can be heard from the next
        // cycle's buffer at the earliest.
        mixer.buffer(frames, {mixertest::dc(0.1f), mixertest::dc(0.1f), mixertest::dc(0.1f), mixertest::dc(0.1f)});
        idle();
    }
    // Separate from cycle() so that a test can look at the state between a buffer and the idle
    // that follows it.
    void idle()
    {
        mixer.timer->idlePass();
        mixer.wrapper->idle();
    }
    MixerRig mixer;
};

}  // namespace

class EffectsRackEffectsTest : public AudioGuardedTest
{
};

TEST_F(EffectsRackEffectsTest, DistortionTakesTheMasterBassEmphasisInEachSerialPass)
{
    RackRig rig(true);  // switched on before the rack existed
    rig.rack->setEffect(1, "Distortion");
    rig.rack->setEnabled(1, true);
    rig.block();
    Distortion* d = rig.effect<Distortion>(1);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->left()->bassEmphasis());
    // Each change is followed by a block before it is checked, because the effect takes the value
    // over in the serial pass and not when the property is written.
    rig.setBassEmphasis(false);
    rig.block();
    EXPECT_FALSE(d->left()->bassEmphasis());
    EXPECT_FALSE(d->right()->bassEmphasis());
    rig.setBassEmphasis(true);
    rig.block();
    EXPECT_TRUE(d->right()->bassEmphasis());
}

TEST_F(EffectsRackEffectsTest, TypesSevenToTwelveAreMadeThroughASlot)
{
    RackRig rig;
    const char* names[] = {"Strobe", "Brake", "Reverse", "Beat-Reverse", "Repeat", "Re-Order"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The same slot is used for all six names, so each round after the first also replaces a
        // live effect, and the new one has to be enabled again.
        rig.rack->setEffect(3, name);
        rig.rack->setEnabled(3, true);
        rig.block();
        Effect* e = rig.rack->record(3).effect.get();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->name(), name);
        EXPECT_EQ(e->slot(), 3);
        EXPECT_EQ(e->deck(), 0);
        EXPECT_TRUE(rig.rack->record(3).enabled);
    }
}

TEST_F(EffectsRackEffectsTest, EngineIdleGivesEveryBrakeItsNewRateRing)
{
    RackRig rig;
    // Two slots that are not neighbours, so an idle that served just the first brake it found
    // would fail the checks below.
    for (int slot : {0, 3}) {
        rig.rack->setEffect(slot, "Brake");
        rig.rack->setEnabled(slot, true);
        rig.rack->setParameterButton(slot, true);
    }
    rig.block();
    ASSERT_NE(rig.effect<Brake>(0), nullptr);
    // The ring holds ten seconds: 10 x 44100 = 441000 samples, and 10 x 22050 = 220500 after the
    // rate change.
    EXPECT_EQ(rig.effect<Brake>(0)->ringLength(), 441000);
    rig.rack->setSampleRate(22050.0);
    rig.block();
    EXPECT_EQ(rig.effect<Brake>(3)->ringLength(), 441000) << "built only by the idle";
    // The new ring is checked after an idle and a further block, the idle to build it and the
    // block to let the audio side take it up.
    rig.rack->idle();
    rig.block();
    EXPECT_EQ(rig.effect<Brake>(0)->ringLength(), 220500);
    EXPECT_EQ(rig.effect<Brake>(3)->ringLength(), 220500);
}

TEST_F(EffectsRackEffectsTest, RepeatAndBrakeReallocateWhileTheRackRendersConcurrent)
{
    RackRig rig;
    rig.rack->setEffect(0, "Repeat");
    rig.rack->setParameterValue(0, 0.3);
    rig.rack->setEffect(1, "Brake");
    rig.rack->setParameterButton(1, true);
    for (int slot : {0, 1}) {
        rig.rack->setMix(slot, 1.0);
        rig.rack->setEnabled(slot, true);
    }
    // Both flags are atomic because the audio thread writes them while the main thread is running.
    // The second one changes in one direction, from true to false.
    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<double> l(512), r(512);
        double bars = 0.0;
        for (int i = 0; i < 300; ++i) {
            // The rate flips every 20 blocks: 48000 at block 0, 44100 at block 20, 48000 at block
            // 40 and so on. That makes 15 changes in 300 blocks, each of which calls for buffers
            // of a new size.
            if (i % 20 == 0)
                rig.rack->setSampleRate(i % 40 == 0 ? 48000.0 : 44100.0);
            for (int k = 0; k < 512; ++k)
                l[std::size_t(k)] = r[std::size_t(k)] = std::sin(0.01 * (i * 512 + k));
            // Tempo and bar phase are set before the pass, so the block renders with its own
            // position.
            rig.rack->setTempo(120.0);
            rig.rack->setBarPhase(bars - std::floor(bars));
            onAudioThread([&] { rig.rack->processSerial(l.data(), r.data(), 512); });
            // At 120 bpm and 44100 Hz a beat is 22050 samples and a bar of four beats 88200, so a
            // block moves the phase by 512 / 88200 of a bar.
            bars += 512.0 / 88200.0;
            for (double v : l)
                if (!std::isfinite(v))
                    finite = false;
        }
        done = true;
    });
    // The main thread idles and writes the knob without a pause until the last block is done, so
    // reallocation and slot writes keep meeting the rendering.
    while (!done) {
        rig.rack->idle();
        rig.rack->setParameterValue(0, 0.2);
    }
    audio.join();
    EXPECT_TRUE(finite);
}

TEST_F(EffectsRackEffectsTest, TempoIsHandedOnEveryBlock)
{
    EngineRig rig;
    MixerChannelWrapper& ch = rig.mixer.channel(0);
    ch.setEffect(0, "Delay");
    ch.setEffectEnabled(0, true);
    rig.cycle();
    auto* delay = dynamic_cast<DualMonoDelay*>(rig.path().effectsRack().record(0).effect.get());
    ASSERT_NE(delay, nullptr);
    // The list ends on the tempo it began with, so a return to an earlier value has to be handed
    // on as well.
    for (double bpm : {120.0, 126.0, 90.0, 120.0}) {
        rig.path().setTempo(bpm, 0, false);  // the line tempo
        rig.cycle();
        EXPECT_DOUBLE_EQ(delay->appliedTempo(), bpm);
    }
}

TEST_F(EffectsRackEffectsTest, DelayTapThroughTheFacadeIsHalfABeatAt120AndReportedAfterTheIdle)
{
    EngineRig rig;
    DelayEvents events;
    rig.mixer.listener->addObserver(&events);
    MixerChannelWrapper& ch = rig.mixer.channel(1);
    ch.setEffect(2, "Delay");
    ch.setEffectEnabled(2, true);
    rig.cycle();
    // Drops what the first cycle reported, so that whatever is logged from here on comes from the
    // tap.
    events.lengths.clear();
    ch.setEffectExtraParameter(2, 300.0);  // a tap 300 ms after the last
    // A bare buffer instead of cycle(), because the check below needs the moment after the audio
    // pass and before the idle.
    rig.mixer.buffer(512, {mixertest::DeckInput{}, mixertest::dc(0.1f), mixertest::DeckInput{}, mixertest::DeckInput{}});
    EXPECT_TRUE(events.lengths.empty()) << "sent from the idle, never from the block";
    rig.idle();
    ASSERT_FALSE(events.lengths.empty());
    EXPECT_EQ(events.lengths.back().deck, 1);
    EXPECT_EQ(events.lengths.back().slot, 2);
    // A beat at 120 bpm lasts 500 ms, so 300 ms is 0.6 of a beat. The reported length is the beat
    // fraction 0.5 and not the raw 0.6.
    EXPECT_DOUBLE_EQ(events.lengths.back().beats, 0.5);
    auto* delay = dynamic_cast<DualMonoDelay*>(rig.path(1).effectsRack().record(2).effect.get());
    ASSERT_NE(delay, nullptr);
    EXPECT_DOUBLE_EQ(delay->delayBeats(), 0.5);
    // The observer is declared after the rig and so is destroyed before it. It must be off the
    // listener's list by then.
    rig.mixer.listener->removeObserver(&events);
}

TEST_F(EffectsRackEffectsTest, TripletModeFromTheEngineFacadeReachesStrobeAndRepeat)
{
    EngineRig rig;
    for (int deck : {0, 2}) {
        MixerChannelWrapper& ch = rig.mixer.channel(deck);
        ch.setEffect(0, "Strobe");
        ch.setEffect(1, "Repeat");
        for (int slot : {0, 1}) {
            // Both effects get the same knob value and keep it through the whole test, so a change
            // of period or loop length can come from the triplet switch alone.
            ch.setEffectParameter(slot, 0, 0.3);
            ch.setEffectEnabled(slot, true);
        }
    }
    rig.cycle();
    auto strobe = [&](int deck) {
        return dynamic_cast<Strobe*>(rig.path(deck).effectsRack().record(0).effect.get());
    };
    auto repeat = [&](int deck) {
        return dynamic_cast<Repeat*>(rig.path(deck).effectsRack().record(1).effect.get());
    };
    ASSERT_NE(strobe(0), nullptr);
    ASSERT_NE(repeat(2), nullptr);
    EXPECT_DOUBLE_EQ(strobe(0)->left()->period(), 1.0 / 8);
    // 22050 samples are half a second at 44100 Hz, one beat at 120 bpm. Triplets shorten a length
    // to two thirds: 22050 becomes 14700, and 1/8 becomes 1/12.
    EXPECT_DOUBLE_EQ(repeat(2)->loopLength(), 22050.0);

    rig.mixer.wrapper->setTripletMode(true);
    rig.cycle();
    for (int deck : {0, 2}) {
        SCOPED_TRACE(deck);
        EXPECT_DOUBLE_EQ(strobe(deck)->left()->period(), 1.0 / 12);
        EXPECT_DOUBLE_EQ(repeat(deck)->loopLength(), 14700.0);
    }
    // An effect made later starts in the current mode.
    rig.mixer.channel(3).setEffect(4, "Strobe");
    rig.mixer.channel(3).setEffectParameter(4, 0, 0.3);
    rig.cycle();
    auto* late = dynamic_cast<Strobe*>(rig.path(3).effectsRack().record(4).effect.get());
    ASSERT_NE(late, nullptr);
    EXPECT_DOUBLE_EQ(late->left()->period(), 1.0 / 12);

    rig.mixer.wrapper->setTripletMode(false);
    rig.cycle();
    // The pairs are swapped against the first check, strobe on deck 2 and repeat on deck 0, so all
    // four effects are seen with triplets off.
    EXPECT_DOUBLE_EQ(strobe(2)->left()->period(), 1.0 / 8);
    EXPECT_DOUBLE_EQ(repeat(0)->loopLength(), 22050.0);
}

TEST_F(EffectsRackEffectsTest, ReverseRemovedWhileHeldReturnsTheDeckToNormalPlay)
{
    EngineRig rig;
    vyr::ref_ptr<FakeDeckSource> source(new FakeDeckSource);
    rig.path().effectsRack().setSource(source.get());
    MixerChannelWrapper& ch = rig.mixer.channel(0);
    ch.setEffect(1, "Reverse");
    ch.setEffectEnabled(1, true);
    // The button stays held until the effect is removed, and nothing in the test releases it.
    ch.setEffectButton(1, 0, 1);
    rig.cycle();
    ASSERT_TRUE(source->reversing);

    // A single space empties the slot. Removal has to undo the reverse, since no button release
    // will follow.
    ch.setEffect(1, " ");
    // Removal may take more than one buffer, so up to four are allowed. The limit lets the test
    // fail instead of running on for ever if the reset never comes.
    for (int i = 0; i < 4 && source->reversing; ++i)
        rig.cycle();
    EXPECT_FALSE(source->reversing);
    EXPECT_FALSE(rig.path().effectsRack().record(1).effect);
}

TEST_F(EffectsRackEffectsTest, EveryDeckReceivesTheBeatReferenceEachBuffer)
{
    EngineRig rig;
    rig.cycle();
    // The reference deck is asked for and not assumed. It alone is given the new tempo, which then
    // has to show up on all four decks.
    const int reference = rig.mixer.device->beatReferenceDeck();
    rig.path(reference).setTempo(126.0, 0, false);
    rig.cycle();
    for (int deck = 0; deck < 4; ++deck) {
        SCOPED_TRACE(deck);
        const SignalPath::MasterBeatInfo info = rig.path(deck).masterBeatInfo();
        EXPECT_DOUBLE_EQ(info.tempo, 126.0);
        // The phase lies in the range from 0 up to but not including 1; a full bar has to wrap to
        // 0.
        EXPECT_GE(info.barPhase, 0.0);
        EXPECT_LT(info.barPhase, 1.0);
    }
}
