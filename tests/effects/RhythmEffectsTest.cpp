// The beat-locked kernel effects against a generated deck at 120 BPM:
// re-order (random slice replacement), beat reverse and the strobe gate.

#include "tests/support/AudioGuardedTest.h"
#include "tests/support/SignalSteps.h"
#include "DeckRender.h"
#include "EffectRig.h"
#include "effects/BeatReverse.h"
#include "effects/EffectFactory.h"
#include "effects/Shuffle.h"
#include "effects/Strobe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using decktest::DeckRender;
using vyr::platform::AudioThreadGuard;

namespace {

constexpr double Rate = 44100.0;
constexpr double Bpm = 120.0;
// A beat is 60 / 120 = 0.5 s, half of 44100 samples. The number is written out and not derived, so
// it must be changed together with Rate or Bpm.
constexpr long Beat = 22050;  // samples at 120 BPM and 44.1 kHz
constexpr long Bar = 4 * Beat;

// Wraps the new effect in a ref_ptr at once, so callers can pass a bare new expression. Knob,
// button and full mix are set before the effect is enabled, so no block is rendered switched on
// with other settings.
template <class E>
vyr::ref_ptr<E> switchedOn(E* fx, double knob, bool button = false)
{
    vyr::ref_ptr<E> ref(fx);
    ref->setParameterValue(0, knob);
    ref->setParameterButton(0, button);
    ref->setMix(1.0);
    ref->setEnabled(true);
    return ref;
}

// Reads the counters as they stand since the last AudioThreadGuard::reset(), so a test that calls
// this resets them first. Where the guard is not available, nothing is checked and the test rests
// on its other expectations.
void expectNoRealTimeViolations()
{
    if (!AudioThreadGuard::available())
        return;
    EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
    EXPECT_EQ(AudioThreadGuard::counts().blockingWaits, 0u);
}

}  // namespace

class BeatReverseTest : public AudioGuardedTest
{
};
class ShuffleTest : public AudioGuardedTest
{
};
class StrobeTest : public AudioGuardedTest
{
};

TEST_F(ShuffleTest, KnobZeroNeverReplacesASlice)
{
    AudioThreadGuard::reset();
    auto fx = switchedOn(new Shuffle(0, -1, Rate, nullptr), 0.0);
    DeckRender deck(Rate, Bpm);
    deck.render(*fx, 3 * Bar, 512);
    double worst = 0.0;
    // The comparison leaves out the first 2000 samples, about 45 ms. It keeps only the largest
    // deviation, so a failure reports one number and not one line per sample.
    for (long t = 2000; t < long(deck.out.size()); ++t)
        worst = std::max(worst, std::fabs(deck.out[t] - deck.in[t]));
    EXPECT_LT(worst, 1e-6);
    expectNoRealTimeViolations();
}

TEST_F(ShuffleTest, KnobOneKeepsHalfBarStartsLiveAndReachesUpToSevenSlicesBack)
{
    AudioThreadGuard::reset();
    auto fx = switchedOn(new Shuffle(0, -1, Rate, nullptr), 1.0);
    // A fixed seed makes the draws repeatable, so the tallies below do not vary from run to run.
    fx->setSeed(11);
    DeckRender deck(Rate, Bpm);
    // The block size of 500 does not divide the slice of 11025 samples, so slice edges fall inside
    // blocks and not just on their borders.
    deck.render(*fx, 9 * Bar, 500);
    EXPECT_EQ(fx->currentKernel()->sliceLength(), 11025);
    const long slice = Bar / 8;
    int replaced = 0, replaceable = 0, farthest = 0;
    // Bar 0 is skipped because it is the history: a slice in bar 1 can reach seven slices back and
    // still find rendered input there.
    for (int bar = 1; bar < 9; ++bar)
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(testing::Message() << "bar " << bar << " slice " << k);
            // The middle of the slice; slices start a hundredth of a bar early.
            const long t = bar * Bar + k * slice + slice / 2 - Bar / 100;
            // The deck plays a ramp, so the value of an output sample tells which input position
            // it came from. The offset is how far back that lies: 0 for a live slice, 22050 for
            // one taken two slices earlier.
            const long offset = t - decktest::rampSource(deck.out[t]);
            ASSERT_EQ(offset % slice, 0) << offset;
            ASSERT_GE(offset, 0);
            ASSERT_LE(offset, 7 * slice);
            // Slices 0 and 4 start the half bars and must stay live. The other six in each of the
            // eight bars make 48 replaceable slices, of which about 42 should be replaced, so the
            // limit of half leaves a wide margin.
            if (k % 4 == 0) {
                EXPECT_EQ(offset, 0);
            } else {
                ++replaceable;
                replaced += offset != 0;
                farthest = std::max(farthest, int(offset / slice));
            }
        }
    // Seven in eight draws reach back at least one slice.
    EXPECT_GT(replaced, replaceable / 2);
    EXPECT_GE(farthest, 5);
    expectNoRealTimeViolations();
}

