// The dual filter and the distortion: knob laws and texts, band limits,
// jumping against gliding coefficients, resonance, stability at low rates,
// the distortion's drive and sample-rate kernels and its pre-filter.

#include "tests/support/AudioGuardedTest.h"
#include "tests/support/SignalSteps.h"
#include "MasterLeavesRig.h"
#include "effects/Distortion.h"
#include "effects/DualFilter.h"
#include "effects/TSEDistortion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

vyr::ref_ptr<DualFilter> makeFilter(MasterLeaves& m, double rate = 44100.0)
{
    vyr::ref_ptr<Effect> fx = createEffect(4, m.context(rate));
    vyr::ref_ptr<DualFilter> f(dynamic_cast<DualFilter*>(fx.get()));
    switchOnWet(*f);
    return f;
}

bool sameCoefficients(const TSEDualFilter::Coefficients& a, const TSEDualFilter::Coefficients& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

}  // namespace

class DistortionTest : public AudioGuardedTest
{
};
class DualFilterTest : public AudioGuardedTest
{
};

TEST_F(DualFilterTest, KnobSweepsLowPassOpenCentreAndHighPassWithTexts)
{
    MasterLeaves m;
    const struct
    {
        double knob;
        const char* text;
        double low, high;
        double gainAt1k;  // expected gain for a 1 kHz sine; < 0 means below -60 dB
    } cases[] = {
        {0.0, "LPF: 20 Hz", 20.0, 20.0, -1.0},
        {0.25, "LPF: 632 Hz", 632.4555, 20.0, -2.0},  // a low-pass below 1 kHz: attenuated
        {0.5, "HPF: 20 Hz", 20000.0, 20.0, 1.0},
        {1.0, "HPF: 20000 Hz", 20000.0, 20000.0, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        vyr::ref_ptr<DualFilter> f = makeFilter(m);
        f->setParameterValue(0, c.knob);
        f->idle();
        EXPECT_EQ(m.listener->last("knobValue"), c.text);
        EXPECT_NEAR(f->left()->lowPassFrequency(), c.low, 1e-3);
        EXPECT_NEAR(f->left()->highPassFrequency(), c.high, 1e-3);
        const double g = sineGain(*f, 1000.0);
        if (c.gainAt1k > 0.0)
            EXPECT_NEAR(g, c.gainAt1k, 0.01);
        else if (c.gainAt1k == -1.0)
            EXPECT_LT(g, 1e-3);
        else
            EXPECT_LT(g, 0.5);
    }
    EXPECT_EQ(m.listener->last("knobLabel"), "Freq");
    EXPECT_EQ(m.listener->last("buttonLabel"), "BPF");
    EXPECT_EQ(m.listener->last("buttonToolTip"), "Band Pass");
}

TEST_F(DualFilterTest, BandPassUpperEdgeNeverAboveTwentyKilohertz)
{
    MasterLeaves m;
    m.setConstant("/Constants/DualFilterHighFrequencyLimit", "30000");
    m.setPosition("DualFilterBandWidthRatio", 1.0f);  // width 2
    vyr::ref_ptr<DualFilter> f = makeFilter(m, 48000.0);
    f->setParameterButton(0, true);
    for (double k : {0.5, 0.8, 1.0}) {
        f->setParameterValue(0, k);
        EXPECT_LE(f->left()->lowPassFrequency(), 20000.0) << k;
        EXPECT_NEAR(f->left()->highPassFrequency(), 20.0 * std::pow(500.0, k / 2.0), 1e-6);
        EXPECT_NEAR(f->displayFrequency(), 20.0 * std::pow(500.0, k), 1e-6);
    }
    f->idle();
    EXPECT_EQ(m.listener->last("knobValue"), "BPF: 10000 Hz");
    // The band narrows at once with the master ratio, before the next block.
    f->setParameterValue(0, 0.5);
    m.setPosition("DualFilterBandWidthRatio", 0.2f);
    Stereo one(1);
    run(*f, one);
    EXPECT_NEAR(f->left()->lowPassFrequency(), 20.0 * std::pow(500.0, 0.5 * 1.2), 1e-3);
}

TEST_F(DualFilterTest, CentreCrossingJumpsAndSmallMovesGlide)
{
    MasterLeaves m;
    vyr::ref_ptr<DualFilter> f = makeFilter(m);
    Stereo block(64);
    for (double k : {0.3, 0.35, 0.45}) {
        f->setParameterValue(0, k);
        run(*f, block);
    }
    // 0.45 -> 0.55 crosses the centre: once the new sections have run in,
    // within 10 ms, the filter has the targets exactly, where a glide would
    // still be some way off them.
    f->setParameterValue(0, 0.55);
    Stereo tenMs(441);
    run(*f, tenMs, 64);
    EXPECT_TRUE(sameCoefficients(f->left()->highPassCurrent(), f->left()->highPassTarget()));
    EXPECT_TRUE(sameCoefficients(f->right()->lowPassCurrent(), f->right()->lowPassTarget()));
    Stereo one(1);
    // A small move inside the middle range glides.
    run(*f, block);
    f->setParameterValue(0, 0.6);
    run(*f, block);
    f->setParameterValue(0, 0.62);
    run(*f, one);
    EXPECT_FALSE(sameCoefficients(f->left()->highPassCurrent(), f->left()->highPassTarget()));
}

TEST_F(DualFilterTest, ResonanceFollowsTheExtraParameter)
{
    MasterLeaves m;
    vyr::ref_ptr<DualFilter> f = makeFilter(m);
    f->setExtraParameter(0.0);
    EXPECT_DOUBLE_EQ(f->left()->lowPassQ(), 0.85);
    EXPECT_DOUBLE_EQ(f->left()->highPassQ(), 0.707);
    f->setExtraParameter(1.0);
    EXPECT_NEAR(f->left()->lowPassQ(), 4.0, 1e-6);
    EXPECT_NEAR(f->right()->highPassQ(), 4.0, 1e-6);
}

TEST_F(DualFilterTest, LimitOfTwentyKilohertzStaysStableAtLowRates)
{
    for (double rate : {32000.0, 22050.0}) {
        SCOPED_TRACE(rate);
        MasterLeaves m;
        m.setConstant("/Constants/DualFilterHighFrequencyLimit", "20000");
        vyr::ref_ptr<DualFilter> f = makeFilter(m, rate);
        for (bool band : {false, true}) {
            f->setParameterButton(0, band);
            f->setParameterValue(0, 1.0);
            f->setExtraParameter(1.0);
            Stereo s = noise(size_t(rate));
            run(*f, s);
            // Resonant, but not growing: the last quarter is no louder than the second.
            const size_t q = s.size() / 4;
            const double second = rms(std::vector<double>(s.left.begin() + q, s.left.begin() + 2 * q), 0);
            const double last = rms(s.left, 3 * q);
            EXPECT_TRUE(std::isfinite(last));
            EXPECT_LT(last, 2.0 * second);
            // Both sections' poles inside the unit circle.
            EXPECT_LT(f->left()->highPassTarget().a2, 1.0);
            EXPECT_LT(f->left()->lowPassTarget().a2, 1.0);
            EXPECT_LE(f->left()->lowPassFrequency(), 20000.0);
        }
    }
}

namespace dual_filter_move {

constexpr int MoveBlock = 256;
// Seconds of music before the knob moves: inside a burst, when the old
// filter holds the most of the music's highs.
constexpr double MoveAt = 1.006;
constexpr double After = 0.5;   // seconds rendered after it

// The first frame of the block in which the knob moves.
size_t moveFrame(double rate)
{
    return size_t(MoveAt * rate) / MoveBlock * MoveBlock;
}

struct Move
{
    double from, to;
    bool band;
    double extra;  // the resonance
    // The move jumps (a far or centre-crossing move, or one to an end).
    bool jumps;
};

// Every kind of one-step move a knob makes: the double-click reset to the
// middle, a fast MIDI knob, a pad writing the knob.
const Move moves[] = {
    {1.0, 0.5, false, 0.0, true},   {0.0, 0.5, false, 0.0, true},  {0.5, 0.0, false, 0.0, true},
    {0.5, 1.0, false, 0.0, true},   {0.0, 1.0, false, 0.0, true},  {1.0, 0.0, false, 0.0, true},
    {0.3, 0.7, false, 0.0, true},   {0.7, 0.1, false, 0.0, true},  {0.9, 0.45, false, 0.0, true},
    {0.15, 0.6, false, 0.0, true},  {0.45, 0.55, false, 0.0, true}, {0.3, 0.4, false, 0.0, false},
    {0.0, 1.0, true, 0.0, true},    {1.0, 0.3, true, 0.0, true},   {1.0, 0.5, false, 1.0, true},
    {0.5, 0.0, false, 1.0, true},
};

struct Design
{
    double low, high, q;
};

Design designOf(const DualFilter& f)
{
    return {f.left()->lowPassFrequency(), f.left()->highPassFrequency(), f.left()->q()};
}

// The sum of the magnitudes of the filter's impulse response: the most by
// which it can raise the peak of any signal, so the filter's own level for
// a signal of peak 1.
double ownLevel(double rate, const Design& d)
{
    TSEDualFilter f(rate);
    f.setLowPassFrequency(d.low);
    f.setHighPassFrequency(d.high);
    f.setQ(d.q);
    f.updateCoefficients();
    f.setSnap(true);
    // A fresh kernel reaches its coefficients over silence first.
    std::vector<double> h(size_t(rate), 0.0);
    f.process(h.data(), h.data(), int(h.size()));
    h.assign(size_t(3.0 * rate), 0.0);
    h[0] = 1.0;
    f.process(h.data(), h.data(), int(h.size()));
    double sum = 0.0;
    for (double v : h)
        sum += std::fabs(v);
    return sum;
}

// The music through the effect with the knob at knob, turned to turnTo in
// one step at MoveAt (never, when turnTo is negative).
Stereo render(MasterLeaves& m, double rate, const Move& c, double knob, double turnTo, const Stereo& in,
              Design* before = nullptr, Design* after = nullptr)
{
    vyr::ref_ptr<DualFilter> f = makeFilter(m, rate);
    Stereo out = in;
    const size_t move = moveFrame(rate);
    onAudioThread([&] {
        f->setParameterButton(0, c.band);
        f->setExtraParameter(c.extra);
        f->setParameterValue(0, knob);
        for (size_t start = 0; start < out.size(); start += MoveBlock) {
            if (start == move) {
                if (before)
                    *before = designOf(*f);
                if (turnTo >= 0.0)
                    f->setParameterValue(0, turnTo);
                if (after)
                    *after = designOf(*f);
            }
            const int n = int(std::min<size_t>(MoveBlock, out.size() - start));
            f->process(out.left.data() + start, out.right.data() + start, n, false);
        }
    });
    return out;
}

std::string what(const Move& c, double rate)
{
    return std::to_string(c.from) + " -> " + std::to_string(c.to) + (c.band ? " band-pass" : "") +
           (c.extra > 0.0 ? " resonant" : "") + " at " + std::to_string(int(rate)) + " Hz";
}

}  // namespace dual_filter_move

TEST_F(DualFilterTest, NoOneStepKnobMoveRingsAboveTheFiltersOwnLevelAtEveryRate)
{
    namespace dfm = dual_filter_move;
    MasterLeaves m;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        const Stereo in = music(rate, size_t((dfm::MoveAt + dfm::After) * rate));
        const double a = peakOf(in);
        for (const dfm::Move& c : dfm::moves) {
            dfm::Design before{}, after{};
            const Stereo out = dfm::render(m, rate, c, c.from, c.to, in, &before, &after);
            // The old filter fades out while the new one comes in: neither
            // alone, nor a blend of the two, can go above the larger level.
            const double level = std::max(dfm::ownLevel(rate, before), dfm::ownLevel(rate, after)) * a;
            const size_t move = dfm::moveFrame(rate);
            const double peak = peakOf(out, move);
            std::printf("%s: peak after the move %.4f, the filter's own level %.4f\n", dfm::what(c, rate).c_str(), peak,
                        level);
            EXPECT_LE(peak, level) << dfm::what(c, rate);
        }
    }
}

