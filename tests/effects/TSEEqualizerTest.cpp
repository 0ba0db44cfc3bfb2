// The deck equaliser's kernel on its own: the gain floor, the glide time,
// going quiet after silence and waking with its targets, and the limits on
// what reaches the filter design.
#include "tests/support/AudioGuardedTest.h"
#include "effects/TSEEqualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr int kBlock = 256;

// Runs `frames` samples of fill(i) through the kernel in blocks; answers
// the output.
template <class Fill>
std::vector<double> render(TSEEqualizer& eq, int frames, Fill fill, int block = kBlock)
{
    std::vector<double> in(static_cast<size_t>(frames)), out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        in[size_t(i)] = fill(i);
    for (int at = 0; at < frames; at += block)
        onAudioThread([&] { eq.process(in.data() + at, out.data() + at, std::min(block, frames - at)); });
    return out;
}

double one(int)
{
    return 1.0;
}

vyr::ref_ptr<TSEEqualizer> kernel(double rate)
{
    vyr::ref_ptr<TSEEqualizer> eq(new TSEEqualizer);
    eq->setSampleRate(rate);
    eq->setLowFrequency(250.0);
    eq->setHighFrequency(5000.0);
    return eq;
}

} // namespace

class TSEEqualizerTest : public AudioGuardedTest
{
};

TEST_F(TSEEqualizerTest, GainOfZeroLeavesATinyShareOfTheBand)
{
    // DC lives in the low band alone: what comes out is the low band's gain.
    vyr::ref_ptr<TSEEqualizer> eq = kernel(44100.0);
    eq->setLowGain(0.0);
    const std::vector<double> out = render(*eq, 88200, one);
    EXPECT_NEAR(out.back(), 1e-8, 1e-12);
    EXPECT_GT(out.back(), 0.0);
}

TEST_F(TSEEqualizerTest, GainStepReachesSixtyThreePercentAfterThreeMilliseconds)
{
    for (double rate : {44100.0, 48000.0}) {
        vyr::ref_ptr<TSEEqualizer> eq = kernel(rate);
        render(*eq, int(rate), one);
        eq->setLowGain(2.0);
        const std::vector<double> out = render(*eq, int(rate * 0.01), one);
        const int n = int(std::lround(rate * 0.003));
        // out[n - 1] is the n-th sample after the change.
        EXPECT_NEAR(out[size_t(n - 1)] - 1.0, 1.0 - std::exp(-1.0), 0.005) << rate;
        EXPECT_LT(out[size_t(n / 3)] - 1.0, 0.5) << "no jump at " << rate;
    }
}

TEST_F(TSEEqualizerTest, SilenceTurnsIntoExactZerosAfterTwoTenthsOfASecond)
{
    for (double rate : {44100.0, 48000.0}) {
        for (int block : {256, 1000}) {
            vyr::ref_ptr<TSEEqualizer> eq = kernel(rate);
            render(*eq, block, [](int i) { return std::sin(i * 0.05); }, block);
            std::vector<double> silence(static_cast<size_t>(block), 1e-7), out(static_cast<size_t>(block));
            int silentFrames = 0;
            bool zero = false;
            while (!zero && silentFrames < int(rate)) {
                std::fill(silence.begin(), silence.end(), (silentFrames / block) % 2 ? -1e-7 : 1e-7);
                onAudioThread([&] { eq->process(silence.data(), out.data(), block); });
                zero = std::all_of(out.begin(), out.end(), [](double v) { return v == 0.0; });
                if (!zero) {
                    EXPECT_FALSE(eq->isIdle());
                    silentFrames += block;
                }
            }
            // Whole blocks: the first silent one that starts at or after
            // 0.2 s is zeroed, the ones before it carry the filters' tail.
            const int hold = int(rate * 0.2);
            EXPECT_GE(silentFrames, hold) << rate << " / " << block;
            EXPECT_LT(silentFrames, hold + block) << rate << " / " << block;
            EXPECT_TRUE(eq->isIdle());
        }
    }
}

