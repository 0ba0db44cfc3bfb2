// The mixer's crossfader driven through its holder: the gain curves, the
// beat cut's timing, ducking, the stereo cross-over, the morphing styles on
// extreme input and however their buffers are cut, style selection and the
// running beat phase.
#include "tests/support/AudioGuardedTest.h"
#include "StereoSignal.h"

#include "engine/CrossfaderHolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

// Runs the whole of a and b through the holder in blocks; the phase of each
// block follows from the start phase and the tempo as the mixer gives it
// (or stays negative).
StereoSignal run(CrossfaderHolder& holder, StereoSignal& a, StereoSignal& b, double startPhase = 0.0,
                 double beatsPerSample = 0.0, bool triplet = false, int block = kBlock)
{
    StereoSignal out(a.frames());
    for (int at = 0; at < a.frames(); at += block) {
        const int n = std::min(block, a.frames() - at);
        const double phase = startPhase < 0.0 ? startPhase : startPhase + at * beatsPerSample;
        onAudioThread([&] { holder.process(a.at(at), b.at(at), out.at(at), n, phase, beatsPerSample, triplet); });
    }
    return out;
}

// The first frame from `from` on where the signal falls / rises.
int firstFall(const std::vector<double>& v, int from)
{
    for (int i = std::max(from, 1); i < int(v.size()); ++i)
        if (v[size_t(i)] < v[size_t(i - 1)])
            return i;
    return -1;
}
int firstRise(const std::vector<double>& v, int from)
{
    for (int i = std::max(from, 1); i < int(v.size()); ++i)
        if (v[size_t(i)] > v[size_t(i - 1)])
            return i;
    return -1;
}

// The gain side A gets at a fader position under the holder's style.
double gainOfA(CrossfaderHolder& holder, double position)
{
    holder.setSideGains(1.0 - position, position);
    StereoSignal a(kBlock * 40), b(kBlock * 40);
    a.dc(1.0, 1.0);
    const StereoSignal out = run(holder, a, b);
    return out.left.back();
}

} // namespace

class CrossfaderHolderTest : public AudioGuardedTest
{
};

TEST_F(CrossfaderHolderTest, StandardCurvesGiveConstantPowerFullMiddleAndSharpCut)
{
    struct Case
    {
        double curve, position, gain;
    } cases[] = {
        {0.0, 0.5, std::sqrt(0.5)}, {0.5, 0.5, 1.0}, {0.0, 0.25, 0.5}, {0.5, 0.25, 0.5}, {0.5, 0.1, 0.2},
    };
    for (const Case& c : cases) {
        CrossfaderHolder holder;
        holder.setCurve(c.curve);
        // Side A's gain is 1 - position, side B's is position.
        EXPECT_NEAR(gainOfA(holder, 1.0 - c.position), c.gain, 1e-12) << c.curve << " at " << c.position;
    }
    EXPECT_NEAR(std::sqrt(0.5), 0.7071, 1e-4);

    // Beyond 0.97 (as the control stores it, in single precision) the curve
    // stays that of 0.97: closed only over the last 3 % of travel.
    const double steepest = double(0.97f);
    for (double position : {0.5, 0.97, 0.975, 0.99, 0.999, 1.0}) {
        CrossfaderHolder beyond, limit;
        beyond.setCurve(1.0);
        limit.setCurve(steepest);
        EXPECT_EQ(gainOfA(beyond, position), gainOfA(limit, position)) << position;
    }
    CrossfaderHolder sharp;
    sharp.setCurve(steepest);
    EXPECT_NEAR(gainOfA(sharp, 0.99), (1.0 - 0.99) / (1.0 - steepest), 1e-12);
    EXPECT_EQ(gainOfA(sharp, 0.95), 1.0);
}