TEST_F(DualFilterTest, AJumpSoundsAsTheNewFilterWithinTenMilliseconds)
{
    namespace dfm = dual_filter_move;
    MasterLeaves m;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        const Stereo in = music(rate, size_t((dfm::MoveAt + dfm::After) * rate));
        const double a = peakOf(in);
        const size_t move = dfm::moveFrame(rate);
        for (const dfm::Move& c : dfm::moves) {
            if (!c.jumps || c.extra > 0.0)
                continue;
            const Stereo out = dfm::render(m, rate, c, c.from, c.to, in);
            // The new filter's steady state: the knob there all along.
            const Stereo steady = dfm::render(m, rate, c, c.to, -1.0, in);
            double off = 0.0;
            for (size_t i = move + size_t(0.01 * rate); i < move + size_t(0.04 * rate); ++i)
                off = std::max({off, std::fabs(out.left[i] - steady.left[i]),
                                std::fabs(out.right[i] - steady.right[i])});
            // Far from the old filter: the move really jumped.
            double moved = 0.0;
            const Stereo old = dfm::render(m, rate, c, c.from, -1.0, in);
            for (size_t i = move + size_t(0.01 * rate); i < move + size_t(0.04 * rate); ++i)
                moved = std::max(moved, std::fabs(old.left[i] - steady.left[i]));
            std::printf("%s: 10 to 40 ms after the move %.5f from the new filter (the old one is %.3f from it)\n",
                        dfm::what(c, rate).c_str(), off, moved);
            EXPECT_LE(off, 0.01 * a) << dfm::what(c, rate);
        }
    }
}

