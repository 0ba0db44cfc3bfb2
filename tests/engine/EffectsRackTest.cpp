// The effects rack: the slot exchange between writers and the audio thread,
// the update hold, filling and clearing slots, routing of sends and inserts,
// and a reverb through the facades into the master.

#include "tests/support/AudioGuardedTest.h"
#include "tests/support/LogCapture.h"
#include "MixerRig.h"
#include "effects/EffectFactory.h"
#include "engine/EffectsRack.h"
#include "engine/MultipleWriterSingleReaderPingPong.h"
#include "platform/guard/AudioThreadGuard.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using vyr::platform::AudioThreadGuard;
using mixertest::MixerRig;

namespace {

// Two fields that the stress test keeps equal, so a reader that gets half of one record and half
// of another can tell.
struct Record
{
    int value = 0;
    int writes = 0;
};
using Cell = vyr::thread::MultipleWriterSingleReaderPingPong<Record>;

struct SlotEvents : EngineObserver
{
    // The flag is stored as it arrives, where true means not chained. Whoever reads the list has
    // to invert it.
    void effectChainedChanged(int deck, int slot, bool notChained) override { chained.push_back({slot, notChained}); }
    std::vector<std::pair<int, bool>> chained;
};

// Builds a rack on its own, with the listener and observer in place before it is prepared.
struct RackRig
{
    RackRig()
    {
        listener->addObserver(&events);
        rack.prepare(1024);
        rack.setSampleRate(44100.0);
    }
    // The observer is destroyed before the listener that still has it registered, so the listener
    // is muted first.
    ~RackRig() { listener->setMuted(true); }

    // The hold is a property in the state map and not a method of the rack, so it is switched here
    // the way the rest of the program would see it.
    void setHold(bool on)
    {
        map->property("/Engine/BlockEffectUpdates")->setValue(makeTwoStateState(on ? 1 : 0, 0, "Off", "On"), false);
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new StateMap(factory.get(), nullptr, false)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    SlotEvents events;
    // Declared last because it needs the listener when it is built, and it is then the first
    // member to be destroyed.
    EffectsRack rack{0, listener.get(), nullptr, 0};
};

}  // namespace

class EffectsRackExchangeTest : public AudioGuardedTest
{
};
class EffectsRackTest : public AudioGuardedTest
{
};

TEST_F(EffectsRackExchangeTest, TwoPublicationsBetweenBlocksReachTheReaderOnceNewest)
{
    // Each writer below lives in its own braces, because its record counts as published once the
    // writer is gone.
    Cell cell;
    { Cell::Writer w(cell); w.record().value = 1; }
    { Cell::Writer w(cell); w.record().value = 2; }
    bool fresh = false;
    // Value 1 was replaced before anyone took it, so it is never seen. The flag tells whether
    // something was published since the last take, which is why the second take returns the same 2
    // but reports it as old.
    EXPECT_EQ(cell.take(&fresh).value, 2);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(cell.take(&fresh).value, 2);
    EXPECT_FALSE(fresh);

    // A reader mid-block keeps its copy while a writer publishes.
    const Record& inUse = cell.take();
    { Cell::Writer w(cell); w.record().value = 3; }
    // The reference still reads 2 although 3 is published by now. The reader moves on at its next
    // take, so a block works on one unchanging record.
    EXPECT_EQ(inUse.value, 2);
    EXPECT_EQ(cell.take(&fresh).value, 3);
    EXPECT_TRUE(fresh);
    // Writers continue from the newest record.
    { Cell::Writer w(cell); ++w.record().writes; }
    // The last writer touched just the counter, so the 3 must have been carried over from the
    // record before it.
    EXPECT_EQ(cell.take().value, 3);
    // A read-only access publishes nothing.
    { Cell::Writer w(cell, false); }
    cell.take(&fresh);
    EXPECT_FALSE(fresh);
}

TEST_F(EffectsRackExchangeTest, ConcurrentWritersAndReaderStressThread)
{
    Cell cell;
    // Three writers with 2000 rounds each make 6000 increments, the total checked at the end.
    constexpr int Writers = 3, PerWriter = 2000;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < Writers; ++t)
        writers.emplace_back([&cell] {
            for (int i = 0; i < PerWriter; ++i) {
                Cell::Writer w(cell);
                // The increment reads the record left by the previous writer, whichever thread
                // that was. If two writers started from the same record, one step would be lost
                // and the total would fall short.
                ++w.record().writes;
                w.record().value = w.record().writes;
            }
        });
    int last = 0;
    bool ordered = true;
    std::thread reader([&] {
        while (!done.load()) {
            const Record& r = cell.take();
            // An equal value is fine, since the reader may take the same record twice. A smaller
            // one means an older record came back, and a mismatch between the fields means a torn
            // one.
            if (r.value < last || r.value != r.writes)
                ordered = false;
            last = r.value;
        }
    });
    for (std::thread& t : writers)
        t.join();
    // Raised after all writers are joined, so the reader runs against them for their whole life.
    done = true;
    reader.join();
    EXPECT_TRUE(ordered);
    // Taken on the main thread only after the reader has been joined, because the cell allows a
    // single reader at a time.
    EXPECT_EQ(cell.take().writes, Writers * PerWriter);
}

