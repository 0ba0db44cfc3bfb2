// The delay, the phaser and the flanger: tap quantisation, tempo retuning,
// length limits, feedback, triplet snapping and the output clip; the
// phaser's texts, sweep rates, resonance and its tempo-tuned echo stage; the
// flanger's delay law, glide and mixing laws; and every effect of this set,
// built by the factory, on silence and full-scale noise without allocating
// or blocking on the audio thread while parameters and master values move.

#include "tests/support/AudioGuardedTest.h"
#include "MasterLeavesRig.h"
#include "effects/DualMonoDelay.h"
#include "effects/Flanger.h"
#include "effects/PhaserDelay.h"
#include "effects/TSEDelay.h"
#include "effects/TSEFlanger.h"
#include "effects/TSEPhaser.h"
#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using vyr::platform::AudioThreadGuard;

namespace {

// The triplet flag goes into the context before the factory call, so the effect is born in that
// mode. The factory has to return a DualMonoDelay for type 3, since the cast result is
// dereferenced at once. The mix ramp is finished on silence before a tempo is set, so a test
// starts fully wet with nothing in the way of its own signal.
vyr::ref_ptr<DualMonoDelay> makeDelay(MasterLeaves& m, bool triplets = false, double rate = 44100.0)
{
    EffectContext c = m.context(rate);
    c.tripletMode = triplets;
    vyr::ref_ptr<Effect> fx = createEffect(3, c);
    vyr::ref_ptr<DualMonoDelay> d(dynamic_cast<DualMonoDelay*>(fx.get()));
    switchOnWet(*d);
    return d;
}

// One block so that the retune runs.
void block(Effect& fx, int n = 64)
{
    // Braces, because Stereo s(size_t(n)) would be read as the declaration of a function.
    Stereo s{size_t(n)};
    run(fx, s);
}

}  // namespace

class DelayTest : public AudioGuardedTest
{
};
class EffectSetTest : public AudioGuardedTest
{
};
class FlangerTest : public AudioGuardedTest
{
};
class PhaserTest : public AudioGuardedTest
{
};

// At 120 BPM a beat is 500 ms, so a tap of 300 ms is 0.6 beats. The test expects the length to
// land on 0.5 beats, 250 ms, and the audio to be delayed by the length reported.
TEST_F(DelayTest, TapIsQuantisedToTheGridAndEchoesAtThatLength)
{
    MasterLeaves m;
    m.setConstant("/Constants/DelayQuantizeValue", "16");
    vyr::ref_ptr<DualMonoDelay> d = makeDelay(m);
    d->setTempo(120.0);
    d->setExtraParameter(300.0);
    // Past the fresh ring's fade-in, so the impulse below is recorded whole.
    block(*d, 512);
    EXPECT_DOUBLE_EQ(d->delayBeats(), 0.5);
    EXPECT_DOUBLE_EQ(d->left()->targetDelayMs(), 250.0);
    // Once the tap is taken the extra parameter no longer reads 300; the quantised length is found
    // in delayBeats() instead.
    EXPECT_EQ(d->extraParameter(), -1.0);
    // The listener is checked after idle(), by when it must have heard of the new length exactly
    // once, in beats rather than milliseconds.
    d->idle();
    ASSERT_EQ(m.listener->delays.size(), 1u);
    EXPECT_EQ(m.listener->delays[0], 0.5);

    // Impulse response: the echo arrives 250 ms later (the read trails the
    // last write by one sample).
    Stereo s(44100);
    // 250 ms at 44100 Hz is 11025 samples, so the echo of sample 100 is due near sample 11125,
    // well inside the one-second buffer.
    s.left[100] = s.right[100] = 0.5;
    run(*d, s);
    // The strict comparison below keeps the earliest of equal peaks. Were the dry impulse still in
    // the output at 0.5, it would win over the echo and the distance would come out as 0, so this
    // also checks that the wet signal replaces the dry one.
    size_t peak = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s.left[i]) > std::fabs(s.left[peak]))
            peak = i;
    EXPECT_NEAR(double(peak - 100), 11025.0, 1.0);
    // The first echo comes back at the level of the input; feedback has no part in it yet.
    EXPECT_NEAR(s.left[peak], 0.5, 1e-9);
}

TEST_F(DelayTest, TempoChangesOfOneBpmOrLessDoNotRetune)
{
    MasterLeaves m;
    vyr::ref_ptr<DualMonoDelay> d = makeDelay(m);
    d->setTempo(120.0);
    block(*d);
    EXPECT_DOUBLE_EQ(d->left()->targetDelayMs(), 250.0);  // default: half a beat
    // The tempos are measured against the one last applied, 120, and not against the one last
    // pushed: 119 follows 121, two BPM apart, and still must not retune. A difference of exactly 1
    // counts as too small.
    for (double t : {121.0, 119.0, 120.5}) {
        d->setTempo(t);
        block(*d);
        EXPECT_DOUBLE_EQ(d->left()->targetDelayMs(), 250.0) << t;
    }
    // 1.5 BPM away from the applied 120 is enough. Half a beat then lasts 0.5 / 121.5 * 60000,
    // about 246.9 ms, and 121.5 becomes the tempo that later changes are compared with.
    d->setTempo(121.5);
    block(*d);
    EXPECT_DOUBLE_EQ(d->left()->targetDelayMs(), 0.5 / 121.5 * 60000.0);
    EXPECT_EQ(d->appliedTempo(), 121.5);
}