TEST_F(CrossfaderHolderTest, GainRampEndsExactlyOnItsTarget)
{
    CrossfaderHolder holder; // style 0 at 0.5 / 0.5: both sides at 1
    holder.setSideGains(0.0, 1.0);
    StereoSignal a(kBlock), b(kBlock), out(kBlock);
    a.dc(1.0, 1.0);
    double previous = 1.0;
    int block = 0;
    for (; block < 20; ++block) {
        onAudioThread([&] { holder.process(a.at(), b.at(), out.at(), kBlock, 0.0, 0.0, false); });
        if (out.left.back() == 0.0)
            break;
        previous = out.left.back();
    }
    ASSERT_LT(block, 20) << "side A never reached its target";
    EXPECT_GT(block, 0) << "the change jumped instead of gliding";
    EXPECT_GT(previous, 0.0);
    EXPECT_LT(previous, 0.0001);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](double v) { return v == 0.0; }));
}

TEST_F(CrossfaderHolderTest, EveryStylePassesOneSideAtTheFaderEnds)
{
    for (double rate : {0.0, 48000.0}) {
        for (int style = 0; style < CrossfaderHolder::kStyleCount; ++style) {
            for (int option = 0; option < 2; ++option) {
                for (double position : {0.0, 1.0}) {
                    CrossfaderHolder holder;
                    if (rate > 0.0)
                        holder.prepare(rate, kBlock);
                    holder.setSideGains(1.0 - position, position);
                    holder.setOption(int8_t(option));
                    holder.setStyle(style);
                    StereoSignal a{int(kRate)}, b{int(kRate)};
                    a.sine(440.0, kRate, 0.8, 1.0);
                    b.noise(7, 0.8);
                    const StereoSignal out = run(holder, a, b, 0.0, 2.0 / kRate);
                    const StereoSignal& expected = position == 0.0 ? a : b;
                    double worst = 0.0;
                    for (int i = out.frames() / 2; i < out.frames(); ++i) {
                        worst = std::max(worst, std::fabs(out.left[size_t(i)] - expected.left[size_t(i)]));
                        worst = std::max(worst, std::fabs(out.right[size_t(i)] - expected.right[size_t(i)]));
                    }
                    EXPECT_LT(worst, 1e-6) << "style " << style << " option " << option << " position "
                                           << position << " rate " << rate;
                }
            }
        }
    }
}

TEST_F(CrossfaderHolderTest, PrepareKeepsTheFaderWhereItStands)
{
    for (int style = 0; style < CrossfaderHolder::kStyleCount; ++style) {
        CrossfaderHolder holder;
        holder.setStyle(style);
        holder.setOption(1);
        holder.setSideGains(1.0, 0.0);
        StereoSignal a(kBlock * 40), b(kBlock * 40);
        a.dc(0.0, 0.0);
        b.dc(0.5, 0.5);
        run(holder, a, b);
        holder.prepare(96000.0, kBlock);
        const StereoSignal out = run(holder, a, b);
        EXPECT_LT(std::fabs(out.left.back()), 1e-6) << "side B opened by prepare, style " << style;
    }
}

TEST_F(CrossfaderHolderTest, BeatCutSwitchesSidesAtTheDivisionOfTheBeat)
{
    // A beat of 4000 frames; side A is DC 1 and side B silent, so the output
    // is side A's share, which starts to fall on the frame the cut happens.
    const double bps = 1.0 / 4000.0;
    struct Case
    {
        int style;
        bool triplet;
        double division; // in beats, with the 0.02 lead of the cut
    } cases[] = {
        {5, false, 0.5}, {6, false, 0.25}, {5, true, 0.666667}, {6, true, 0.333333},
        {7, false, 0.25}, {7, true, 1.0 / 6.0},
    };
    for (const Case& c : cases) {
        for (double start : {0.0, 0.1}) {
            CrossfaderHolder holder;
            holder.setStyle(c.style);
            StereoSignal a(8000), b(8000);
            a.dc(1.0, 1.0);
            // One long buffer: the phase is given once and counted on inside it.
            const StereoSignal out = run(holder, a, b, start, bps, c.triplet, 8000);
            const double lead = c.style == 7 ? 0.02 / (c.triplet ? 3.0 : 2.0) : 0.02;
            const int expected = int(std::ceil((c.division - lead - start) / bps));
            const int fall = firstFall(out.left, 1);
            EXPECT_NEAR(fall, expected, 1) << "style " << c.style << " triplet " << c.triplet << " start " << start;
            EXPECT_GT(out.left[size_t(fall - 1)], 0.99);

            // Side A opens again at the start of the next division and is cut
            // at that division's point.
            const double period = c.style == 7 ? (c.triplet ? 1.0 / 3.0 : 0.5) : 1.0;
            const int rise = firstRise(out.left, fall);
            EXPECT_NEAR(rise, std::ceil((period - lead - start) / bps), 1) << "style " << c.style;
            EXPECT_NEAR(firstFall(out.left, rise), expected + std::lround(period / bps), 1) << "style " << c.style;
        }
    }
}

