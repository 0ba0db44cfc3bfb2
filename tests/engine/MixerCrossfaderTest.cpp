// The crossfader styles inside the mixer: chosen, shaped and routed through
// the master section's facade, and run with the deck equaliser on an audio
// thread that must neither allocate nor lock.

#include "tests/support/AudioGuardedTest.h"
#include "MixerRig.h"

#include "engine/DeckEqualizer.h"
#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace mixertest;
using vyr::platform::AudioThreadGuard;

namespace {

// Side A (deck 0) plays 0.4 / 0.1, side B (deck 1) 0.2 / 0.3; the buffer
// after the crossfader's glides and envelopes have settled.
Outputs settled(MixerRig& rig)
{
    std::array<DeckInput, 4> in{};
    in[0] = dc(0.4f, 0.1f);
    in[1] = dc(0.2f, 0.3f);
    for (int i = 0; i < 20; ++i)
        rig.buffer(512, in);
    return rig.buffer(4, in);
}

} // namespace

class MixerCrossfaderTest : public AudioGuardedTest
{
};

TEST_F(MixerCrossfaderTest, StyleAndCurveFromTheFacadeShapeTheMaster)
{
    struct Case
    {
        int style;
        double curve, position;
        double left, right;
    };
    const double r = std::sqrt(0.5);
    const Case cases[] = {
        {0, 0.0, 0.5, 0.4 * r + 0.2 * r, 0.1 * r + 0.3 * r}, // constant power
        {0, 0.5, 0.5, 0.6, 0.4},                             // both sides full in the middle
        {10, 0.5, 0.0, 0.4, 0.1},                            // halo: side A alone, image intact
        {8, 0.5, 0.5, 0.4 + 0.2 * (1.0 - 0.5), 0.1 + 0.3 * (1.0 - 0.5)}, // duck: B under A's level 0.5
        {11, 0.5, 0.5, 0.5 * 0.4 + 0.5 * 0.2, 0.5 * 0.1 + 0.5 * 0.3},     // fast bass: DC is all bass, half way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " curve " << c.curve << " at " << c.position);
        MixerRig rig;
        rig.master().setCrossfaderStyle(c.style);
        rig.master().setCrossfaderCurve(c.curve);
        rig.master().setCrossfaderPosition(c.position);
        const Outputs out = settled(rig);
        EXPECT_NEAR(out.masterLeft[3], c.left, 1e-5);
        EXPECT_NEAR(out.masterRight[3], c.right, 1e-5);
    }
}

TEST_F(MixerCrossfaderTest, CueRoutedCrossfaderHasItsOwnStyleState)
{
    // Routed to the cue, the fader moves only the cue crossfader, which mixes
    // with the chosen style into the headphones; the master keeps its sides.
    MixerRig rig;
    rig.master().setCrossfaderPosition(0.0);
    rig.master().setCrossfaderPfl(true);
    rig.master().setCrossfaderStyle(10);
    rig.master().setCrossfaderPosition(1.0);
    EXPECT_EQ(rig.device->masterCrossfader().style(), 0);
    EXPECT_EQ(rig.device->cueCrossfader().style(), 10);
    const Outputs out = settled(rig);
    EXPECT_NEAR(out.masterLeft[3], 0.4, 1e-6);
    EXPECT_NEAR(out.masterRight[3], 0.1, 1e-6);
    EXPECT_NEAR(out.cueLeft[3], 0.2, 1e-6);
    EXPECT_NEAR(out.cueRight[3], 0.3, 1e-6);

    // Back on the master, the master crossfader takes the style.
    rig.master().setCrossfaderPfl(false);
    EXPECT_EQ(rig.device->masterCrossfader().style(), 10);
}

TEST_F(MixerCrossfaderTest, StylesAndEqualiserRunWithoutAllocatingOrLocking)
{
    if (!AudioThreadGuard::available())
        GTEST_SKIP() << "the allocator and the locks are not interposed in this build";
    MixerRig rig;
    DeckEqualizer eq;
    eq.setLowFrequency(250.0);
    eq.setHighFrequency(5000.0);
    constexpr int32_t frames = 512;
    std::vector<float> inputs(4 * frames), outputs(4 * frames);
    for (int32_t i = 0; i < frames; ++i) {
        inputs[size_t(i)] = float(0.8 * std::sin(0.03 * i));
        inputs[size_t(frames + i)] = float(0.5 * std::sin(0.11 * i));
        inputs[size_t(2 * frames + i)] = float(0.7 * std::sin(0.007 * i));
        inputs[size_t(3 * frames + i)] = float(0.6 * std::cos(0.05 * i));
    }
    std::vector<double> left(frames), right(frames);
    ChannelPairs lineIn, external, control;
    lineIn[0] = ChannelPair{inputs.data(), inputs.data() + frames};
    lineIn[1] = ChannelPair{inputs.data() + 2 * frames, inputs.data() + 3 * frames};
    const ChannelPair master{outputs.data(), outputs.data() + frames};
    const ChannelPair cue{outputs.data() + 2 * frames, outputs.data() + 3 * frames};

    AudioThreadGuard::reset();
    std::thread audio([&] {
        // As the engine's audio entry does: the master clock's beat events
        // wait in the listener's queue.
        rig.listener->markAudioThread();
        for (int step = 0; step < 12 * 40; ++step) {
            // The controls move between buffers, unmarked, as another
            // thread would move them.
            const int style = step / 40;
            rig.master().setCrossfaderStyle(style);
            rig.master().setCrossfaderStyleOption(int8_t(step / 20 % 2));
            rig.master().setCrossfaderPosition((step % 11) / 10.0);
            rig.master().setCrossfaderCurve((step % 7) / 6.0);
            rig.master().setCrossfaderPfl(step % 40 >= 30); // both holders run
            eq.setLowGain(-26.0 + step % 33);
            eq.setHighGain(step % 2 ? -54.0 : 6.0);
            for (int32_t i = 0; i < frames; ++i) {
                left[size_t(i)] = inputs[size_t(i)];
                right[size_t(i)] = inputs[size_t(frames + i)];
            }
            std::fill(outputs.begin(), outputs.end(), 0.0f);

            AudioThreadGuard::Scope marked;
            if (step == 200) {
                rig.wrapper->prepare(48000.0, frames);
                eq.setSampleRate(48000.0);
            }
            double tempo = 128.0, phase = (step % 16) / 16.0;
            rig.wrapper->updateMasterClock(tempo, phase);
            int32_t masterDeck = -1;
            double barPhase = 0.0, nextTempo = -1.0, nextDistance = -1.0;
            bool jog = false;
            rig.device->process(master, external, cue, lineIn, control, frames, masterDeck, tempo, barPhase,
                                nextTempo, nextDistance, jog);
            onAudioThread([&] { eq.process(left.data(), right.data(), frames); });
        }
    });
    audio.join();
    const AudioThreadGuard::Counts counts = AudioThreadGuard::counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingWaits, 0u);
    for (float v : outputs)
        ASSERT_TRUE(std::isfinite(v));
    for (double v : left)
        ASSERT_TRUE(std::isfinite(v));
}