TEST_F(DelayTest, LengthsFeedbackAndTexts)
{
    MasterLeaves m;
    // Negative values are lengths in beats with the sign turned: -0.25 at 120 BPM is 125 ms and -1
    // is 500 ms. -8 would be 4000 ms and is held at 2730. Zero gives one beat, not the half beat
    // an untouched delay starts with.
    const struct
    {
        double extra;
        double ms;
    } lengths[] = {{0.0, 500.0}, {-8.0, 2730.0}, {-1.0, 500.0}, {-0.25, 125.0}};
    for (const auto& c : lengths) {
        // A new delay for each length, so no case inherits the length or the ring contents of the
        // one before.
        vyr::ref_ptr<DualMonoDelay> d = makeDelay(m);
        d->setTempo(120.0);
        d->setExtraParameter(c.extra);
        block(*d);
        EXPECT_DOUBLE_EQ(d->left()->targetDelayMs(), c.ms) << c.extra;
    }
    vyr::ref_ptr<DualMonoDelay> d = makeDelay(m);
    d->setTempo(120.0);
    // The knob is scaled by 4/3 to feedback: 0.75 gives exactly 1.0, shown as 100%, and the full
    // knob gives 1.333, shown as 133%. The upper quarter of the knob is thus above unity feedback.
    d->setParameterValue(0, 0.75);
    block(*d);
    EXPECT_EQ(d->left()->targetFeedback(), 1.0);
    d->idle();
    EXPECT_EQ(m.listener->last("knobValue"), "100%");
    d->setParameterValue(0, 1.0);
    d->idle();
    EXPECT_EQ(m.listener->last("knobValue"), "133%");
    EXPECT_EQ(m.listener->last("knobLabel"), "FBK");
    EXPECT_EQ(m.listener->last("buttonLabel"), "Tap");
    EXPECT_EQ(m.listener->last("buttonToolTip"), "Tap Tempo");
}

TEST_F(DelayTest, TripletOffSnapsTripletLengthsToQuarterBeats)
{
    MasterLeaves m;
    // At 120 BPM 167 ms is 0.334 beats and snaps to 1/3; with triplets off the nearest quarter
    // beat is 0.25, or 125 ms. 333 ms is 0.666 beats, snaps to 2/3 and then goes up to 0.75, or
    // 375 ms.
    const struct
    {
        double tapMs;
        double tripletBeats;
        double straightMs;
    } cases[] = {{167.0, 1.0 / 3.0, 125.0}, {333.0, 2.0 / 3.0, 375.0}};
    for (const auto& c : cases) {
        vyr::ref_ptr<DualMonoDelay> d = makeDelay(m, true);
        d->setTempo(120.0);
        d->setExtraParameter(c.tapMs);
        block(*d);
        EXPECT_NEAR(d->delayBeats(), c.tripletBeats, 1e-12);
        EXPECT_NEAR(d->left()->targetDelayMs(), c.tripletBeats * 500.0, 1e-9);
        // The length is already set when the mode changes, so this covers the snapping of a length
        // in use and not that of a new tap. The block gives the delay its chance to retune.
        d->setTripletMode(false);
        block(*d);
        EXPECT_DOUBLE_EQ(d->left()->targetDelayMs(), c.straightMs);
    }
}

TEST_F(DelayTest, TransparentUntilATempoArrives)
{
    MasterLeaves m;
    vyr::ref_ptr<DualMonoDelay> d = makeDelay(m);
    Stereo s = noise(512);
    // run() works in place, so the input is copied first. The comparison is exact: with no tempo
    // set, even a rounding error from mixing would fail, although the effect is on and fully wet.
    const Stereo in = s;
    run(*d, s);
    EXPECT_EQ(s.left, in.left);
}

TEST_F(DelayTest, KernelClipsBothWaysAtFullScale)
{
    // The kernel is used without the effect around it, so neither mix nor gain can hide where the
    // clip happens.
    TSEDelay k(44100.0);
    k.setDelayTime(false, 1.0, 0.0);
    std::vector<double> in(2000, 0.0), out(2000);
    onAudioThread([&] { k.process(in.data(), out.data(), 1000); });  // the new time settles on silence
    // One impulse of each sign in the same run, a thousand samples apart so that their echoes do
    // not overlap. Both exceed full scale by half and must come out at exactly 1.0 and -1.0.
    in[0] = 1.5;
    in[1000] = -1.5;
    onAudioThread([&] { k.process(in.data(), out.data(), int(in.size())); });
    double high = 0.0, low = 0.0;
    for (double v : out) {
        high = std::max(high, v);
        low = std::min(low, v);
    }
    EXPECT_EQ(high, 1.0);
    EXPECT_EQ(low, -1.0);
}

// ---- Phaser