TEST_F(EffectsRackTest, BlockEffectUpdatesHoldsChangesUntilReleasedThenAllLandInOneBlock)
{
    RackRig rig;
    rig.rack.setEffect(0, "Reverb");
    rig.rack.setEffect(1, "Compressor");
    std::vector<double> l(256, 0.1), r(256, 0.1);
    // A first block without the hold, so both effects have already been through a pass when the
    // hold begins.
    onAudioThread([&] { rig.rack.processSerial(l.data(), r.data(), 256); });
    Effect* reverb = rig.rack.record(0).effect.get();
    Effect* compressor = rig.rack.record(1).effect.get();

    rig.setHold(true);
    // The knobs are written while the hold is on. The slots accept them, but the effects keep 0.0
    // through the next block.
    rig.rack.setParameterValue(0, 0.8);
    rig.rack.setParameterValue(1, 0.3);
    onAudioThread([&] { rig.rack.processSerial(l.data(), r.data(), 256); });
    EXPECT_DOUBLE_EQ(reverb->knobValue(), 0.0);
    EXPECT_DOUBLE_EQ(compressor->knobValue(), 0.0);
    rig.setHold(false);
    // One block after the release has to bring both values. A rack that let the changes through
    // one slot at a time would fail one of the two checks.
    onAudioThread([&] { rig.rack.processSerial(l.data(), r.data(), 256); });
    EXPECT_DOUBLE_EQ(reverb->knobValue(), 0.8);
    EXPECT_DOUBLE_EQ(compressor->knobValue(), 0.3);
}