TEST_F(CrossfaderHolderTest, BeatCutOptionGivesTheFirstPartToSideB)
{
    CrossfaderHolder holder;
    holder.setStyle(5);
    holder.setOption(1);
    StereoSignal a(4000), b(4000);
    a.dc(1.0, 1.0);
    const StereoSignal out = run(holder, a, b, 0.0, 1.0 / 4000.0, false, 4000);
    // Side A's share starts closed and opens at the middle of the beat.
    EXPECT_LT(out.left[1000], 0.01);
    EXPECT_NEAR(firstRise(out.left, 1000), std::ceil((0.5 - 0.02) * 4000.0), 1);
}

TEST_F(CrossfaderHolderTest, NegativePhaseLetsTheHolderCountOn)
{
    const double bps = 1.0 / 4000.0;
    CrossfaderHolder holder;
    holder.setStyle(5);
    StereoSignal a(1000), b(1000), out(1000);
    a.dc(1.0, 1.0);
    onAudioThread([&] { holder.process(a.at(), b.at(), out.at(), 1000, 0.0, bps, false); });
    EXPECT_DOUBLE_EQ(holder.beatPhase(), 0.25);

    // No phase from the mixer: the cut at half a beat comes 1000 frames
    // earlier in this buffer than it would from phase 0.
    onAudioThread([&] { holder.process(a.at(), b.at(), out.at(), 1000, -1.0, bps, false); });
    EXPECT_NEAR(firstFall(out.left, 1), std::ceil((0.5 - 0.02 - 0.25) / bps), 1);
    EXPECT_DOUBLE_EQ(holder.beatPhase(), 0.5);
    onAudioThread([&] { holder.process(a.at(), b.at(), out.at(), 1000, -1.0, 0.0, false); });
    EXPECT_DOUBLE_EQ(holder.beatPhase(), 0.75);
}

TEST_F(CrossfaderHolderTest, DuckPushesSideBDownButNeverBelowZero)
{
    CrossfaderHolder holder;
    holder.setStyle(8);
    holder.setSideGains(0.5, 0.5); // both sides at full gain
    StereoSignal a{int(kRate)}, b{int(kRate)};
    a.sine(60.0, kRate, 1.0);
    b.dc(0.5, 0.5);
    const StereoSignal out = run(holder, a, b);
    double lowest = 1.0, lateHighest = 0.0;
    for (int i = 0; i < out.frames(); ++i) {
        // Side A passes at gain 1, so what is left is side B's gain x 0.5.
        const double g = (out.left[size_t(i)] - a.left[size_t(i)]) / 0.5;
        lowest = std::min(lowest, g);
        if (i > out.frames() / 2)
            lateHighest = std::max(lateHighest, g);
    }
    EXPECT_GE(lowest, -1e-12);
    EXPECT_LT(lateHighest, 0.01);

    // A quiet side A hardly touches side B.
    CrossfaderHolder quiet;
    quiet.setStyle(8);
    quiet.setSideGains(0.5, 0.5);
    a.sine(60.0, kRate, 0.001);
    const StereoSignal soft = run(quiet, a, b);
    EXPECT_GT((soft.left.back() - a.left.back()) / 0.5, 0.99);
}