TEST_F(DualFilterTest, AJumpRunsItsSectionsNoMoreThanFourteenTimesAFrameInAnyBufferAtEveryRateAndBlock)
{
    // A buffer carries what it can when its work grows with its length: the
    // steady filter runs its sections once a frame. A snapshot recall makes
    // many slots jump in one buffer; a knob turned at its ends jumps in every
    // buffer.
    enum class Jumps
    {
        Once,         // from the open filter to the 20 Hz low-pass
        EveryBuffer,  // a low-pass stepped down from the knob's 0.19
    };
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        const Stereo in = music(rate, size_t(0.4 * rate));
        for (int block : {64, 256, 1024}) {
            for (Jumps jumps : {Jumps::Once, Jumps::EveryBuffer}) {
                const std::string what = std::string(jumps == Jumps::Once ? "one jump" : "a jump every buffer") +
                                         ", " + std::to_string(block) + " frames at " + std::to_string(int(rate)) +
                                         " Hz";
                TSEDualFilter f(rate);
                f.setLowPassFrequency(20000.0);
                f.setHighPassFrequency(20.0);
                f.setQ(0.0);
                f.updateCoefficients();
                f.setSnap(true);
                std::vector<double> out(static_cast<size_t>(block));
                const size_t settled = size_t(0.2 * rate) / size_t(block) * size_t(block);
                const size_t still = size_t(0.3 * rate);  // no more jumps from here
                double knob = 0.19;
                double most = 0.0;
                for (size_t at = 0; at + size_t(block) <= in.size(); at += size_t(block)) {
                    if (at >= settled && at < still && (jumps == Jumps::EveryBuffer || at == settled)) {
                        f.setLowPassFrequency(jumps == Jumps::Once ? 20.0 : 20.0 * std::pow(1000.0, 2.0 * knob));
                        f.updateCoefficients();
                        knob = std::max(0.0, knob - 0.002);
                    }
                    const long long before = f.steps();
                    onAudioThread([&] { f.process(in.left.data() + at, out.data(), block); });
                    if (at >= settled)
                        most = std::max(most, double(f.steps() - before) / block);
                }
                std::printf("%s: at most %.2f section runs a frame\n", what.c_str(), most);
                EXPECT_LE(most, 14.0) << what;
                // And the last jump was made, not glided.
                EXPECT_TRUE(sameCoefficients(f.lowPassCurrent(), f.lowPassTarget())) << what;
            }
        }
    }
}