TEST_F(EffectsRackTest, SetEffectFillsEmptiesAndRefusesUnknownNames)
{
    RackRig rig;
    // The settings are written while the slot is still empty. The slot keeps them, and the effect
    // made later receives them.
    rig.rack.setParameterValue(2, 0.7);
    rig.rack.setMix(2, 0.4);
    rig.rack.setSendMode(2, true);
    rig.rack.setExtraParameter(2, 0.25);
    rig.rack.setParameterButton(2, true);
    rig.rack.setBypass(true);
    rig.rack.setEffect(2, "Reverb");
    rig.rack.setEnabled(2, true);
    // This copy of the slot also holds on to the effect. The reverb therefore stays alive after it
    // is replaced, and the pointer comparison further down cannot be misled by a reused address.
    EffectsRack::EffectSlot s = rig.rack.record(2);
    ASSERT_TRUE(s.effect);
    // The rack's bypass shows up as the kill flag of the slot and, after a block, as the killed
    // state of the effect.
    EXPECT_TRUE(s.kill);
    std::vector<double> l(64, 0.0), r(64, 0.0);
    onAudioThread([&] { rig.rack.processSerial(l.data(), r.data(), 64); });
    Effect* reverb = s.effect.get();
    EXPECT_DOUBLE_EQ(reverb->knobValue(), 0.7);
    EXPECT_DOUBLE_EQ(reverb->targetMix(), 0.4);
    EXPECT_TRUE(reverb->isSendMode());
    EXPECT_DOUBLE_EQ(reverb->extraParameter(), 0.25);
    EXPECT_TRUE(reverb->buttonState());
    EXPECT_TRUE(reverb->isKilled());
    EXPECT_TRUE(reverb->isEnabled());

    // A new effect inherits the slot's settings and starts disabled.
    rig.rack.setEffect(2, "Compressor");
    onAudioThread([&] { rig.rack.processSerial(l.data(), r.data(), 64); });
    Effect* compressor = rig.rack.record(2).effect.get();
    ASSERT_NE(compressor, reverb);
    EXPECT_DOUBLE_EQ(compressor->knobValue(), 0.7);
    EXPECT_TRUE(compressor->isKilled());
    EXPECT_FALSE(compressor->isEnabled());

    // Unknown names (case counts): warned, old effect kept, disabled.
    rig.rack.setEnabled(2, true);
    QStringList warnings;
    {
        // The capture is limited to these three calls, so warnings from elsewhere do not disturb
        // the count.
        LogCapture log;
        for (const char* name : {"Shuffle", "reverb", "Gate"})
            rig.rack.setEffect(2, name);
        warnings = log.of(QtWarningMsg);
    }
    ASSERT_EQ(warnings.size(), 3);
    EXPECT_EQ(warnings[0].toStdString(), "EffectsRack::setEffect: Invalid effect type: \"Shuffle\"");
    EXPECT_EQ(rig.rack.record(2).effect.get(), compressor);
    EXPECT_FALSE(rig.rack.record(2).enabled);

    for (const char* blank : {" ", ""}) {
        // Filled again in each round, so each of the two blank names has an effect to remove.
        rig.rack.setEffect(2, "Reverb");
        rig.rack.setEffect(2, blank);
        EXPECT_FALSE(rig.rack.record(2).effect) << "'" << blank << "'";
    }
}

