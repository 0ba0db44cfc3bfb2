// Every effect that reads its own delay line or history ring, its knob
// turned to 0 and to its end stop (and its button both ways where the button
// moves the read), at the common card rates, over a full-scale tone: the
// output never rises above the most the effect's own design can make of that
// tone. A read position that lands on the ring's end and is interpolated with
// a fraction of the ring's length instead of 0 gives bursts far above it.

#include "tests/support/AudioGuardedTest.h"
#include "MasterLeavesRig.h"
#include "effects/BeatReverse.h"
#include "effects/Brake.h"
#include "effects/Flanger.h"
#include "effects/Repeat.h"
#include "effects/Resonator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace delay_line_level {

constexpr double Amplitude = 1.0;
constexpr double Tone = 997.0;
constexpr double Bpm = 120.0;
constexpr int Block = 256;
// Long enough for the flanger's glide to settle on its delay and for the
// read to come round its 100 ms ring many times after that, and for the
// beat reverser to arm (up to three beats) and play a few backward runs.
constexpr double Seconds = 3.0;
// The knob starts at its other end and is turned where the case wants it
// this far in, as a DJ turns it: a delay that glides to its place from
// above settles on it otherwise than one that glides from below.
constexpr double TurnAt = 0.1;

struct Case
{
    const char* effect;
    int type;
    const char* knob;
    // The button's name, or nullptr where it does not move the read.
    const char* button;
    // The button pressed this far into the render (0: before it starts).
    double pressAt;
    // Set before the knob, or nothing.
    std::function<void(Effect&)> setUp;
    // The largest output the effect can make of a tone of peak a, mixed
    // fully wet, with its own gain g.
    std::function<double(Effect&, double a, double g)> bound;
    // For effects that read their ring only in some states: true once the
    // render, with the button pressed or not, has brought it to reading.
    std::function<bool(Effect&, bool pressed)> reading;
};

// The Reverb's worst case: eight damped combs (each at most 1 / (1 -
// feedback) over its input, 0.015 of both channels), four all-passes (each
// whose impulse response sums to 3 in magnitude), the two wet shares
// summing to 1 at any width.
double reverbBound(double knob, double a, double g)
{
    const double feedback = double(float(knob) * 0.28f + 0.7f);
    return g * 8.0 * (2.0 * 0.015 * a) / (1.0 - feedback) * 81.0;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        // The dry part (1 - feedback) and the delayed part (feedback) of
        // what the ring holds never sum above the input's peak; the output
        // is that times (1 + feedback).
        {"Flanger", 2, "Delay/Rate", "LFO", 0.0, {},
         [](Effect& fx, double a, double g) { return g * (1.0 + dynamic_cast<Flanger&>(fx).feedback()) * a; }, {}},
        // The echo's kernel clips its output at full scale.
        {"Delay", 3, "Feedback", nullptr, 0.0, {}, [](Effect&, double, double g) { return g; }, {}},
        // With the echo's mix at 1 only the clipped echo is heard.
        {"Phaser", 6, "Freq/Rate", "LFO", 0.0, [](Effect& fx) { fx.setExtraParameter(1.0); },
         [](Effect&, double, double g) { return g; }, {}},
        {"Reverb", 1, "Time", nullptr, 0.0, {},
         [](Effect& fx, double a, double g) { return reverbBound(fx.knobValue(), a, g); }, {}},
        // The ring's samples, read with a fraction between them, never
        // louder than what was written.
        {"Brake", 8, "Speed", "Brake!", 0.25, {}, [](Effect&, double a, double g) { return g * a; },
         [](Effect& fx, bool pressed) { return !pressed || dynamic_cast<Brake&>(fx).state() == 2; }},
        // The reversed run, less its own low-pass, at most twice the peak.
        {"Beat-Reverse", 10, "Align", "HPF", 0.0, {}, [](Effect&, double a, double g) { return 2.0 * g * a; },
         [](Effect& fx, bool) { return dynamic_cast<BeatReverse&>(fx).currentKernel()->armState() == 2; }},
        {"Repeat", 11, "Size", "Capture", 0.5, {}, [](Effect&, double a, double g) { return g * a; },
         [](Effect& fx, bool) { return dynamic_cast<Repeat&>(fx).state() == 3; }},
        {"Re-Order", 12, "Probability", "8th/16th", 0.0, {}, [](Effect&, double a, double g) { return g * a; }, {}},
        // The comb's ring holds at most the input over (1 - feedback).
        {"Resonator", 13, "Pitch", "S/L", 0.0, {},
         [](Effect& fx, double a, double g) {
             const ResonatorImp& k = *dynamic_cast<Resonator&>(fx).currentKernel();
             return g * std::max(a, k.outputGain() * a / (1.0 - k.feedbackTarget()));
         },
         {}},
        // The input plus the loop's clipper, at most 0.2.
        {"Feedback", 15, "Drive", nullptr, 0.0, {}, [](Effect&, double a, double g) { return g * (a + 0.2); }, {}},
    };
    return table;
}