TEST_F(PhaserTest, TextsForManualFrequencyAndOscillatorRate)
{
    MasterLeaves m;
    vyr::ref_ptr<Effect> fx = createEffect(6, m.context());
    ASSERT_TRUE(dynamic_cast<PhaserDelay*>(fx.get()));
    EXPECT_EQ(m.listener->last("buttonLabel"), "LFO");
    EXPECT_EQ(m.listener->last("buttonToolTip"), "Enable LFO");
    EXPECT_EQ(m.listener->last("knobLabel"), "Freq");
    // The manual knob runs exponentially from 20 Hz over three decades: at 0.5 it is 20 *
    // sqrt(1000), about 632 Hz. With the oscillator on, the same knob is a rate, the inverse of
    // its period: 1 / 16.2 s reads 0.06 Hz and 1 / 0.2 s reads 5.00 Hz.
    const struct
    {
        bool lfo;
        double knob;
        const char* text;
    } cases[] = {{false, 0.0, "20 Hz"},  {false, 0.5, "632 Hz"}, {false, 1.0, "20000 Hz"},
                 {true, 0.0, "0.06 Hz"}, {true, 0.5, "0.24 Hz"}, {true, 1.0, "5.00 Hz"}};
    for (const auto& c : cases) {
        // The button decides what the knob means, so both are set before idle() and the label is
        // checked along with the value.
        fx->setParameterButton(0, c.lfo);
        fx->setParameterValue(0, c.knob);
        fx->idle();
        EXPECT_EQ(m.listener->last("knobValue"), c.text);
        EXPECT_EQ(m.listener->last("knobLabel"), c.lfo ? "LFO" : "Freq");
    }
}

TEST_F(PhaserTest, OscillatorSweepsOnceEveryPeriod)
{
    // The two ends of the rate knob: a period of 0.2 s is 8820 samples, one of 16.2 s is 714420.
    for (double knob : {1.0, 0.0}) {
        TSEPhaser p(44100.0);
        p.setParameters(knob, true, 100.0, 0.5, 0.0, knob * 0.1, 0.4);
        const double period = TSEPhaser::lfoPeriod(knob);
        EXPECT_NEAR(period, knob == 1.0 ? 0.2 : 16.2, 1e-12);
        // The triangle peaks half a period in and is back at its lowest after one.
        const size_t total = size_t(period * 44100.0 * 1.25);
        // The input stays silent, as the sweep is read from the kernel's target frequency and not
        // from its sound.
        std::vector<double> in(1024, 0.0), out(1024);
        size_t peakAt = 0, lowAt = 0;
        double peak = 0.0, lowest = 1e9;
        // One sample per call, so that the target frequency can be read after every single sample
        // and the turning points located to within two.
        for (size_t done = 0; done < total; done += 1) {
            onAudioThread([&] { p.process(in.data(), in.data(), out.data(), out.data(), 1); });
            if (p.targetFrequency() > peak) {
                peak = p.targetFrequency();
                peakAt = done;
            }
            // Half of the run is 0.625 periods, which lies past the peak at 0.5. Without this
            // condition the low point the sweep starts from would be taken for its return.
            if (done > total / 2 && p.targetFrequency() < lowest) {
                lowest = p.targetFrequency();
                lowAt = done;
            }
        }
        EXPECT_NEAR(double(peakAt), period * 44100.0 / 2.0, 2.0) << knob;
        EXPECT_NEAR(double(lowAt), period * 44100.0, 2.0) << knob;
        // The sweep tops out at the frequency the manual knob has at 0.9, about 10024 Hz, and not
        // at the 20000 Hz of the full knob.
        EXPECT_NEAR(peak, 20.0 * std::pow(1000.0, 0.9), 1.0);
    }
}

TEST_F(PhaserTest, FullResonanceGivesFeedbackBelowOne)
{
    MasterLeaves m;
    vyr::ref_ptr<Effect> fx = createEffect(6, m.context());
    PhaserDelay* p = dynamic_cast<PhaserDelay*>(fx.get());
    switchOnWet(*fx);
    // Moved after the effect was built and switched on, so the new resonance has to reach a kernel
    // that is already running.
    m.setPosition("PhaserResonance", 1.0f);
    Stereo s = noise(44100);
    run(*fx, s);
    // Full resonance stops at 0.99, short of the 1.0 at which the feedback loop would no longer
    // decay.
    EXPECT_EQ(p->phaser()->feedback(), 0.99);
    for (double v : s.left)
        ASSERT_TRUE(std::isfinite(v));
}

TEST_F(PhaserTest, HighResonanceStaysBoundedOnFullScaleNoise)
{
    // Two resonances, four knob positions and the oscillator off and on make 16 runs of two
    // seconds each, with a fresh kernel so that no run starts from another's state.
    for (double resonance : {0.9, 1.0})
        for (double knob : {0.0, 0.3, 0.6, 1.0})
            for (bool lfo : {false, true}) {
                TSEPhaser p(44100.0);
                p.setParameters(knob, lfo, 100.0, 0.5, resonance, knob * 0.1, 0.4);
                Stereo s = noise(44100 * 2);
                // The same buffers serve as input and output, so the kernel has to read each
                // sample before it overwrites it.
                onAudioThread([&] { p.process(s.left.data(), s.right.data(), s.left.data(), s.right.data(), int(s.size())); });
                double peak = 0.0;
                for (double v : s.left)
                    peak = std::max(peak, std::fabs(v));
                EXPECT_LT(peak, 2.5) << resonance << " " << knob << " " << lfo;
            }
}

