// The effect kernels at the moments where their state starts over: a fresh
// echo ring or comb taking in a signal already under way, a filter jumping to
// coefficients far from the ones its histories were built with, the
// sample-and-hold entered from drive mode and left for it again. None of
// them may step.

#include "tests/support/SignalSteps.h"
#include "tests/support/AudioGuardedTest.h"
#include "effects/Resonator.h"
#include "effects/TSEDelay.h"
#include "effects/TSEDistortion.h"
#include "effects/TSEDualFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace effect_onset_test {

constexpr double Rate = 44100.0;
constexpr double Pi = 3.14159265358979323846;

// Cosines, so the signal is far from 0 where a kernel starts taking it in.
double music(long n)
{
    const double t = double(n) / Rate;
    return 0.3 * std::cos(2 * Pi * 110.0 * t) + 0.2 * std::cos(2 * Pi * 440.0 * t) +
           0.1 * std::cos(2 * Pi * 1318.5 * t);
}

std::vector<double> musicBlock(long from, int count)
{
    std::vector<double> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        v[std::size_t(i)] = music(from + i);
    return v;
}

struct Case
{
    const char* what;
    // Renders one second; the onset lies in [onsetFrom, onsetTo).
    std::function<std::vector<double>()> render;
    long onsetFrom, onsetTo;
};

}  // namespace effect_onset_test

class EffectOnsetTest : public AudioGuardedTest
{
};

TEST_F(EffectOnsetTest, FreshStateAndJumpsStartWithoutAStep)
{
    using namespace effect_onset_test;
    const long second = long(Rate);
    const Case cases[] = {
        {"delay: the first echo of a fresh ring", [] {
             TSEDelay d(Rate);
             d.setFeedback(0.5);
             d.setDelayTime(false, 100.0, 0.0);
             std::vector<double> in = musicBlock(0, int(Rate)), out(in.size());
             onAudioThread([&] { d.process(in.data(), out.data(), int(in.size())); });
             return out;
         },
         4400, 4400 + 512},
        {"resonator: the first pass round a fresh comb", [] {
             ResonatorImp r(Rate, nullptr, true);
             r.setParameters(false, 0.5);  // 424 samples
             std::vector<double> in = musicBlock(0, int(Rate)), out(in.size()), other(in.size());
             onAudioThread(
                 [&] { r.process(in.data(), in.data(), out.data(), other.data(), int(in.size()), 1.0); });
             return out;
         },
         400, 400 + 512},
        {"dual filter: band-pass released to the open filter", [] {
             TSEDualFilter f(Rate);
             f.setHighPassFrequency(266.0);
             f.setLowPassFrequency(833.0);
             f.updateCoefficients();
             f.setSnap(true);
             std::vector<double> out = musicBlock(0, int(Rate));
             onAudioThread([&] {
                 f.process(out.data(), out.data(), 22050);
                 f.setHighPassFrequency(20.0);
                 f.setLowPassFrequency(20000.0);
                 f.updateCoefficients();
                 f.process(out.data() + 22050, out.data() + 22050, int(out.size()) - 22050);
             });
             return out;
         },
         22050, 22050 + 512},
        {"distortion: drive mode resumed after the sample-and-hold", [] {
             TSEDistortion d(Rate, nullptr, true);
             d.setParameters(1.0, 1.0, 0.0, false);
             std::vector<double> in = musicBlock(0, int(Rate)), out(in.size());
             onAudioThread([&] {
                 d.process(in.data(), out.data(), 11025);
                 d.setParameters(1.0, 1.0, 0.0, true);
                 d.process(in.data() + 11025, out.data() + 11025, 11025);
                 d.setParameters(1.0, 1.0, 0.0, false);
                 d.process(in.data() + 22050, out.data() + 22050, int(in.size()) - 22050);
             });
             return out;
         },
         // From the second sample on: into the first one the held sound gives
         // way to the driven one, a step the rack fades.
         22051, 22050 + 512},
    };
    for (const Case& c : cases) {
        const std::vector<double> out = c.render();
        // The kernel's steady output, away from every onset.
        const double own = testsupport::largestStep(out, second * 7 / 10, second);
        const double onset = testsupport::largestStep(out, c.onsetFrom, c.onsetTo);
        std::printf("%s: largest jump at the onset %.4f, steady %.4f\n", c.what, onset, own);
        EXPECT_LE(onset, 1.2 * own) << c.what;
    }
}

TEST_F(EffectOnsetTest, SampleRateModeStartsOnTheInput)
{
    using namespace effect_onset_test;
    TSEDistortion d(Rate, nullptr, true);
    d.setParameters(0.5, 0.5, 0.0, false);
    std::vector<double> in = musicBlock(0, 1024), out(in.size());
    onAudioThread([&] {
        d.process(in.data(), out.data(), 512);
        d.setParameters(0.5, 0.5, 0.0, true);
        d.process(in.data() + 512, out.data() + 512, 512);
    });
    // The hold starts on the sample it enters with: no drop towards 0.
    EXPECT_EQ(out[512], std::trunc(in[512] * 32768.0) / 32768.0);
}