TEST_F(ShuffleTest, TheSameSeedRendersIdenticallyAndAStoppedDeckFadesToDry)
{
    // Builds effect and deck afresh for each call, so nothing but the seed differs between
    // renders. The deck is returned by value with its recorded input and output, which outlive the
    // effect.
    auto renderWith = [](uint32_t seed) {
        auto fx = switchedOn(new Shuffle(0, -1, Rate, nullptr), 0.8, true);
        fx->setSeed(seed);
        DeckRender deck(Rate, Bpm);
        deck.render(*fx, 3 * Bar, 512);
        deck.moving = false;
        // Rate serves as a frame count here: one second of samples with the deck standing still.
        deck.render(*fx, Rate, 512);
        return deck;
    };
    const DeckRender a = renderWith(5), b = renderWith(5), c = renderWith(6);
    // Whole outputs are compared for exact equality, including the stopped part. The differing
    // render with seed 6 shows that the seed really steers the draws.
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, c.out);
    // Stopped for a second: the last half second is the dry input.
    for (long t = 3 * Bar + long(Rate / 2); t < long(a.out.size()); t += 97)
        ASSERT_NEAR(a.out[t], a.in[t], 1e-6) << t;
}

TEST_F(ShuffleTest, KnobShowsTheSquaredProbability)
{
    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    vyr::ref_ptr<Shuffle> fx(new Shuffle(1, 2, Rate, listener.get()));
    EXPECT_EQ(listener->last("knobLabel"), "Probability");
    EXPECT_EQ(listener->last("buttonLabel"), "8th/16th");
    // The text shows the square of the knob: 0.5 * 0.5 = 0.25 reads 25 %, while 0 and 1 are their
    // own squares.
    for (auto c : {std::make_pair(0.5, "Probability: 25 %"), std::make_pair(1.0, "Probability: 100 %"),
                   std::make_pair(0.0, "Probability: 0 %")}) {
        fx->setParameterValue(0, c.first);
        fx->idle();
        EXPECT_EQ(listener->last("knobValue"), c.second);
    }
}

TEST_F(BeatReverseTest, PassesUntilArmedThenPlaysEachBeatBackwardsOneBeatLate)
{
    AudioThreadGuard::reset();
    auto fx = switchedOn(new BeatReverse(0, -1, Rate, nullptr), 0.0);
    DeckRender deck(Rate, Bpm);
    deck.signal = decktest::clicks(Rate, Bpm, 1000);
    // Blocks of 441 samples fit a beat exactly 50 times, so each beat starts on a block border.
    deck.render(*fx, 8 * Beat, 441);
    // Armed after the rest of the first beat and one more: until then the input.
    for (long t = 0; t < 2 * Beat; ++t)
        ASSERT_EQ(deck.out[t], deck.in[t]) << t;
    // Beat 2, the first after arming, is left out, and the checks cover beats 3 to 6.
    for (long beat = 3; beat < 7; ++beat) {
        SCOPED_TRACE(beat);
        // The click 1000 samples into a beat is heard 1000 samples before
        // the end of the next one.
        const long expected = (beat + 1) * Beat - 1001;
        const auto from = deck.out.begin() + beat * Beat + 600;
        const auto to = deck.out.begin() + (beat + 1) * Beat;
        const auto peak = std::max_element(from, to);
        EXPECT_NEAR(double(peak - deck.out.begin()), double(expected), 2.0);
        EXPECT_GT(*peak, 0.9);
        EXPECT_LT(std::fabs(deck.out[beat * Beat + 1000]), 0.1);  // the dry click is gone
    }
    expectNoRealTimeViolations();
}