TEST_F(EffectsRackTest, RoutingOfSendsAndInsertsChainedAndUnchained)
{
    // A compressor's output at mix 1 is 0.5 x a quiet input: easy to follow.
    struct Case
    {
        const char* name;
        bool chained;
        bool sendFirst;          // slot 0 in send mode
        bool insertSecond;       // slot 1 holds an insert
        // A negative value is a marker and not a level: the output then just has to differ from
        // the input of 0.01.
        double serialOut;        // left after processSerial on 0.01
        bool parallelChanges;    // processParallel adds something
        bool secondChained;      // slot 1 reported "Chained"
    };
    const Case cases[] = {
        {"chained send adds wet x gain", true, true, false, -1.0, false, false},
        {"unchained send runs post-fader", false, true, false, 0.01, true, false},
        {"unchained insert after send chains onto it", false, true, true, 0.01, true, true},
        {"unchained inserts stay serial", false, false, true, -1.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RackRig rig;
        // Chaining, send mode and mix are set before the effect is made, so it starts out with
        // them from the slot.
        rig.rack.setChained(c.chained);
        rig.rack.setSendMode(0, c.sendFirst);
        rig.rack.setMix(0, 1.0);
        rig.rack.setEffect(0, "Compressor");
        rig.rack.setEnabled(0, true);
        if (c.insertSecond) {
            rig.rack.setMix(1, 1.0);
            rig.rack.setEffect(1, "Resonator");
            rig.rack.setEnabled(1, true);
        }
        const int n = 1024;
        // The parallel pass gets its own copy of the input, so its result does not depend on what
        // the serial pass did to the other buffers.
        std::vector<double> l(n, 0.01), r(n, 0.01), pl(n, 0.01), pr(n, 0.01);
        onAudioThread([&] { rig.rack.processSerial(l.data(), r.data(), n); });
        if (c.serialOut >= 0.0)
            EXPECT_DOUBLE_EQ(l[n - 1], c.serialOut);
        else
            EXPECT_NE(l[n - 1], 0.01);
        if (c.chained && c.sendFirst) {
            // In series a send adds its wet signal to the running signal.
            EXPECT_GT(l[n - 1], 0.01);
        }
        // Skipped for the chained case, where the parallel buffers stay at 0.01 and the expected
        // value is no change.
        if (!c.chained)
            onAudioThread([&] { rig.rack.processParallel(pl.data(), pr.data(), n); });
        EXPECT_EQ(pl[n - 1] != 0.01, c.parallelChanges);
        // Stays false when slot 1 is never reported, and the last report wins when there are
        // several. An entry {1, false} means chained and gives true.
        bool reportedChained = false;
        for (const auto& e : rig.events.chained)
            if (e.first == 1)
                reportedChained = !e.second;
        EXPECT_EQ(reportedChained, c.secondChained);
    }
}

TEST_F(EffectsRackTest, ReverbThroughTheFacadesIsHeardAndTogglingNeverAllocates)
{
    MixerRig rig;
    constexpr int32_t N = 512;
    // Two input channels of 0.25 and four output channels in one vector: master left and right,
    // then cue left and right, each N samples long.
    std::vector<float> in(2 * N, 0.25f), out(4 * N, 0.0f), dry(N);
    ChannelPairs lineIn, external, control;
    lineIn[0] = ChannelPair{in.data(), in.data() + N};
    const ChannelPair master{out.data(), out.data() + N};
    const ChannelPair cue{out.data() + 2 * N, out.data() + 3 * N};
    auto block = [&] {
        std::fill(out.begin(), out.end(), 0.0f);
        AudioThreadGuard::Scope audio;
        int32_t masterDeck = -1;
        double tempo = 120.0, phase = 0.0, nextTempo = -1.0, nextDistance = -1.0;
        bool jog = false;
        rig.device->process(master, external, cue, lineIn, control, N, masterDeck, tempo, phase, nextTempo,
                            nextDistance, jog);
    };
    block();
    // Keeps the left master channel from before any effect was set, as the reference for the
    // comparison.
    std::copy(out.begin(), out.begin() + N, dry.begin());

    MixerChannelWrapper& ch = rig.channel(0);
    ch.setEffectMix(0, 1.0);
    ch.setEffect(0, "Reverb");
    ch.setEffectParameter(0, 0, 0.9);
    ch.setEffectEnabled(0, true);
    // The idle pass runs between the facade calls and the check that the rack's slot is filled.
    rig.timer->idlePass();
    ASSERT_TRUE(rig.device->signalPath(0)->effectsRack().record(0).effect);
    rig.listener->markAudioThread();
    double difference = 0.0;
    // Reset after the reverb is built, because its setup may allocate and must not be counted.
    AudioThreadGuard::reset();
    for (int i = 0; i < 40; ++i) {
        // Hits blocks 5, 15, 25 and 35. The effect is switched off at 5 and 25 and on again at 15
        // and 35, each time outside the audio scope.
        if (i % 10 == 5) {
            ch.setEffectEnabled(0, i % 20 != 5);
            rig.timer->idlePass();
        }
        {
            AudioThreadGuard::Scope audio;
            block();
        }
        // Measured at block 3, before the first toggle at block 5, so the reverb is on and has had
        // some blocks to build up.
        if (i == 3)
            for (int32_t k = 0; k < N; ++k)
                difference = std::max(difference, double(std::fabs(out[std::size_t(k)] - dry[std::size_t(k)])));
    }
    EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
    EXPECT_EQ(AudioThreadGuard::counts().blockingWaits, 0u);
    EXPECT_GT(difference, 1e-3) << "the reverb is heard";
}