TEST_F(TSEEqualizerTest, FirstLoudBlockAfterSilenceUsesTheTargetsAtOnce)
{
    // Two kernels go quiet; one is given new settings while quiet, the other
    // had them all along. Their first loud block must agree: nothing glides.
    auto settle = [](TSEEqualizer& eq) {
        render(eq, 4410, [](int i) { return std::sin(i * 0.1); });
        render(eq, 44100, [](int) { return 0.0; });
        EXPECT_TRUE(eq.isIdle());
    };
    auto changed = [](TSEEqualizer& eq) {
        eq.setHighFrequency(2000.0);
        eq.setLowGain(2.0);
        eq.setMidGain(0.25);
    };
    vyr::ref_ptr<TSEEqualizer> late = kernel(44100.0), early = kernel(44100.0), awake = kernel(44100.0);
    changed(*early);
    settle(*early);
    settle(*late);
    changed(*late);
    auto loud = [](int i) { return 0.5 * std::sin(i * 0.3) + 0.3 * std::sin(i * 0.01); };
    const std::vector<double> a = render(*late, kBlock, loud);
    const std::vector<double> b = render(*early, kBlock, loud);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_NEAR(a[size_t(i)], b[size_t(i)], 1e-12) << i;

    // A kernel that is not quiet glides to the same change.
    render(*awake, 4410, loud);
    changed(*awake);
    const std::vector<double> gliding = render(*awake, kBlock, loud);
    const std::vector<double> reference = render(*early, kBlock, loud);
    double difference = 0.0;
    for (int i = 0; i < 16; ++i)
        difference = std::max(difference, std::fabs(gliding[size_t(i)] - reference[size_t(i)]));
    EXPECT_GT(difference, 1e-3);
}

TEST_F(TSEEqualizerTest, CrossoversStayInsideTheSampleRate)
{
    vyr::ref_ptr<TSEEqualizer> above = kernel(44100.0), limit = kernel(44100.0);
    above->setHighFrequency(30000.0);
    limit->setHighFrequency(0.49 * 44100.0);
    auto noise = [](int i) { return std::sin(i * 1.3) * std::cos(i * 0.07); };
    const std::vector<double> a = render(*above, 4410, noise);
    const std::vector<double> b = render(*limit, 4410, noise);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](double v) { return std::isfinite(v); }));

    for (double refused : {0.0, -100.0, std::nan("")}) {
        above->setLowFrequency(refused);
        EXPECT_EQ(above->lowFrequency(), 250.0) << refused;
    }
}

TEST_F(TSEEqualizerTest, WorksAtFortyFourOneBeforeAnyRateIsSet)
{
    vyr::ref_ptr<TSEEqualizer> fresh(new TSEEqualizer), set(new TSEEqualizer);
    set->setSampleRate(44100.0);
    EXPECT_EQ(fresh->sampleRate(), 44100.0);
    auto tone = [](int i) { return std::sin(i * 0.02); };
    EXPECT_EQ(render(*fresh, 2048, tone), render(*set, 2048, tone));
}

TEST_F(TSEEqualizerTest, InputCarriesTheDenormalOffsetAfterwards)
{
    vyr::ref_ptr<TSEEqualizer> eq = kernel(44100.0);
    std::vector<double> in(kBlock, 0.5), out(kBlock);
    onAudioThread([&] { eq->process(in.data(), out.data(), kBlock); });
    EXPECT_EQ(in[0], 0.5 + 1e-30);
    // In place works the same as apart.
    vyr::ref_ptr<TSEEqualizer> twin = kernel(44100.0);
    std::vector<double> buffer(kBlock, 0.5);
    onAudioThread([&] { twin->process(buffer.data(), buffer.data(), kBlock); });
    EXPECT_EQ(buffer, out);
}