TEST_F(PhaserTest, DepthSweepAndStereoDepthLeaveTheSoundAlone)
{
    // Each effect has its own state map; moving values in b leaves the reference in a untouched.
    MasterLeaves a, b;
    vyr::ref_ptr<Effect> plain = createEffect(6, a.context());
    vyr::ref_ptr<Effect> moved = createEffect(6, b.context());
    for (Effect* fx : {plain.get(), moved.get()}) {
        switchOnWet(*fx);
        fx->setParameterButton(0, true);
        fx->setParameterValue(0, 0.7);
    }
    // Both effects get the same noise in blocks of 500 frames. Equal block borders matter because
    // the results are compared bit for bit.
    Stereo x = noise(20000, 3), y = x;
    run(*plain, x, 500);
    for (size_t start = 0; start < y.size(); start += 500) {
        b.setPosition("PhaserDepth", float(start % 7) / 7.0f);
        b.setPosition("PhaserSweep", float(start % 5) / 5.0f);
        b.setPosition("PhaserStereoDepth", float(start % 3) / 3.0f);
        onAudioThread([&] { moved->process(y.left.data() + start, y.right.data() + start, 500, false); });
    }
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.right, y.right);
}

TEST_F(PhaserTest, TempoPushAloneDoesNotRetuneTheEchoStage)
{
    MasterLeaves m;
    vyr::ref_ptr<Effect> fx = createEffect(6, m.context());
    PhaserDelay* p = dynamic_cast<PhaserDelay*>(fx.get());
    switchOnWet(*fx);
    // The echo's amount is stored before a tempo is known; until then the echo stage stays out of
    // the mix.
    fx->setExtraParameter(0.5);
    EXPECT_EQ(p->delayMix(), 0.0);  // no tempo yet
    // A new tempo and even a processed block leave the echo at its initial 1000 ms. The knob
    // change below is what picks the tempo up.
    fx->setTempo(120.0);
    block(*fx);
    EXPECT_EQ(p->leftDelay()->targetDelayMs(), 1000.0);
    fx->setParameterValue(0, 0.3);
    // 31.25 ms is a sixteenth of the 500 ms beat. With the extra parameter at 0.5 the feedback
    // comes to 0.5 * 0.5 * 4/3 = 0.333, and the mix equals the extra parameter.
    EXPECT_DOUBLE_EQ(p->leftDelay()->targetDelayMs(), 31.25);
    EXPECT_DOUBLE_EQ(p->leftDelay()->targetFeedback(), 0.5 * 0.5 * 4.0 / 3.0);
    EXPECT_EQ(p->delayMix(), 0.5);
}

TEST_F(PhaserTest, GainStartsAtOnePointSixAndFollowsLaterConstantChanges)
{
    MasterLeaves m;
    // Set before the effect exists and expected to have no influence on it: the gain starts at 1.6
    // regardless, and only the change made afterwards arrives.
    m.setConstant("/Constants/AdditionalGainPhaser", "2.0");
    vyr::ref_ptr<Effect> fx = createEffect(6, m.context());
    EXPECT_EQ(fx->gain(), 1.6);
    m.setConstant("/Constants/AdditionalGainPhaser", "1.25");
    EXPECT_NEAR(fx->gain(), 1.25, 1e-6);

    // Built directly instead of by the factory, the plain Phaser starts with the same gain but
    // labels its button "Rate", where the factory's type 6 says "LFO".
    vyr::ref_ptr<Phaser> plain(new Phaser(0, 2, 44100.0, m.listener.get()));
    EXPECT_EQ(plain->gain(), 1.6);
    EXPECT_EQ(m.listener->last("buttonLabel"), "Rate");
}