namespace dual_filter_turn {

// A turn of the knob: the settings it passes, one a buffer, each held for
// the buffers given (a step of a controller's knob takes a buffer).
struct Turn
{
    const char* name;
    bool band;
    std::vector<double> knobs;  // the first is where it rests before the turn
    std::vector<int> holds;     // buffers each setting is held; 1 when empty
};

// A controller's 7-bit knob turned from one step to another, a step a buffer.
std::vector<double> sevenBit(int from, int to)
{
    std::vector<double> k;
    for (int s = from;; s += to > from ? 1 : -1) {
        k.push_back(s / 127.0);
        if (s == to)
            break;
    }
    return k;
}

std::vector<Turn> turns(unsigned seed)
{
    std::vector<Turn> t = {
        {"7-bit 0.5 to 1", false, sevenBit(64, 127), {}},
        {"7-bit 0.62 to 1", false, sevenBit(79, 127), {}},
        {"7-bit 0.64 to 0", false, sevenBit(81, 0), {}},
        {"7-bit 0 to 1", false, sevenBit(0, 127), {}},
        {"7-bit 1 to 0", false, sevenBit(127, 0), {}},
        {"7-bit 0 to 1 band-pass", true, sevenBit(0, 127), {}},
        {"far, then back while it runs in", false, {0.5, 0.2, 0.9, 0.3, 0.31}, {}},
        {"across the centre and back", false, {0.3, 0.45, 0.55, 0.45, 0.55, 0.45}, {}},
        {"to the end and back into the middle", false, {0.5, 1.0, 0.7, 0.69}, {}},
    };
    // Settings anywhere, held for up to three buffers.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> knob(0.0, 1.0);
    std::uniform_int_distribution<int> hold(1, 3);
    Turn random{"random", false, {}, {}};
    for (int i = 0; i < 40; ++i) {
        random.knobs.push_back(knob(gen));
        random.holds.push_back(hold(gen));
    }
    t.push_back(random);
    return t;
}

// The music through the filter, its knob at the turn's first setting for
// settle seconds, then turned (or, with direct, at the last setting all
// along), then left for after seconds.
Stereo render(MasterLeaves& m, double rate, int block, const Turn& turn, bool direct, const Stereo& in,
              size_t settle)
{
    vyr::ref_ptr<DualFilter> f = makeFilter(m, rate);
    Stereo out = in;
    onAudioThread([&] {
        f->setParameterButton(0, turn.band);
        f->setParameterValue(0, direct ? turn.knobs.back() : turn.knobs.front());
        size_t next = 0;  // the next setting of the turn
        int held = 0;
        for (size_t start = 0; start < out.size(); start += size_t(block)) {
            if (!direct && start >= settle && next < turn.knobs.size()) {
                if (held == 0)
                    f->setParameterValue(0, turn.knobs[next]);
                if (++held >= (turn.holds.empty() ? 1 : turn.holds[next])) {
                    held = 0;
                    ++next;
                }
            }
            const int n = int(std::min<size_t>(size_t(block), out.size() - start));
            f->process(out.left.data() + start, out.right.data() + start, n, false);
        }
    });
    return out;
}

double decibels(double v)
{
    return 20.0 * std::log10(std::max(v, 1e-300));
}

}  // namespace dual_filter_turn