namespace {

// The kernel as it was before settled blocks skipped the glide: every
// coefficient and gain takes its one-pole step on every sample, forever.
// Same design, same order of operations.
class EverGlidingEqualizer
{
public:
    EverGlidingEqualizer(double rate, double lowHz, double highHz) : m_rate(rate)
    {
        m_e = 1.0 - std::exp(-1.0 / (rate * 0.003));
        setFrequencies(lowHz, highHz);
    }
    void setFrequencies(double lowHz, double highHz)
    {
        m_target[0] = butterworth(lowHz, false);
        m_target[1] = butterworth(lowHz, true);
        m_target[2] = butterworth(highHz, true);
        m_target[3] = butterworth(highHz, false);
    }
    void setGains(double low, double mid, double high)
    {
        m_gainTarget[0] = low + 1e-8;
        m_gainTarget[1] = mid + 1e-8;
        m_gainTarget[2] = high + 1e-8;
    }
    double process(double x)
    {
        x += 1e-30;
        glideSet(0);
        const double low = section(0, 1, section(0, 0, x));
        glideSet(2);
        const double high = section(2, 5, section(2, 4, x));
        glideSet(1);
        const double aboveLow = section(1, 3, section(1, 2, x));
        glideSet(3);
        const double mid = section(3, 7, section(3, 6, aboveLow));
        for (int g = 0; g < 3; ++g)
            m_gain[g] -= (m_gain[g] - m_gainTarget[g]) * m_e;
        return mid * m_gain[1] + high * m_gain[2] + low * m_gain[0];
    }

private:
    using Set = std::array<double, 5>; // b0 b1 b2 a1 a2
    Set butterworth(double hz, bool highPass) const
    {
        const double f = std::min(hz, 0.49 * m_rate);
        const double w = 2.0 * m_rate * std::tan(3.14159265358979323846 * f / m_rate);
        const double d = 0.5 / m_rate, dd = d * d;
        const double den2 = 1.0 / (w * w), den1 = 1.0 / (w * 0.7071);
        const double num2 = highPass ? den2 : 0.0, num0 = highPass ? 0.0 : 1.0;
        const double a0 = dd + den2 + den1 * d;
        return {(num0 * dd + num2) / a0, 2.0 * (num0 * dd - num2) / a0, (num0 * dd + num2) / a0,
                2.0 * (dd - den2) / a0, (dd + den2 - den1 * d) / a0};
    }
    void glideSet(int s)
    {
        for (int k = 0; k < 5; ++k)
            m_current[s][k] -= (m_current[s][k] - m_target[s][k]) * m_e;
    }
    double section(int set, int state, double x)
    {
        const Set& c = m_current[set];
        std::array<double, 4>& m = m_state[size_t(state)]; // x1 x2 y1 y2
        const double y = c[0] * x + c[1] * m[0] + c[2] * m[1] - c[3] * m[2] - c[4] * m[3];
        m = {x, m[0], y, m[2]};
        return y;
    }

    double m_rate, m_e;
    Set m_target[4] = {};
    Set m_current[4] = {Set{1, 0, 0, 0, 0}, Set{1, 0, 0, 0, 0}, Set{1, 0, 0, 0, 0}, Set{1, 0, 0, 0, 0}};
    std::array<std::array<double, 4>, 8> m_state = {};
    double m_gain[3] = {1.0, 1.0, 1.0};
    double m_gainTarget[3] = {1.0, 1.0, 1.0};
};

double music(int i)
{
    return 0.5 * std::sin(i * 0.013) + 0.3 * std::sin(i * 0.31) + 0.1 * std::sin(i * 1.7);
}

} // namespace

TEST_F(TSEEqualizerTest, GlidesStillRunTheirCourseAndSettledBlocksSoundAsAnEverGlidingKernel)
{
    // From the defaults to a non-flat setting, then to another one: while
    // gliding the kernel is not settled, within 0.2 s it is, and every
    // sample on the way agrees with the kernel that glides on every sample
    // to well below one step of a 24-bit output (2^-23). They differ at all
    // only because the low sections magnify the last bits of a coefficient
    // that one takes exactly and the other stops a few bits short of.
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        vyr::ref_ptr<TSEEqualizer> eq = kernel(rate);
        EverGlidingEqualizer reference(rate, 250.0, 5000.0);
        int at = 0;
        double worst = 0.0;
        auto play = [&](int frames) {
            const std::vector<double> out = render(*eq, frames, [&](int i) { return music(at + i); });
            for (int i = 0; i < frames; ++i)
                worst = std::max(worst, std::fabs(out[size_t(i)] - reference.process(music(at + i))));
            at += frames;
        };
        const int block = kBlock, settleBlocks = int(0.2 * rate) / kBlock;
        play(block * settleBlocks);
        EXPECT_TRUE(eq->isSettled()) << rate;

        eq->setLowGain(0.35);
        eq->setMidGain(0.6);
        eq->setHighGain(1.5);
        reference.setGains(0.35, 0.6, 1.5);
        EXPECT_FALSE(eq->isSettled()) << rate;
        play(block);
        EXPECT_FALSE(eq->isSettled()) << "a gain glide takes longer than one block at " << rate;
        play(block * settleBlocks);
        EXPECT_TRUE(eq->isSettled()) << rate;

        eq->setLowFrequency(120.0);
        eq->setHighFrequency(8000.0);
        reference.setFrequencies(120.0, 8000.0);
        play(block);
        EXPECT_FALSE(eq->isSettled()) << "a crossover glide takes longer than one block at " << rate;
        play(block * settleBlocks);
        EXPECT_TRUE(eq->isSettled()) << rate;
        play(block * settleBlocks);
        EXPECT_LT(worst, 1e-7) << rate;
    }
}