namespace phaser_resonance {

constexpr int Block = 256;
constexpr double MusicSeconds = 1.5;
// The first second lets the resonance ring out and the last half second is measured.
constexpr double SilenceSeconds = 1.5;
// The longest a click is followed, in quarter seconds.
constexpr int ClickQuarters = 80;

struct Setting
{
    double knob;
    bool lfo;
};
// In the last entry the knob is the oscillator's rate and not a notch position, so its bound is
// taken from other knob values than this 0.5.
const Setting settings[] = {{0.0, false}, {0.5, false}, {1.0, false}, {0.5, true}};

// What a click on the left input makes of both outputs (the channels meet
// through their common part), summed over the outputs in magnitude from each
// moment on: tail[n] is the most the input older than n samples can still
// give an output sample, for a signal of peak 1, and tail[0] the most the
// kernel can raise a signal's peak. The click is followed a quarter second at
// a time until next to nothing is left, or until only its slowest part is
// left; what lies beyond is added as that part dies away, by the ratio of the
// last two quarters. Empty when the click does not die away.
std::vector<double> clickTail(double rate, double knob, double resonance)
{
    TSEPhaser p(rate);
    // The oscillator is off whatever the setting tested, since a click response describes the
    // kernel only while the notch stands still.
    p.setParameters(knob, false, 100.0, 0.5, resonance, knob * 0.1, 0.4);
    // The notch glides to its frequency first; the click is small enough
    // that the fed-back signal never meets its limit.
    constexpr double Click = 1e-6;
    const size_t quarter = size_t(rate / 4.0);
    std::vector<double> l(quarter, 0.0), r(quarter, 0.0);
    p.process(l.data(), r.data(), l.data(), r.data(), int(quarter));
    std::vector<double> magnitude;
    magnitude.reserve(quarter * ClickQuarters);
    std::vector<double> sums;
    for (int q = 0; q < ClickQuarters; ++q) {
        std::fill(l.begin(), l.end(), 0.0);
        std::fill(r.begin(), r.end(), 0.0);
        // One click on the left is enough if the channels are treated alike: what it sends to the
        // right output is then what a click on the right would send to the left. Summing both
        // outputs covers the worst case of both inputs at their peak.
        if (q == 0)
            l[0] = Click;
        p.process(l.data(), r.data(), l.data(), r.data(), int(quarter));
        double sum = 0.0;
        for (size_t i = 0; i < quarter; ++i) {
            // Dividing by the click's size scales the response to that of a click of 1.
            magnitude.push_back((std::fabs(l[i]) + std::fabs(r[i])) / Click);
            sum += magnitude.back();
        }
        sums.push_back(sum);
        if (q > 0 && sum <= 1e-9 * sums.front())
            break;
        // Once one slow part is all that is left, each quarter holds the
        // same share of the one before.
        if (q >= 4) {
            // The shares of the last two steps are compared. If the quarters go 8, 4, 2, both are
            // 0.5 and what follows can be predicted. Waiting for the fifth quarter keeps the fast
            // parts at the start from passing for a steady decay.
            const double now = sums[q] / sums[q - 1], before = sums[q - 1] / sums[q - 2];
            if (std::fabs(now - before) <= 0.001 * now)
                break;
        }
    }
    const size_t n = sums.size();
    // A ratio of 1 or more means the response is not shrinking, and then no finite bound exists.
    // The negated comparison also catches a NaN, which compares false with everything.
    const double ratio = n > 1 ? sums[n - 1] / sums[n - 2] : 0.0;
    if (!(ratio < 1.0))
        return {};
    // One entry more than there are samples; the last holds what lies beyond them, the geometric
    // series s * r / (1 - r). With a last quarter of 0.02 and a ratio of 0.5 that is 0.01 + 0.005
    // + ... = 0.02.
    std::vector<double> tail(magnitude.size() + 1, 0.0);
    tail.back() = n > 1 ? sums[n - 1] * ratio / (1.0 - ratio) : 0.0;
    // Summed from the back. Magnitudes 3 and 1 with a rest of 0.5 give the tail 4.5, 1.5, 0.5, so
    // the values never rise with the index. The decrement inside the condition lets the unsigned
    // index stop at 0.
    for (size_t i = magnitude.size(); i-- > 0;)
        tail[i] = tail[i + 1] + magnitude[i];
    return tail;
}

}  // namespace phaser_resonance

TEST_F(PhaserTest, EveryResonanceLeavesNoDCAndStaysWithinItsOwnLevelAtEveryRate)
{
    namespace pr = phaser_resonance;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        const size_t musicEnd = size_t(pr::MusicSeconds * rate);
        Stereo in = music(rate, musicEnd);
        // The peak is taken from the music alone; the bounds below scale with it, because the tail
        // was computed for a signal of peak 1.
        const double a = peakOf(in);
        in.left.resize(musicEnd + size_t(pr::SilenceSeconds * rate), 0.0);
        in.right.resize(in.left.size(), 0.0);
        for (double resonance : {0.0, 0.5, 0.8, 0.85, 1.0}) {
            for (const pr::Setting& s : pr::settings) {
                // The oscillator sweeps between the notches of knobs 0.3 and
                // 0.9, slowly enough for the settings it passes to bound it.
                std::vector<double> tail = pr::clickTail(rate, s.lfo ? 0.3 : s.knob, resonance);
                for (double knob : {0.6, 0.9}) {
                    // A manual setting has the one tail computed above and leaves at once. For the
                    // oscillator the loop merges the tails of 0.6 and 0.9 into that of 0.3,
                    // keeping the larger value at each age.
                    if (!s.lfo || tail.empty())
                        break;
                    const std::vector<double> t = pr::clickTail(rate, knob, resonance);
                    if (t.empty()) {
                        // One notch position that does not die away spoils the bound for the whole
                        // sweep, so the merged tail is emptied too and the check below fails.
                        tail.clear();
                        break;
                    }
                    // Each tail is at most its last value beyond its end.
                    tail.resize(std::max(tail.size(), t.size()), tail.back());
                    for (size_t i = 0; i < tail.size(); ++i)
                        tail[i] = std::max(tail[i], t[std::min(i, t.size() - 1)]);
                }
                const std::string what = "resonance " + std::to_string(resonance) + ", " +
                                         (s.lfo ? "LFO" : "knob " + std::to_string(s.knob)) + " at " +
                                         std::to_string(int(rate)) + " Hz";
                EXPECT_FALSE(tail.empty()) << what << ": a click never dies away";

                MasterLeaves m;
                // Set before the factory call, so the effect has this resonance from its first
                // sample on, the silent switch-on block included.
                m.setPosition("PhaserResonance", float(resonance));
                vyr::ref_ptr<Effect> fx = createEffect(6, m.context(rate));
                switchOnWet(*fx);
                Stereo out = in;
                onAudioThread([&] {
                    fx->setParameterButton(0, s.lfo);
                    fx->setParameterValue(0, s.knob);
                    for (size_t start = 0; start < out.size(); start += pr::Block) {
                        const int n = int(std::min<size_t>(pr::Block, out.size() - start));
                        fx->process(out.left.data() + start, out.right.data() + start, n, false);
                    }
                });
                // The tail describes the kernel alone; the effect's gain comes on top and is
                // multiplied into both bounds.
                const double g = fx->gain();
                const double peak = peakOf(out);
                // The last half second of the silence: what the music left.
                const size_t late = out.size() - size_t(0.5 * rate);
                const double left = peakOf(out, late);
                // The mean is for the printed line and the failure text; the check itself uses the
                // peak, which is never below the mean's magnitude.
                double mean = 0.0;
                for (size_t i = late; i < out.size(); ++i)
                    mean += out.left[i] / double(out.size() - late);
                // With an empty tail there is no bound to compute; 0 makes the comparisons below
                // fail as well instead of letting the case slip through.
                const double level = tail.empty() ? 0.0 : g * tail[0] * a;
                // With what the kernel adds to its output against denormal
                // numbers, which its loops raise to far below 1e-20.
                const double owed =
                    tail.empty() ? 0.0 : g * tail[std::min(late - musicEnd, tail.size() - 1)] * a + 1e-20;
                std::printf("%s: peak %.4f (its own level %.4f); %.1f s after the music %.6f, mean %.6f (its own "
                            "at most %.6f)\n",
                            what.c_str(), peak, level, pr::SilenceSeconds - 0.5, left, mean, owed);
                EXPECT_LE(peak, level) << what;
                EXPECT_LE(left, owed) << what << ": the music leaves a DC offset of " << mean;
            }
        }
    }
}