TEST_F(CrossfaderHolderTest, HaloAtSideAOutputsSideAAndNothingOfB)
{
    StereoSignal a(kBlock * 8), silent(kBlock * 8), loud(kBlock * 8);
    a.noise(3, 0.9);
    loud.noise(4, 1.0);
    StereoSignal outs[2];
    StereoSignal* sides[2] = {&silent, &loud};
    for (int k = 0; k < 2; ++k) {
        CrossfaderHolder holder;
        holder.setSideGains(1.0, 0.0);
        holder.setStyle(10);
        outs[k] = run(holder, a, *sides[k]);
    }
    EXPECT_EQ(outs[0].left, outs[1].left);
    EXPECT_EQ(outs[0].right, outs[1].right);
    for (int i = 0; i < a.frames(); ++i) {
        ASSERT_NEAR(outs[0].left[size_t(i)], a.left[size_t(i)], 1e-15);
        ASSERT_NEAR(outs[0].right[size_t(i)], a.right[size_t(i)], 1e-15);
    }
}

TEST_F(CrossfaderHolderTest, MorphAndBandDuckStayFiniteOnSilenceAndFullScaleNoise)
{
    for (int style : {3, 4, 9}) {
        for (double position : {0.0, 0.3, 0.5, 0.7, 1.0}) {
            for (int option = 0; option < 2; ++option) {
                CrossfaderHolder holder;
                holder.setStyle(style);
                holder.setOption(int8_t(option));
                holder.setSideGains(1.0 - position, position);
                StereoSignal silent(int(kRate) / 2), noise(int(kRate) / 2), noise2(int(kRate) / 2);
                noise.noise(11, 1.0);
                noise2.noise(12, 1.0);
                const StereoSignal outs[] = {run(holder, silent, silent), run(holder, noise, silent),
                                             run(holder, silent, noise), run(holder, noise, noise2),
                                             run(holder, silent, silent)};
                for (const StereoSignal& out : outs) {
                    for (int i = 0; i < out.frames(); ++i) {
                        ASSERT_TRUE(std::isfinite(out.left[size_t(i)]) && std::isfinite(out.right[size_t(i)]))
                            << "style " << style << " position " << position << " frame " << i;
                        ASSERT_LT(std::fabs(out.left[size_t(i)]), 20.0);
                    }
                }
                EXPECT_LT(std::fabs(outs[4].left.back()), 1e-6) << "silence after noise stays silent";
            }
        }
    }
}

TEST_F(CrossfaderHolderTest, MorphAndBandDuckSoundTheSameHoweverTheBufferIsCutOrTheChannelsLie)
{
    // The band styles filter a buffer in chunks and both channels of a side
    // side by side: neither the buffer lengths nor which channel is which
    // may change a single bit of what comes out.
    for (int style : {3, 4, 9}) {
        for (double position : {0.3, 0.5, 0.8}) {
            auto render = [&](int block, bool swapChannels) {
                CrossfaderHolder holder;
                holder.setStyle(style);
                holder.setSideGains(1.0 - position, position);
                StereoSignal a{int(kRate)}, b{int(kRate)};
                a.sine(220.0, kRate, 0.7, 0.5);
                b.noise(5, 0.6);
                if (swapChannels) {
                    std::swap(a.left, a.right);
                    std::swap(b.left, b.right);
                }
                // The gains settle in the first half, cut the same way each
                // time; the second half is cut by the block under test.
                const int half = a.frames() / 2;
                StereoSignal out(a.frames());
                for (int at = 0; at < a.frames();) {
                    const int n = at < half ? std::min(kBlock, half - at) : std::min(block, a.frames() - at);
                    onAudioThread([&] { holder.process(a.at(at), b.at(at), out.at(at), n, 0.0, 0.0, false); });
                    at += n;
                }
                if (swapChannels)
                    std::swap(out.left, out.right);
                out.left.erase(out.left.begin(), out.left.begin() + half);
                out.right.erase(out.right.begin(), out.right.begin() + half);
                return out;
            };
            const StereoSignal reference = render(kBlock, false);
            for (int block : {1, 63, 64, 65, 100, 1000}) {
                const StereoSignal out = render(block, false);
                EXPECT_TRUE(out.left == reference.left && out.right == reference.right)
                    << "style " << style << " position " << position << " block " << block;
            }
            const StereoSignal swapped = render(kBlock, true);
            EXPECT_TRUE(swapped.left == reference.left && swapped.right == reference.right)
                << "style " << style << " position " << position << " with the channels swapped";
        }
    }
}