TEST_F(BeatReverseTest, OffAndOnClearsTheRingAndRestartsArming)
{
    auto fx = switchedOn(new BeatReverse(0, -1, Rate, nullptr), 0.5);
    DeckRender deck(Rate, Bpm);
    deck.signal = decktest::clicks(Rate, Bpm, 1000);
    deck.render(*fx, 4 * Beat, 441);
    // Four beats are enough to arm the kernel fully, so the 0 read after switching back on is a
    // real restart and not a state it never left.
    EXPECT_EQ(fx->currentKernel()->armState(), 2);
    fx->setEnabled(false);
    fx->idle();
    fx->setEnabled(true);
    // The kernel is fetched again through currentKernel(), since a pointer kept from before the
    // switch need not be the one now in use.
    EXPECT_EQ(fx->currentKernel()->armState(), 0);
    // The deck is not rewound, so its running time marks where the new stretch begins in the
    // recorded buffers. One beat is rendered because arming takes longer than that, so all of it
    // must equal the input.
    const long start = deck.time;
    deck.render(*fx, Beat, 441);
    for (long t = start; t < deck.time; ++t)
        ASSERT_EQ(deck.out[t], deck.in[t]) << t;
}

TEST_F(BeatReverseTest, AlignShowsTruncatedPercent)
{
    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    vyr::ref_ptr<BeatReverse> fx(new BeatReverse(0, 0, Rate, listener.get()));
    EXPECT_EQ(listener->last("buttonLabel"), "HPF");
    EXPECT_EQ(listener->last("knobLabel"), "Align");
    // 0.999 is the telling case: 99.9 percent must read 99, so 100 % appears only when the knob is
    // fully up.
    for (auto c : {std::make_pair(0.999, "99 %"), std::make_pair(0.5, "50 %"), std::make_pair(1.0, "100 %"),
                   std::make_pair(0.0, "0 %")}) {
        fx->setParameterValue(0, c.first);
        fx->idle();
        EXPECT_EQ(listener->last("knobValue"), c.second);
    }
}

TEST_F(StrobeTest, KnobPicksNoteValuesAndTripletsMakeTwelvePeriodsABar)
{
    struct Case
    {
        double knob;
        int note;
    };
    // The knob range falls into steps of 0.2, each including its lower edge: 0.19 still gives 4
    // and 0.2 gives 8. The top value has a step of its own, so 0.99 gives 64 and 1.0 gives 128.
    for (Case c : {Case{0.0, 4}, Case{0.19, 4}, Case{0.2, 8}, Case{0.4, 16}, Case{0.6, 32}, Case{0.8, 64},
                   Case{0.99, 64}, Case{1.0, 128}})
        EXPECT_EQ(Strobe::noteValueFor(c.knob), c.note) << c.knob;
    // Periods are fractions of a bar. Triplets turn the 1/8 into 1/12 but leave the 1/4 as it is.
    EXPECT_DOUBLE_EQ(Strobe::periodFor(8, true), 1.0 / 12);
    EXPECT_DOUBLE_EQ(Strobe::periodFor(4, true), 1.0 / 4);
    EXPECT_DOUBLE_EQ(Strobe::periodFor(128, false), 1.0 / 128);

    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    EffectContext context{0, 1, Rate, listener.get(), true, nullptr};
    vyr::ref_ptr<Effect> made = createEffect(7, context);
    // The factory returns the base type, so a cast is needed to reach the Strobe methods. The raw
    // pointer is only borrowed: made keeps the effect alive.
    auto* fx = dynamic_cast<Strobe*>(made.get());
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(listener->last("knobValue"), "Rate: 1/4");
    // 0.3 lies in the second step, note value 8, and the effect was created in triplet mode, so
    // the period is 1/12 and the text carries a T.
    fx->setParameterValue(0, 0.3);
    fx->idle();
    EXPECT_EQ(listener->last("knobValue"), "Rate: 1/8T");
    EXPECT_DOUBLE_EQ(fx->left()->period(), 1.0 / 12);
    // The master switch reaches the kernels with the next block.
    fx->setTripletMode(false);
    fx->setEnabled(true);
    DeckRender deck(Rate, Bpm);
    deck.render(*fx, 64, 64);
    EXPECT_DOUBLE_EQ(fx->left()->period(), 1.0 / 8);
    fx->idle();
    EXPECT_EQ(listener->last("knobValue"), "Rate: 1/8");
}

