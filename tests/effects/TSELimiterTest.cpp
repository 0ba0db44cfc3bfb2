// The output limiter's kernel: attack towards the threshold, the level
// table, hold and release of the envelope, and samples that are not numbers.

#include "tests/support/AudioGuardedTest.h"
#include "effects/TSELimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Processes one stereo sample in place and returns the gain applied.
double step(TSELimiter& kernel, double sample)
{
    double l = sample, r = -sample;
    onAudioThread([&] { kernel.process(&l, &r, &l, &r, 1); });
    return sample != 0.0 ? l / sample : kernel.gain();
}

} // namespace

class TSELimiterTest : public AudioGuardedTest
{
};

TEST_F(TSELimiterTest, FullScaleSquareReachesNinetyPercentOfItsReductionWithinTheAttack)
{
    const double target = std::pow(10.0, -0.015);   // -0.3 dB
    struct Case
    {
        double rate;
        double attackMs;   // before the kernel's own 0.01 ms
    };
    for (const Case& c : {Case{44100.0, 0.0}, Case{44100.0, 1.0}, Case{48000.0, 0.5}, Case{96000.0, 2.0}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, attack " << c.attackMs << " ms");
        vyr::ref_ptr<TSELimiter> kernel(new TSELimiter);
        kernel->setSampleRate(c.rate);
        kernel->setParameters(c.attackMs, 10.0, 2.0, -0.3);
        const double attackSamples = (c.attackMs + 0.01) * c.rate * 0.001;
        const int within = int(std::ceil(attackSamples));
        std::vector<double> reached;
        for (int i = 0; i < 20 * within + 200; ++i) {
            const double gain = step(*kernel, i % 2 ? 1.0 : -1.0);
            reached.push_back((1.0 - gain) / (1.0 - target));
            ASSERT_TRUE(kernel->isLimiting()) << i;
        }
        EXPECT_GE(reached[std::size_t(within - 1)], 0.9 - 1e-9) << "after " << within << " samples";
        if (within >= 2) {
            EXPECT_LT(reached[std::size_t(within - 2)], 0.9) << "not already one sample earlier";
        }
        EXPECT_NEAR(kernel->gain(), target, 1e-9) << "settled on the threshold";
    }
}

TEST_F(TSELimiterTest, LevelTableReadsTheEnvelopeInDecibels)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double envelope;
        double decibels;
    };
    // 1.0 is entry 1024: 0 dB. Envelopes truncate to 1/1024 steps; 10 and
    // above, and anything that is not a number, read the top (+20 dB).
    const Case cases[] = {{1.0, 0.0},    {0.5, 20.0 * std::log10(0.5)}, {0.5 + 0.9 / 1024.0, 20.0 * std::log10(0.5)},
                          {10.0, 20.0}, {25.0, 20.0}, {inf, 20.0}, {nan, 20.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(TSELimiter::levelInDecibels(c.envelope), c.decibels, 1e-12) << c.envelope;
    EXPECT_EQ(TSELimiter::levelInDecibels(0.0), -inf);
    EXPECT_EQ(TSELimiter::levelTable()[1024], 0.0);
    EXPECT_EQ(TSELimiter::levelTable(), TSELimiter::levelTable()) << "one table for every kernel";
}

TEST_F(TSELimiterTest, CoefficientsFollowTheTimesAndTheRate)
{
    vyr::ref_ptr<TSELimiter> kernel(new TSELimiter);
    kernel->setSampleRate(44100.0);
    kernel->setParameters(0.0, 10.0, 2.0, -0.3);
    EXPECT_NEAR(kernel->releaseCoefficient(), 1.0 - std::pow(10.0, -1.0 / 441.441), 1e-15);
    EXPECT_NEAR(kernel->attackCoefficient(), 1.0 - std::pow(10.0, -1.0 / 0.441), 1e-15);
    EXPECT_EQ(kernel->holdLength(), 88);
    kernel->setSampleRate(48000.0);
    EXPECT_NEAR(kernel->releaseCoefficient(), 1.0 - std::pow(10.0, -1.0 / (48.0 * 10.01)), 1e-15);
    EXPECT_EQ(kernel->holdLength(), 96);
    EXPECT_EQ(kernel->gain(), 1.0);
    EXPECT_EQ(kernel->envelope(), 0.0);
}

TEST_F(TSELimiterTest, EnvelopeHoldsAfterAPeakThenReleases)
{
    vyr::ref_ptr<TSELimiter> kernel(new TSELimiter);
    kernel->setSampleRate(44100.0);
    kernel->setParameters(0.0, 10.0, 2.0, -0.3);
    step(*kernel, 0.5);
    for (int i = 1; i <= kernel->holdLength(); ++i) {
        step(*kernel, 0.0);
        ASSERT_EQ(kernel->envelope(), 0.5) << i;
    }
    step(*kernel, 0.0);
    EXPECT_NEAR(kernel->envelope(), 0.5 - 0.5 * kernel->releaseCoefficient(), 1e-15);
    EXPECT_EQ(kernel->gain(), 1.0) << "below the threshold the gain never moved";
}

TEST_F(TSELimiterTest, SamplesThatAreNotNumbersLeaveTheLimiterWorking)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        vyr::ref_ptr<TSELimiter> kernel(new TSELimiter);
        kernel->setSampleRate(44100.0);
        kernel->setParameters(0.0, 10.0, 2.0, -0.3);
        step(*kernel, bad);
        EXPECT_TRUE(std::isfinite(kernel->envelope()));
        EXPECT_TRUE(kernel->isLimiting());
        // A second of silence brings it back to unity.
        for (int i = 0; i < 44100; ++i)
            step(*kernel, 0.0);
        EXPECT_FALSE(kernel->isLimiting());
        EXPECT_NEAR(kernel->gain(), 1.0, 1e-9);
        EXPECT_NEAR(step(*kernel, 0.25), 1.0, 1e-9);
    }
}