namespace phaser_dc {

constexpr int Block = 256;
constexpr double MusicSeconds = 1.5;
constexpr double SilenceSeconds = 2.0;

struct Case
{
    double knob;
    bool lfo;
    double extra;      // the echo stage's mix and feedback
    // With feedback 2/3 the repeats add up to 1 / (1 - 2/3) = 3, and the gain of 1.6 once more
    // makes 4.8. The echo case may therefore differ by 0.0192 instead of 0.004.
    double tolerance;  // of the mean, against the mean without resonance
};
// The notch reshapes the music's slow content, which moves its mean over the
// second compared by a few thousandths; the echo at full mix (feedback 2/3,
// the output gain once more) takes what reaches it 4.8 times. A DC the
// resonance adds is ten times that and more.
const Case cases[] = {
    {0.0, false, 0.0, 0.004}, {0.5, false, 0.0, 0.004}, {0.5, true, 0.0, 0.004}, {0.0, false, 1.0, 0.004 * 4.8}};

struct Means
{
    double playing;  // over the music after its first half second
    double stopped;  // 1.5 to 2 s after the music
};

// Plays the music and then silence through a new phaser with the given resonance and returns the
// mean of both channels for two stretches. Nothing is kept between calls, so two results differ
// only by their arguments.
Means render(double rate, double resonance, const Case& c)
{
    const size_t musicEnd = size_t(MusicSeconds * rate);
    Stereo out = music(rate, musicEnd);
    out.left.resize(musicEnd + size_t(SilenceSeconds * rate), 0.0);
    out.right.resize(out.left.size(), 0.0);
    MasterLeaves m;
    m.setPosition("PhaserResonance", float(resonance));
    vyr::ref_ptr<Effect> fx = createEffect(6, m.context(rate));
    switchOnWet(*fx);
    onAudioThread([&] {
        // The echo stage follows the tempo from the next parameter change.
        fx->setTempo(120.0);
        fx->setExtraParameter(c.extra);
        fx->setParameterButton(0, c.lfo);
        fx->setParameterValue(0, c.knob);
        for (size_t start = 0; start < out.size(); start += Block) {
            const int n = int(std::min<size_t>(Block, out.size() - start));
            fx->process(out.left.data() + start, out.right.data() + start, n, false);
        }
    });
    Means r{0.0, 0.0};
    // Leaves out the start, where the filters are still settling. The remaining second holds
    // exactly two beats of the music, so the kick enters the mean in whole periods.
    const size_t from = size_t(0.5 * rate);
    for (size_t i = from; i < musicEnd; ++i)
        r.playing += 0.5 * (out.left[i] + out.right[i]) / double(musicEnd - from);
    // The second stretch is the last half second of the two seconds of silence.
    const size_t late = musicEnd + size_t(1.5 * rate);
    for (size_t i = late; i < out.size(); ++i)
        r.stopped += 0.5 * (out.left[i] + out.right[i]) / double(out.size() - late);
    return r;
}

}  // namespace phaser_dc