struct Peak
{
    double value = 0.0;
    double seconds = 0.0;
};

// Renders the tone through the effect as the rack does: tempo and the deck's
// position pushed before every block; the knob turned and the button pressed
// with the blocks that hold their moments.
Peak render(Effect& fx, double rate, double knob, double pressAt, bool press)
{
    const long total = long(Seconds * rate);
    const long turnFrame = long(TurnAt * rate);
    const long pressFrame = long(pressAt * rate);
    std::vector<double> l(Block), r(Block);
    Peak peak;
    for (long done = 0; done < total; done += Block) {
        const int n = int(std::min<long>(Block, total - done));
        for (int i = 0; i < n; ++i) {
            const double phase = 2.0 * M_PI * Tone * double(done + i) / rate;
            l[size_t(i)] = Amplitude * std::sin(phase);
            r[size_t(i)] = Amplitude * std::cos(phase);
        }
        onAudioThread([&] {
            if (done <= turnFrame && turnFrame < done + Block)
                fx.setParameterValue(0, knob);
            if (press && done <= pressFrame && pressFrame < done + Block)
                fx.setParameterButton(0, true);
            fx.setTempo(Bpm);
            fx.setPosition(double(done) * Bpm / (60.0 * rate * 4.0));
            fx.process(l.data(), r.data(), n, false);
        });
        for (int i = 0; i < n; ++i) {
            const double m = std::max(std::fabs(l[size_t(i)]), std::fabs(r[size_t(i)]));
            if (!(m <= peak.value)) {
                peak.value = m;
                peak.seconds = double(done + i) / rate;
            }
        }
    }
    return peak;
}

}  // namespace delay_line_level

class DelayLineLevelTest : public AudioGuardedTest
{
};

TEST_F(DelayLineLevelTest, EveryKnobTurnedToZeroOrItsEndStopStaysWithinTheEffectsOwnLevelAtEveryRate)
{
    using namespace delay_line_level;
    // Bounds are exact sums of the designs; this leaves room only for the
    // rounding of kernels that keep their rings in single precision.
    constexpr double Rounding = 1e-4;
    MasterLeaves m;
    for (const Case& c : cases()) {
        for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
            for (double knob : {0.0, 1.0}) {
                for (bool button : {false, true}) {
                    if (button && !c.button)
                        continue;
                    vyr::ref_ptr<Effect> fx = createEffect(c.type, m.context(rate));
                    ASSERT_TRUE(fx) << c.effect;
                    fx->idle();
                    onAudioThread([&] {
                        fx->setTempo(Bpm);
                        if (c.setUp)
                            c.setUp(*fx);
                        fx->setParameterValue(0, 1.0 - knob);
                        if (button && c.pressAt == 0.0)
                            fx->setParameterButton(0, true);
                        fx->setMix(1.0);
                        fx->setEnabled(true);
                    });
                    const Peak peak = render(*fx, rate, knob, c.pressAt, button && c.pressAt > 0.0);
                    const double bound = std::max(Amplitude, c.bound(*fx, Amplitude, fx->gain()));
                    std::string what = std::string(c.effect) + " at " + std::to_string(int(rate)) + " Hz, " +
                                       c.knob + " " + (knob == 0.0 ? "turned to 0" : "turned to its end stop");
                    if (c.button)
                        what += std::string(", ") + c.button + (button ? " on" : " off");
                    if (c.reading) {
                        EXPECT_TRUE(c.reading(*fx, button))
                            << what << ": the render never brought it to reading its ring";
                    }
                    EXPECT_LE(peak.value, bound * (1.0 + Rounding))
                        << what << ": peak " << peak.value << " at " << peak.seconds << " s, its own level at most "
                        << bound;
                }
            }
        }
    }
}
