// The output limiters as the Device holds them: the constants they follow,
// when those reach the kernel, and the indicator events.

#include "tests/support/AudioGuardedTest.h"
#include "MixerRig.h"

#include "engine/Limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace mixertest;

namespace {

// Both channels sit at full scale, 0 dB, which is above the default threshold of -0.3 dB. Their
// signs are opposite, so a mono sum would be zero and show no peak. The vectors are allocated
// before onAudioThread, which leaves only process() inside the lambda.
void loud(Limiter& limiter, int frames)
{
    std::vector<double> left(std::size_t(frames), 1.0), right(std::size_t(frames), -1.0);
    onAudioThread([&] { limiter.process(left.data(), right.data(), frames); });
}

void quiet(Limiter& limiter, int frames)
{
    std::vector<double> left(std::size_t(frames), 0.0), right(std::size_t(frames), 0.0);
    onAudioThread([&] { limiter.process(left.data(), right.data(), frames); });
}

} // namespace

class LimiterTest : public AudioGuardedTest
{
};

TEST_F(LimiterTest, DefaultsGiveTheKernelTenMillisecondsOfReleaseAndTwoOfHold)
{
    MixerRig rig;
    Limiter limiter(true, rig.listener.get());
    limiter.setSampleRate(44100.0);
    const TSELimiter& k = *limiter.kernel();
    // The release counts 10.01 ms: 44.1 frames per ms times 10.01 is 441.441. The factor
    // 10^(-1/441.441) shrinks to a tenth over that many frames.
    EXPECT_NEAR(k.releaseCoefficient(), 1.0 - std::pow(10.0, -1.0 / 441.441), 1e-15);
    // 2 ms are 88.2 frames, held as 88.
    EXPECT_EQ(k.holdLength(), 88);
    // The attack gets the same extra 0.01 ms, so a time of 0 still divides by 0.441 and not by
    // zero.
    EXPECT_NEAR(k.attackCoefficient(), 1.0 - std::pow(10.0, -1.0 / 0.441), 1e-15);
    // The default is a float. A plain -0.3 differs from it by about 1e-8, more than
    // EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(k.thresholdDb(), double(-0.3f));
}

TEST_F(LimiterTest, EachTimeConstantReachesTheKernelParameterOfItsName)
{
    // The three times all differ, so two of them swapped on the way to the kernel would fail.
    MixerRig rig(44100.0, {{"/Constants/LimiterAttackTime", "1.0"},
                           {"/Constants/LimiterHoldTime", "5.0"},
                           {"/Constants/LimiterReleaseTime", "20.0"},
                           {"/Constants/LimiterThresholdLevel", "-1.0"}});
    Limiter limiter(false, rig.listener.get());
    limiter.setSampleRate(44100.0);
    const TSELimiter& k = *limiter.kernel();
    // 5 ms are 220.5 frames, rounded up to 221, whereas 88.2 above went down to 88.
    EXPECT_EQ(k.holdLength(), 221);
    EXPECT_NEAR(k.releaseCoefficient(), 1.0 - std::pow(10.0, -1.0 / (44.1 * 20.01)), 1e-15);
    EXPECT_NEAR(k.attackCoefficient(), 1.0 - std::pow(10.0, -1.0 / (44.1 * 1.01)), 1e-15);
    EXPECT_DOUBLE_EQ(k.thresholdDb(), -1.0);
}

TEST_F(LimiterTest, ConstantChangesWaitForTheNextSampleRate)
{
    MixerRig rig;
    Limiter limiter(true, rig.listener.get());
    limiter.setSampleRate(44100.0);
    setPropertyFromText(rig.map.get(), "/Constants/LimiterThresholdLevel", "-6.0");
    EXPECT_DOUBLE_EQ(limiter.kernel()->thresholdDb(), double(-0.3f));
    limiter.setSampleRate(44100.0);
    EXPECT_DOUBLE_EQ(limiter.kernel()->thresholdDb(), double(-0.3f)) << "the same rate changes nothing";
    // Only a rate that differs from the current one makes the limiter take up the changed
    // constant.
    limiter.setSampleRate(48000.0);
    EXPECT_DOUBLE_EQ(limiter.kernel()->thresholdDb(), -6.0);
}

TEST_F(LimiterTest, IndicatorHearsOneTrueAndOneFalsePerBurst)
{
    MixerRig rig;
    Limiter master(true, rig.listener.get());
    Limiter cue(false, rig.listener.get());
    for (Limiter* l : {&master, &cue})
        l->setSampleRate(44100.0);
    for (int burst = 0; burst < 2; ++burst) {
        for (Limiter* l : {&master, &cue}) {
            loud(*l, 441);
            l->idle();
            // The burst goes on, so the next idle() must not report a second true.
            loud(*l, 441);
            l->idle();
            // 4410 frames are 100 ms, well past the 2 ms of hold and 10 ms of release.
            quiet(*l, 4410);
            l->idle();
            l->idle();
        }
    }
    EXPECT_EQ(rig.events.masterLimiter, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(rig.events.cueLimiter, (std::vector<bool>{true, false, true, false}));
}