TEST_F(StrobeTest, GateEdgesSitAheadOfTheGridWhateverTheBlockSize)
{
    AudioThreadGuard::reset();
    std::vector<std::vector<long>> edges;
    for (int block : {64, 441, 1000, 4096}) {
        // A new effect and deck for each block size, so no gate phase carries over and the edge
        // lists can be compared index by index.
        vyr::ref_ptr<Strobe> fx(new Strobe(0, -1, Rate, nullptr, 0));
        fx->setParameterValue(0, 0.0);  // 1/4: open one beat, closed one beat
        fx->setMix(1.0);
        DeckRender deck(Rate, Bpm);
        // With a constant input of 1 the output is the gain itself, so crossing 0.5 upwards marks
        // the gate half open.
        deck.signal = [](long) { return 1.0; };
        deck.render(*fx, 4096, 4096);  // the mix settles while the effect is off
        fx->setEnabled(true);
        deck.render(*fx, 3 * Bar, block);
        std::vector<long> rising;
        for (long t = 4097; t < long(deck.out.size()); ++t)
            if (deck.out[t - 1] < 0.5 && deck.out[t] >= 0.5)
                rising.push_back(t);
        edges.push_back(rising);
    }
    for (size_t i = 1; i < edges.size(); ++i) {
        // The counts must match before the inner loop, which indexes every list by the size of the
        // first.
        ASSERT_EQ(edges[i].size(), edges[0].size());
        for (size_t e = 0; e < edges[0].size(); ++e)
            EXPECT_NEAR(double(edges[i][e]), double(edges[0][e]), 1.0);
    }
    // Opening every two beats, a twentieth of the cycle (2205 samples) before
    // the beat, then about 3 ms of smoothing to the half-way point.
    ASSERT_GE(edges[0].size(), 5u);
    for (long t : edges[0]) {
        const long position = t;
        // An edge at 42000 lies 44100 - 42000 = 2100 samples before the grid, so it comes 2205 -
        // 2100 = 105 samples after the opening point, within the 0 to 200 allowed. The outer
        // modulo turns an edge exactly on the grid into 0 and not a full cycle.
        const long beforeGrid = (2 * Beat - position % (2 * Beat)) % (2 * Beat);
        EXPECT_GE(2205 - beforeGrid, 0) << t;
        EXPECT_LE(2205 - beforeGrid, 200) << t;
    }
    expectNoRealTimeViolations();
}

TEST_F(StrobeTest, AFreshKernelStartsClosedAndComesInWithoutAStep)
{
    vyr::ref_ptr<Strobe> fx(new Strobe(0, -1, Rate, nullptr, 0));
    fx->setMix(1.0);
    DeckRender deck(Rate, Bpm);
    deck.signal = [](long) { return 1.0; };
    deck.moving = false;
    // The mix settles on a first kernel; switching off and on takes a fresh one.
    fx->setEnabled(true);
    deck.render(*fx, 2048, 2048);
    fx->setEnabled(false);
    fx->idle();
    fx->setEnabled(true);
    // Read before any block is rendered, so this is the starting state of the fresh kernel and the
    // gate has had no time to move.
    EXPECT_EQ(fx->left()->gain(), 0.0);
    deck.render(*fx, 1024, 256);
    // The mix comes in again from the dry signal, so the closed gate does
    // not cut the sound at once; the gate opens while it does.
    EXPECT_NEAR(deck.out[2048], 1.0, 0.002);
    // The input is constant, so any step between neighbouring samples comes from the gate or the
    // mix. The range covers just the 1024 samples rendered after switching back on.
    EXPECT_LT(testsupport::largestStep(deck.out, 2048, 2048 + 1024), 0.01);
    // Near the end of those samples the level must be almost full again, which shows that the gate
    // opens even though the deck is standing still.
    EXPECT_GT(deck.out[2048 + 1000], 0.99);
}