TEST_F(DualFilterTest, AnyKnobTurnEndsOnTheFilterOfItsLastSettingAtEveryRateAndBlock)
{
    // However fast the knob turns, and whether a setting comes while a jump
    // still runs in, the filter ends where the last setting puts it: the
    // output the same as with the knob set there directly, the closed ends
    // included.
    namespace dft = dual_filter_turn;
    MasterLeaves m;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        const size_t settle = size_t(0.3 * rate);
        const size_t after = size_t(0.4 * rate);
        // The longest turn: 160 buffers of 1024 frames.
        const Stereo in = music(rate, settle + 160 * 1024 + after);
        for (int block : {64, 128, 256, 1024}) {
            for (const dft::Turn& turn : dft::turns(unsigned(rate) + unsigned(block))) {
                size_t buffers = 0;
                for (size_t i = 0; i < turn.knobs.size(); ++i)
                    buffers += size_t(turn.holds.empty() ? 1 : turn.holds[i]);
                const size_t end = settle + (buffers + 1) * size_t(block) + after;
                ASSERT_LE(end, in.size());
                Stereo part(end);
                std::copy(in.left.begin(), in.left.begin() + long(end), part.left.begin());
                std::copy(in.right.begin(), in.right.begin() + long(end), part.right.begin());
                const Stereo turned = dft::render(m, rate, block, turn, false, part, settle);
                const Stereo direct = dft::render(m, rate, block, turn, true, part, settle);
                // The last 100 ms.
                const size_t from = end - size_t(0.1 * rate);
                double off = 0.0;
                for (size_t i = from; i < end; ++i)
                    off = std::max({off, std::fabs(turned.left[i] - direct.left[i]),
                                    std::fabs(turned.right[i] - direct.right[i])});
                const double turnedLevel = rms(turned.left, from), directLevel = rms(direct.left, from);
                const std::string what = std::string(turn.name) + ", ending at " + std::to_string(turn.knobs.back()) +
                                         ", " + std::to_string(block) + " frames at " + std::to_string(int(rate)) +
                                         " Hz";
                const double peak = peakOf(turned, settle), musicPeak = peakOf(part);
                std::printf("%s: %.2f dB against the knob set there (%.1f dB), %.2e apart; peak %.3f of the "
                            "music's %.3f\n",
                            what.c_str(), dft::decibels(turnedLevel) - dft::decibels(directLevel),
                            dft::decibels(directLevel), off, peak, musicPeak);
                EXPECT_LE(off, 1e-6 * musicPeak) << what;
                // Set directly, no setting takes this music more than 4 %
                // above its peak; a far move glided instead of jumped rings
                // to twice it.
                EXPECT_LE(peak, 1.25 * musicPeak) << what;
            }
        }
    }
}