TEST_F(CrossfaderHolderTest, UnknownOrCurrentStyleChangesNothing)
{
    StereoSignal a(kBlock * 4), b(kBlock * 4);
    a.noise(21);
    b.noise(22);
    CrossfaderHolder plain, asked, reapplied;
    for (CrossfaderHolder* h : {&plain, &asked, &reapplied})
        h->setSideGains(1.0, 0.0); // a glide is under way
    asked.setStyle(12);
    asked.setStyle(-1);
    asked.setStyle(0);
    reapplied.setOption(0); // applies the gains at once
    EXPECT_EQ(asked.style(), 0);
    const StereoSignal expected = run(plain, a, b);
    const StereoSignal got = run(asked, a, b);
    EXPECT_EQ(got.left, expected.left);
    EXPECT_EQ(got.right, expected.right);
    EXPECT_NE(run(reapplied, a, b).left, expected.left);
}

TEST_F(CrossfaderHolderTest, SwitchingStylesKeepsTheGainsAndOption)
{
    CrossfaderHolder holder;
    holder.setSideGains(0.8, 0.2);
    holder.setOption(1);
    holder.setStyle(8); // Duck, inverted: B ducks A
    EXPECT_EQ(holder.sideAGain(), 0.8);
    EXPECT_EQ(holder.sideBGain(), 0.2);
    StereoSignal a(kBlock * 8), b(kBlock * 8);
    a.dc(0.75, 0.75);
    b.dc(1.0, 1.0);
    const StereoSignal out = run(holder, a, b);
    // B at 0.4 (twice its gain) ducks A to 1 - 0.4 x 2 = 0.2 of itself:
    // 0.2 x 0.75 + 0.4. Uninverted, A would silence B and give 0.75.
    EXPECT_NEAR(out.left.back(), 0.55, 1e-6);
}

TEST_F(CrossfaderHolderTest, ConcurrentRequestsLandByTheNextBuffer)
{
    CrossfaderHolder holder;
    holder.prepare(kRate, kBlock);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; i < 4000; ++i) {
            const double x = (i % 101) / 100.0;
            holder.setSideGains(1.0 - x, x);
            if (i % 7 == 0)
                holder.setStyle(i % CrossfaderHolder::kStyleCount);
            if (i % 11 == 0)
                holder.setOption(int8_t(i % 2));
            if (i % 13 == 0)
                holder.setCurve(x);
        }
        holder.setStyle(0);
        holder.setCurve(0.5);
        holder.setSideGains(1.0, 0.0);
        holder.setOption(1); // the gains at once
        done = true;
    });
    StereoSignal a(kBlock), b(kBlock), out(kBlock);
    a.noise(5);
    b.noise(6);
    while (!done) {
        onAudioThread([&] { holder.process(a.at(), b.at(), out.at(), kBlock, 0.0, 1e-4, false); });
        for (int i = 0; i < kBlock; ++i)
            ASSERT_TRUE(std::isfinite(out.left[size_t(i)]));
    }
    control.join();
    EXPECT_EQ(holder.sideAGain(), 1.0);
    EXPECT_EQ(holder.sideBGain(), 0.0);
    a.dc(1.0, 1.0);
    b.dc(1.0, 1.0);
    onAudioThread([&] { holder.process(a.at(), b.at(), out.at(), kBlock, 0.0, 1e-4, false); });
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](double v) { return v == 1.0; }));
}