TEST_F(TSELimiterTest, ReportsEachChangeOfTheLimitingStateOnce)
{
    vyr::ref_ptr<TSELimiter> kernel(new TSELimiter);
    kernel->setSampleRate(44100.0);
    kernel->setParameters(0.0, 10.0, 2.0, -0.3);
    bool limiting = true;
    EXPECT_FALSE(kernel->publishLimitingState(limiting)) << "never limited: nothing to report";
    step(*kernel, 1.0);
    EXPECT_TRUE(kernel->publishLimitingState(limiting));
    EXPECT_TRUE(limiting);
    step(*kernel, 1.0);
    EXPECT_FALSE(kernel->publishLimitingState(limiting));
    for (int i = 0; i < 4410; ++i)
        step(*kernel, 0.0);
    EXPECT_TRUE(kernel->publishLimitingState(limiting));
    EXPECT_FALSE(limiting);
    EXPECT_FALSE(kernel->publishLimitingState(limiting));
}

// Silence is taken a block at a time once the envelope has fallen below the
// table's first step. What follows must sound as if every sample had been
// looked at: a second kernel is fed the smallest numbers instead of zeros,
// which read as the same level and so take the per-sample way with the same
// state, and the two must agree on the gain and on the loud block after.
TEST_F(TSELimiterTest, SilenceTakenAsABlockSoundsLikeSilenceTakenSampleBySample)
{
    struct Case
    {
        const char* what;
        double burst;     // level of the loud stretch before the silence, 0 for none
        int burstLength;
        int silentBlocks; // blocks of 512 samples of silence
    };
    const Case cases[] = {
        {"a fresh kernel", 0.0, 0, 4},
        {"silence right after limiting: the envelope is still high", 1.5, 2000, 1},
        {"silence long after limiting, the gain still rising", 1.5, 2000, 40},
        {"silence after a quiet passage", 0.001, 3000, 8},
        {"a long silence", 0.9, 500, 400},
    };
    constexpr int Block = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vyr::ref_ptr<TSELimiter> blockwise(new TSELimiter), sampled(new TSELimiter);
        for (TSELimiter* k : {blockwise.get(), sampled.get()}) {
            k->setSampleRate(44100.0);
            k->setParameters(1.0, 10.0, 2.0, -0.3);
        }
        auto run = [&](TSELimiter& k, std::vector<double> l, std::vector<double> r) {
            onAudioThread([&] { k.process(l.data(), r.data(), l.data(), r.data(), int(l.size())); });
            return std::make_pair(l, r);
        };
        std::vector<double> burstL(std::size_t(c.burstLength)), burstR(std::size_t(c.burstLength));
        for (int i = 0; i < c.burstLength; ++i) {
            burstL[std::size_t(i)] = c.burst * std::sin(0.05 * i);
            burstR[std::size_t(i)] = -burstL[std::size_t(i)];
        }
        run(*blockwise, burstL, burstR);
        run(*sampled, burstL, burstR);
        const std::vector<double> zero(Block, 0.0), tiny(Block, std::numeric_limits<double>::denorm_min());
        for (int b = 0; b < c.silentBlocks; ++b) {
            const auto silent = run(*blockwise, zero, zero);
            for (int i = 0; i < Block; ++i)
                ASSERT_EQ(silent.first[std::size_t(i)], 0.0) << "block " << b << ", sample " << i;
            run(*sampled, tiny, tiny);
            ASSERT_NEAR(blockwise->gain(), sampled->gain(), 1e-12) << "block " << b;
            EXPECT_FALSE(blockwise->isLimiting());
        }
        // A loud block afterwards: the same output to the last sample.
        std::vector<double> loudL(Block), loudR(Block);
        for (int i = 0; i < Block; ++i) {
            loudL[std::size_t(i)] = 1.4 * std::sin(0.03 * i);
            loudR[std::size_t(i)] = 0.7 * std::cos(0.02 * i);
        }
        const auto a = run(*blockwise, loudL, loudR);
        const auto s = run(*sampled, loudL, loudR);
        for (int i = 0; i < Block; ++i) {
            ASSERT_NEAR(a.first[std::size_t(i)], s.first[std::size_t(i)], 1e-12) << i;
            ASSERT_NEAR(a.second[std::size_t(i)], s.second[std::size_t(i)], 1e-12) << i;
        }
        EXPECT_EQ(blockwise->isLimiting(), sampled->isLimiting());
    }
}