// ---- Distortion

TEST_F(DistortionTest, KnobZeroGivesTheInputLessHalfItsLowPassedPart)
{
    TSEDistortion d(44100.0, nullptr, true);
    d.setParameters(0.0, 0.0, 0.0, false);
    Stereo s = sine(200.0, 44100.0, 4410, 0.8);
    std::vector<double> out(s.size());
    onAudioThread([&] { d.process(s.left.data(), out.data(), int(s.size())); });
    double low = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        low += (s.left[i] - low) * (500.0 / 44100.0);
        EXPECT_NEAR(out[i], s.left[i] - 0.5 * low, 1e-12) << i;
    }
}

TEST_F(DistortionTest, ConstantOneAtFullDriveSettlesOnTheShaperValue)
{
    TSEDistortion d(44100.0, nullptr, true);
    d.setParameters(1.0, 1.0, 0.0, false);
    std::vector<double> in(44100 * 2, 1.0), out(in.size());
    onAudioThread([&] { d.process(in.data(), out.data(), int(in.size())); });
    EXPECT_NEAR(out.back(), 0.75 - 0.75 / 8.5, 1e-6);
}

TEST_F(DistortionTest, DriveJumpRampsOverTenMilliseconds)
{
    for (double rate : {44100.0, 48000.0}) {
        TSEDistortion d(rate, nullptr, true);
        d.setParameters(1.0, 0.0, 0.0, false);
        const int ramp = int(rate * 0.01);
        std::vector<double> in(1, 0.0), out(1);
        for (int i = 1; i <= ramp; ++i) {
            onAudioThread([&] { d.process(in.data(), out.data(), 1); });
            EXPECT_NEAR(d.drive(), std::min(1.0, double(i) / (rate * 0.01)), 1e-9) << i;
        }
        onAudioThread([&] { d.process(in.data(), out.data(), 1); });  // at the latest one sample later
        EXPECT_EQ(d.drive(), 1.0);
    }
}

TEST_F(DistortionTest, SampleRateModeTextsLevelsAndHold)
{
    MasterLeaves m;
    for (double rate : {44100.0, 48000.0}) {
        vyr::ref_ptr<Effect> fx = createEffect(5, m.context(rate));
        Distortion* d = dynamic_cast<Distortion*>(fx.get());
        ASSERT_TRUE(d);
        switchOnWet(*d);
        d->setParameterButton(0, true);
        d->idle();
        EXPECT_EQ(m.listener->last("knobLabel"), "SRATE");
        EXPECT_EQ(m.listener->last("knobToolTip"), "Sample Rate");
        EXPECT_EQ(m.listener->last("knobValue"), QString::number(int(rate)).toStdString() + " Hz");
        d->setParameterValue(0, 1.0);
        d->idle();
        EXPECT_EQ(m.listener->last("knobValue"), "100 Hz");
        EXPECT_EQ(d->left()->effectiveRate(), 100);
        d->setExtraParameter(1.0);
        EXPECT_EQ(d->left()->levels(), 4.0);
    }
}