TEST_F(PhaserTest, NoResonanceAddsADCOffsetWhilePlayingOrAfterTheMusicStopsAtEveryRate)
{
    namespace pd = phaser_dc;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        for (const pd::Case& c : pd::cases) {
            // Without resonance the phaser passes the music's own slow
            // content as it is: what it gives at DC is the reference.
            const pd::Means dry = pd::render(rate, 0.0, c);
            for (double resonance : {0.5, 0.8, 1.0}) {
                const pd::Means r = pd::render(rate, resonance, c);
                const std::string what = "resonance " + std::to_string(resonance) + ", " +
                                         (c.lfo ? "LFO" : "knob " + std::to_string(c.knob)) + ", echo " +
                                         std::to_string(c.extra) + " at " + std::to_string(int(rate)) + " Hz";
                std::printf("%s: mean while playing %+.5f (without resonance %+.5f), 1.5 to 2 s after the music "
                            "%+.6f\n",
                            what.c_str(), r.playing, dry.playing, r.stopped);
                EXPECT_NEAR(r.playing, dry.playing, c.tolerance) << what << ": a DC offset while playing";
                // After the music the reference is zero and not the dry mean, because the input
                // has been silent for 1.5 s by then.
                EXPECT_LE(std::fabs(r.stopped), c.tolerance) << what << ": an offset left after the music";
            }
        }
    }
}

// ---- Flanger

TEST_F(FlangerTest, ManualDelayAndOscillatorTexts)
{
    MasterLeaves m;
    vyr::ref_ptr<Effect> fx = createEffect(2, m.context());
    Flanger* f = dynamic_cast<Flanger*>(fx.get());
    ASSERT_TRUE(f);
    EXPECT_EQ(m.listener->last("knobLabel"), "Delay");
    // The knob runs exponentially from 60 to 8000 Hz. Its middle is sqrt(60 * 8000) = 692.8, shown
    // as 692, so the text drops the fraction instead of rounding it.
    const struct
    {
        bool lfo;
        double knob;
        const char* text;
    } cases[] = {{false, 0.0, "60 Hz"},  {false, 0.5, "692 Hz"}, {false, 1.0, "8000 Hz"},
                 {true, 0.0, "0.06 Hz"}, {true, 1.0, "5.00 Hz"}};
    for (const auto& c : cases) {
        fx->setParameterButton(0, c.lfo);
        fx->setParameterValue(0, c.knob);
        fx->idle();
        EXPECT_EQ(m.listener->last("knobValue"), c.text);
        EXPECT_EQ(m.listener->last("knobLabel"), c.lfo ? "Rate" : "Delay");
    }
    // Back to manual after the oscillator cases. The delay is the inverse of the frequency shown:
    // 1 / 8000 Hz is 0.000125 s.
    fx->setParameterButton(0, false);
    fx->setParameterValue(0, 1.0);
    EXPECT_NEAR(f->currentKernel()->manualDelay(), 0.000125, 1e-12);
}

TEST_F(FlangerTest, DelayStepIsEightySixPercentDoneAfterAThousandSamples)
{
    TSEFlanger k(44100.0);
    k.setParameters(false, 0.0, 0.5);
    // The long silent run lets the delay settle at the knob's lower end, so the step below starts
    // from rest.
    std::vector<double> in(20000, 0.0), out(20000);
    onAudioThread([&] { k.process(in.data(), in.data(), out.data(), out.data(), 20000, false); });
    const double from = k.currentDelay();
    k.setParameters(false, 1.0, 0.5);
    onAudioThread([&] { k.process(in.data(), in.data(), out.data(), out.data(), 1000, false); });
    // The part of the way covered, from 0 to 1. Both differences are positive, as a higher knob
    // means a shorter delay. The expected 0.865 is 1 - exp(-2), the progress of an exponential
    // glide after two time constants, which makes one constant 500 samples.
    const double done = (from - k.currentDelay()) / (from - k.targetDelay());
    EXPECT_NEAR(done, 0.865, 0.005);
}

TEST_F(FlangerTest, NoFeedbackPassesTheInputInInsertModeAndNothingInSendMode)
{
    for (bool send : {false, true}) {
        TSEFlanger k(48000.0);
        // The last argument is the feedback. At zero the flanged part must vanish completely even
        // with the oscillator running, so the samples are compared exactly: the input itself as an
        // insert, silence as a send.
        k.setParameters(true, 0.6, 0.0);
        Stereo s = noise(4800);
        Stereo out(s.size());
        onAudioThread([&] { k.process(s.left.data(), s.right.data(), out.left.data(), out.right.data(), int(s.size()), send); });
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(out.left[i], send ? 0.0 : s.left[i]) << i;
            ASSERT_EQ(out.right[i], send ? 0.0 : s.right[i]) << i;
        }
    }
}

TEST_F(FlangerTest, FeedbackIsTheHighLimitWhateverTheExtraParameter)
{
    MasterLeaves m;
    vyr::ref_ptr<Effect> fx = createEffect(2, m.context());
    Flanger* f = dynamic_cast<Flanger*>(fx.get());
    EXPECT_EQ(fx->gain(), 1.2);
    // 0.9 is where the rig puts the high limit. The tolerance is there because positions are
    // floats, and 0.9f is not the double 0.9.
    EXPECT_NEAR(f->feedback(), 0.9, 1e-6);
    fx->setExtraParameter(0.0);
    m.setPosition("FlangerLowFeedbackLimit", 0.5f);
    EXPECT_NEAR(f->feedback(), 0.9, 1e-6);
    // The feedback follows the high limit at once, with no block processed in between.
    m.setPosition("FlangerHighFeedbackLimit", 0.6f);
    EXPECT_NEAR(f->feedback(), 0.6, 1e-6);
}