TEST_F(DistortionTest, SampleRateModeAtZeroPassesTruncatedAndAtOneHoldsAHundredthOfASecond)
{
    TSEDistortion d(44100.0, nullptr, true);
    d.setParameters(0.0, 0.0, 0.0, true);
    Stereo s = noise(1000);
    std::vector<double> out(s.size());
    onAudioThread([&] { d.process(s.left.data(), out.data(), int(s.size())); });
    for (size_t i = 1; i < s.size(); ++i)
        EXPECT_EQ(out[i], std::trunc(s.left[i] * 32768.0) / 32768.0) << i;

    d.setParameters(1.0, 1.0, 0.0, true);
    Stereo ramp(44100);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp.left[i] = double(i) / 44100.0;
    out.assign(ramp.size(), 0.0);
    onAudioThread([&] { d.process(ramp.left.data(), out.data(), int(ramp.size())); });
    EXPECT_NEAR(d.holdRatio(), 441.0, 1e-6);
    // After the 100 ms glide each value changes once in 441 samples.
    int changes = 0;
    for (size_t i = 22050; i < 22050 + 4410; ++i)
        changes += out[i] != out[i - 1];
    EXPECT_NEAR(changes, 10, 1);
}

TEST_F(DistortionTest, PreFilterTextReachesTheSlotAndOwnTextFollowsOwnChanges)
{
    MasterLeaves m;
    vyr::ref_ptr<Effect> fx = createEffect(5, m.context());
    fx->idle();
    EXPECT_EQ(m.listener->last("buttonLabel"), "Mode");
    EXPECT_EQ(m.listener->last("knobLabel"), "Drive");
    EXPECT_EQ(m.listener->last("knobValue"), "0%");
    fx->setParameterValue(0, 0.5);
    fx->idle();
    EXPECT_EQ(m.listener->last("knobValue"), "50%");
    // The extra parameter closes the pre-filter; only its text follows.
    fx->setExtraParameter(1.0);
    fx->idle();
    EXPECT_EQ(m.listener->last("knobValue"), "LPF: 632 Hz");
    Distortion* d = dynamic_cast<Distortion*>(fx.get());
    EXPECT_NEAR(d->preFilter()->left()->lowPassFrequency(), 632.4555, 1e-3);
}

TEST_F(DistortionTest, BassEmphasisIsReadAtBuildAndSetByTheRack)
{
    MasterLeaves m;
    m.setBassEmphasis(true);
    vyr::ref_ptr<Effect> fx = createEffect(5, m.context());
    Distortion* d = dynamic_cast<Distortion*>(fx.get());
    fx->setEnabled(true);
    EXPECT_TRUE(d->left()->bassEmphasis());
    d->setBassEmphasis(false);
    EXPECT_FALSE(d->left()->bassEmphasis());
    EXPECT_FALSE(d->right()->bassEmphasis());
}

TEST_F(DistortionTest, GainStartsAtOneAndFollowsTheSharedConstant)
{
    MasterLeaves m;
    m.setConstant("/Constants/AdditionalGainRepeat", "1.5");
    vyr::ref_ptr<Effect> fx = createEffect(5, m.context());
    EXPECT_EQ(fx->gain(), 1.0);
    m.setConstant("/Constants/AdditionalGainRepeat", "0.8");
    EXPECT_NEAR(fx->gain(), 0.8, 1e-6);
}

namespace distortion_switch {

// Where the steps after a change are measured from. A switch-off jumps back
// to the dry signal at once, and a mode change swaps one sound for another
// between two samples: the rack fades those steps. From there on, and from a
// switch-on or a move at once, the output must run on its own course.
enum class From
{
    First,   // the change's first sample
    Second,  // the sample after it
    Never,
};

struct Change
{
    const char* what;
    int block;
    std::function<void(Effect&)> act;
    From from;
};

}  // namespace distortion_switch

TEST_F(DistortionTest, OverAToneSwitchOnsButtonAndMovesStepNoFurtherThanTheToneOrItsOwnSound)
{
    using distortion_switch::Change;
    using distortion_switch::From;
    constexpr double Rate = 44100.0;
    constexpr int Block = 512;
    constexpr int IdleEvery = 8;  // blocks, about as often as the engine's idle pass
    auto tone = [](long n) { return 0.5 * std::sin(2.0 * M_PI * 440.0 * double(n) / Rate); };
    // Allowed over the larger of the tone's own largest step and the
    // effect's steady output's, as the rack's click test allows.
    constexpr double Tolerance = 1.5;
    const struct
    {
        double knob, mix;
    } scenes[] = {{0.0, 0.0}, {0.0, 1.0}, {1.0, 0.0}, {1.0, 1.0}, {0.5, 0.5}};
    MasterLeaves m;
    for (const auto& scene : scenes) {
        const double knobTo = scene.knob < 0.5 ? 1.0 : 0.0;
        const double mixTo = scene.mix < 0.5 ? 1.0 : 0.3;
        // The tone moves on by 0.108 of its cycle a block: after 5 or 23
        // blocks it has come round by about half a cycle, as far from where
        // a stretch left it as it gets. Idle runs before the block's audio,
        // so the release at 160 and the second one at 167 fall within one
        // idle pass.
        const std::vector<Change> changes = {
            {"on", 22, [](Effect& fx) { fx.setEnabled(true); }, From::First},
            {"off", 52, [](Effect& fx) { fx.setEnabled(false); }, From::Never},
            {"on again", 57, [](Effect& fx) { fx.setEnabled(true); }, From::First},
            {"off again", 87, [](Effect& fx) { fx.setEnabled(false); }, From::Never},
            {"on a third time", 110, [](Effect& fx) { fx.setEnabled(true); }, From::First},
            {"press", 137, [](Effect& fx) { fx.setParameterButton(0, true); }, From::Second},
            {"release", 160, [](Effect& fx) { fx.setParameterButton(0, false); }, From::Second},
            // Held too briefly to learn the held sound's own steps from.
            {"press again", 162, [](Effect& fx) { fx.setParameterButton(0, true); }, From::Never},
            {"release again", 167, [](Effect& fx) { fx.setParameterButton(0, false); }, From::Second},
            {"knob moved", 200, [knobTo](Effect& fx) { fx.setParameterValue(0, knobTo); }, From::First},
            {"mix moved", 240, [mixTo](Effect& fx) { fx.setMix(mixTo); }, From::First},
        };
        vyr::ref_ptr<Effect> fx = createEffect(5, m.context(Rate));
        fx->setParameterValue(0, scene.knob);
        fx->setMix(scene.mix);
        fx->idle();
        std::vector<double> dry, out;
        std::vector<double> l(Block), r(Block);
        std::size_t next = 0;
        for (int block = 0; block < 280; ++block) {
            while (next < changes.size() && changes[next].block == block)
                changes[next++].act(*fx);
            if (block % IdleEvery == 0)
                fx->idle();
            const long at = long(block) * Block;
            for (int i = 0; i < Block; ++i) {
                l[std::size_t(i)] = r[std::size_t(i)] = tone(at + i);
                dry.push_back(tone(at + i));
            }
            onAudioThread([&] { fx->process(l.data(), r.data(), Block, false); });
            out.insert(out.end(), l.begin(), l.end());
        }
        std::string line;
        for (std::size_t k = 0; k < changes.size(); ++k) {
            const Change& c = changes[k];
            if (c.from == From::Never)
                continue;
            // The change's block and the three after it (up to the next
            // change), against the output's own steps where it has settled
            // before and after the change, and the tone's.
            const long e = long(c.block) * Block;
            const long following = k + 1 < changes.size() ? long(changes[k + 1].block) * Block : long(out.size());
            const long previous = k > 0 ? long(changes[k - 1].block) * Block : 0;
            const long settle = long(0.1 * Rate);
            const double own = std::max({testsupport::largestStep(dry, 0),
                                         testsupport::largestStep(out, previous + settle, e),
                                         testsupport::largestStep(out, e + settle, following)});
            const long end = std::min(e + 4 * Block, following);
            const long from = e + (c.from == From::Second ? 1 : 0);
            const double step = testsupport::largestStep(out, from, end) / own;
            char text[64];
            std::snprintf(text, sizeof text, " %s %.2f", c.what, step);
            line += text;
            EXPECT_LE(step, Tolerance) << "knob " << scene.knob << ", mix " << scene.mix << ", " << c.what;
        }
        std::printf("knob %.1f, mix %.1f, largest step over its own:%s\n", scene.knob, scene.mix, line.c_str());
    }
}