// ---- All five

class EveryEffectTest : public ::testing::TestWithParam<std::tuple<int, double>>
{
};

TEST_P(EveryEffectTest, FiniteOnSilenceAndNoiseWithoutAllocatingOrBlocking)
{
    const int type = std::get<0>(GetParam());
    const double rate = std::get<1>(GetParam());
    MasterLeaves m;
    vyr::ref_ptr<Effect> fx = createEffect(type, m.context(rate));
    ASSERT_TRUE(fx);
    // Whatever construction left for idle() is dealt with first, and then the counters are
    // cleared, so that building the effect is not charged to the audio thread.
    fx->idle();
    AudioThreadGuard::reset();
    const char* leaves[] = {"PhaserResonance", "PhaserDepth", "FlangerHighFeedbackLimit", "DualFilterBandWidthRatio",
                            "DualFilterResonanceRatio"};
    Stereo silence(256);
    // Long enough for each block to have its own stretch. Processing is in place, so a shared
    // noise block would carry the effect's output into the next round.
    Stereo loud = noise(256 * 400, unsigned(type));
    for (int b = 0; b < 400; ++b) {
        // Master values move between blocks, on this (control) side.
        m.setPosition(leaves[b % 5], float((b * 37) % 101) / 100.0f);
        {
            // From here to the end of the braces the thread counts as the audio thread: the
            // parameter setters must not allocate or wait either, not just process().
            AudioThreadGuard::Scope audio;
            if (b == 0) {
                fx->setMix(1.0);
                fx->setEnabled(true);
                fx->setTempo(120.0);
            }
            // The steps have different periods, so the combinations keep changing: the knob visits
            // 0 to 1 in twentieths, the button flips every 50 blocks, send mode every 100, and the
            // tempo wanders between 118 and 124.
            fx->setParameterValue(0, double((b * 13) % 21) / 20.0);
            fx->setParameterButton(0, (b / 50) % 2 == 1);
            // Most blocks pass a value from 0 to 1; every 40th passes one of 180 or more, which
            // the delay takes for a tap in milliseconds.
            fx->setExtraParameter(b % 40 == 0 ? 180.0 + b : double(b % 11) / 10.0);
            fx->setSendMode((b / 100) % 2 == 1);
            fx->setTempo(118.0 + (b % 7));
            // Every third block is silent. That buffer is reused and written to in place, so it is
            // zeroed again after the check.
            Stereo& s = b % 3 == 0 ? silence : loud;
            double* l = b % 3 == 0 ? s.left.data() : s.left.data() + 256 * b;
            double* r = b % 3 == 0 ? s.right.data() : s.right.data() + 256 * b;
            onAudioThread([&] { fx->process(l, r, 256, b % 2 == 0); });
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << "block " << b << " sample " << i;
            if (b % 3 == 0)
                std::fill(silence.left.begin(), silence.left.end(), 0.0), std::fill(silence.right.begin(), silence.right.end(), 0.0);
        }
        // Outside the guarded scope, as idle() belongs to the control side and may allocate.
        if (b % 10 == 0)
            fx->idle();
    }
    // Where the guard cannot count, the test still checks that the output is finite.
    if (AudioThreadGuard::available()) {
        EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
        EXPECT_EQ(AudioThreadGuard::counts().blockingWaits, 0u);
    }
}

// Five effect types at two rates make ten runs.
INSTANTIATE_TEST_SUITE_P(Types, EveryEffectTest,
                         ::testing::Combine(::testing::Values(2, 3, 4, 5, 6), ::testing::Values(44100.0, 48000.0)));

TEST_F(EffectSetTest, MasterValuesChangeConcurrentlyWithBlocks)
{
    MasterLeaves m;
    std::vector<vyr::ref_ptr<Effect>> effects;
    for (int type : {2, 3, 4, 5, 6}) {
        effects.push_back(createEffect(type, m.context()));
        switchOnWet(*effects.back());
        // Without a tempo the delay would pass its input through and its kernel would go untested
        // here.
        effects.back()->setTempo(124.0);
    }
    std::atomic<bool> stop{false};
    // Writes without a pause, so that changes fall inside blocks as well as between them, unlike
    // in the test above where they come in between.
    std::thread control([&] {
        for (int i = 0; !stop.load(); ++i) {
            m.setPosition(i % 2 ? "PhaserResonance" : "DualFilterBandWidthRatio", float(i % 10) / 10.0f);
            m.setPosition("FlangerHighFeedbackLimit", float(i % 7) / 7.0f);
            m.setConstant("/Constants/AdditionalGainDelay", i % 2 ? "1.0" : "0.5");
        }
    });
    // One buffer goes through all five effects and round again for 300 rounds, each taking the
    // output of the one before, so a single bad value would spread and be noticed.
    Stereo s = noise(256);
    for (int b = 0; b < 300; ++b)
        for (auto& fx : effects) {
            onAudioThread([&] { fx->process(s.left.data(), s.right.data(), 256, false); });
            for (double v : s.left)
                ASSERT_TRUE(std::isfinite(v));
        }
    // The flag has to be set before the join, or the control loop would never end. The thread uses
    // the state map and the flag by reference, so it must be finished before they go out of scope.
    stop = true;
    control.join();
}
