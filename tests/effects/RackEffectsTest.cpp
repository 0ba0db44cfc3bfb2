// The first rack effects: reverb, feedback, compressor and resonator, their
// kernels' lengths and laws and the texts their knobs show.

#include "tests/support/AudioGuardedTest.h"
#include "EffectRig.h"
#include "effects/Compressor.h"
#include "effects/EffectFactory.h"
#include "effects/Feedback.h"
#include "effects/Resonator.h"
#include "effects/Reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The sum is not divided by the length, so results compare only between buffers of equal size, as
// with the 4410-sample blocks of the freeze test.
double energy(const std::vector<double>& v)
{
    double e = 0.0;
    for (double x : v)
        e += x * x;
    return e;
}

}  // namespace

class CompressorTest : public AudioGuardedTest
{
};
class EffectFactoryTest : public AudioGuardedTest
{
};
class FeedbackTest : public AudioGuardedTest
{
};
class ResonatorTest : public AudioGuardedTest
{
};
class ReverbTest : public AudioGuardedTest
{
};

TEST_F(ReverbTest, DelayLengthsFollowTheTableScaledToTheRate)
{
    vyr::ref_ptr<TSEReverb> k(new TSEReverb(44100.0, nullptr, true));
    // Each right-channel length is the left one plus 23 samples, for example 1116 and 1139, so the
    // two sides never share a delay.
    const int combs[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                             {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
    const int allpasses[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};
    for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(k->combLength(ch, i), combs[ch][i]) << ch << " comb " << i;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(k->allpassLength(ch, i), allpasses[ch][i]) << ch << " all-pass " << i;
    }
    vyr::ref_ptr<TSEReverb> k48(new TSEReverb(48000.0, nullptr, true));
    // Scaling truncates: 1116 * 48000 / 44100 is 1214.69 and must give 1214, where rounding would
    // give 1215.
    EXPECT_EQ(k48->combLength(0, 0), 1214);
}

TEST_F(ReverbTest, FreezeSustainsTheTailAndTakesNoNewInput)
{
    vyr::ref_ptr<TSEReverb> k(new TSEReverb(44100.0, nullptr, true));
    k->setParameters(0.5, false);
    EXPECT_NEAR(k->roomSize(), 0.5f, 1e-6);
    const int n = 4410;
    std::vector<double> in(n, 0.0), l(n), r(n);
    // A single unit impulse followed by zeros, so whatever sounds in later blocks is the tail of
    // the room and not input.
    in[0] = 1.0;
    onAudioThread([&] { k->process(in.data(), in.data(), l.data(), r.data(), n); });  // excite the room
    k->setParameters(0.5, true);
    // At a feedback of exactly 1 the loops lose nothing per pass, which is what makes the tail
    // last. The value is read straight after setParameters, with no block processed in between.
    EXPECT_FLOAT_EQ(k->feedback(), 1.0f);
    std::vector<double> loud(n, 0.5);  // ignored while frozen
    std::vector<double> a(n), b(n), c(n), d(n);
    // Every pass overwrites a and b, so a ends up holding only the tenth frozen block. It is the
    // reference level for both energy checks below.
    for (int i = 0; i < 10; ++i)
        onAudioThread([&] { k->process(loud.data(), loud.data(), a.data(), b.data(), n); });
    // These blocks go to c and d so that a stays intact. c ends as the thirtieth frozen block, 20
    // * 4410 samples or two seconds after a.
    for (int i = 0; i < 20; ++i)
        onAudioThread([&] { k->process(loud.data(), loud.data(), c.data(), d.data(), n); });
    EXPECT_GT(energy(a), 0.0);
    // The ratio is bounded on both sides: a decaying tail would pull it below 0.8, and the loud
    // input building up in the loops would push it above 1.2.
    EXPECT_NEAR(energy(c) / energy(a), 1.0, 0.2) << "no decay while frozen";
    k->setParameters(0.5, false);
    std::vector<double> silent(n, 0.0);
    // Silence is fed this time, so the energy left in c is tail alone. After ten blocks, one
    // second, it must have lost at least nine tenths of the frozen level.
    for (int i = 0; i < 10; ++i)
        onAudioThread([&] { k->process(silent.data(), silent.data(), c.data(), d.data(), n); });
    EXPECT_LT(energy(c), 0.1 * energy(a)) << "decay resumes";
}

TEST_F(ReverbTest, KnobShowsTruncatedPercentAndTheWidthLaw)
{
    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    vyr::ref_ptr<Reverb> fx(new Reverb(0, 1, 44100.0, listener.get()));
    EXPECT_EQ(listener->last("knobLabel"), "Time");
    EXPECT_EQ(listener->last("buttonLabel"), "Freeze");
    EXPECT_DOUBLE_EQ(fx->gain(), Reverb::DefaultGain);
    fx->setParameterValue(0, 0.555);
    // The knob text is read after idle(), here and in the other knob checks. 0.555 is 55.5 percent
    // and shows as 55, so the text cuts off where rounding would show 56.
    fx->idle();
    EXPECT_EQ(listener->last("knobValue"), "55%");

    // Width 1: the left output carries only the left reverberation.
    vyr::ref_ptr<TSEReverb> k(new TSEReverb(44100.0, nullptr, true));
    k->setWidth(1.0f, true);
    const int n = 2000;
    std::vector<double> in(n, 0.0), l(n), r(n);
    in[0] = 1.0;
    onAudioThread([&] { k->process(in.data(), in.data(), l.data(), r.data(), n); });
    // The left combs are shorter: the first echo reaches the left side first.
    int firstL = 0, firstR = 0;
    // Comparing with exactly 0.0 works because nothing may sound before the first echo. A silent
    // side stops at n, so two silent outputs give equal indexes and fail the strict comparison
    // below.
    while (firstL < n && l[std::size_t(firstL)] == 0.0)
        ++firstL;
    while (firstR < n && r[std::size_t(firstR)] == 0.0)
        ++firstR;
    EXPECT_LT(firstL, firstR);
}

TEST_F(FeedbackTest, DcSettlesAtOnePointTwoAndTheKnobShowsDrive)
{
    vyr::ref_ptr<FeedbackImp> k(new FeedbackImp(44100.0, nullptr, true));
    EXPECT_EQ(k->length(), 802);
    vyr::ref_ptr<FeedbackImp> k48(new FeedbackImp(48000.0, nullptr, true));
    // The length follows the sample rate: 802 * 48000 / 44100 is about 872.9, against the 873
    // expected.
    EXPECT_EQ(k48->length(), 873);
    k->setParameters(false, 1.0);
    // One second of constant input goes round the 802-sample delay about 55 times, enough for the
    // last sample to stand for the settled level.
    std::vector<double> in(44100, 1.0), l(44100), r(44100);
    onAudioThread([&] { k->process(in.data(), in.data(), l.data(), r.data(), int(in.size())); });
    EXPECT_NEAR(l.back(), 1.2, 1e-9);
    EXPECT_NEAR(r.back(), 1.2, 1e-9);

    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    vyr::ref_ptr<Feedback> fx(new Feedback(1, 0, 44100.0, listener.get()));
    EXPECT_EQ(listener->last("knobLabel"), "Drive");
    fx->setParameterValue(0, 0.5);
    fx->idle();
    EXPECT_EQ(listener->last("knobValue"), "Drive: 50 %");
    // The knob enters squared, 0.5 * 0.5 = 0.25, giving 0.2875 * 12000 / 44100, about 0.0782. The
    // constants are floats widened to double because plain double literals would differ by far
    // more than the 1e-15 allowed.
    EXPECT_NEAR(fx->currentKernel()->coefficient(), (double(0.95f) * 0.25 + double(0.05f)) * 12000.0 / 44100.0, 1e-15);
}

TEST_F(CompressorTest, SilenceTendsToTheFloorGainAndFastAttackHoldsTheStepAtHalf)
{
    vyr::ref_ptr<CompressorImp> k(new CompressorImp(44100.0, nullptr, true));
    k->setParameters(false, 0.0);
    std::vector<double> in(44100, 1e-3), l(44100), r(44100);
    onAudioThread([&] { k->process(in.data(), in.data(), l.data(), r.data(), int(in.size()), 0.0); });
    // Dividing by the input level turns the last output sample into a gain. It is taken after a
    // full second so that the start-up has died away.
    EXPECT_NEAR(l.back() / 1e-3, 0.5 - 0.25 * 2.0 / 27.0, 1e-9);  // 0.48148

    // Full scale with the fast attack, driven at mix 1: the envelope takes
    // each peak at once and the output is held to 0.5.
    vyr::ref_ptr<CompressorImp> fast(new CompressorImp(44100.0, nullptr, true));
    fast->setParameters(true, 0.5);
    std::vector<double> step(4096, 1.0), sl(4096), sr(4096);
    onAudioThread([&] { fast->process(step.data(), step.data(), sl.data(), sr.data(), 4096, 1.0); });
    // The peak is searched over the whole block, so an overshoot on the very first samples counts
    // too. The check on the last sample then shows that the level is also held and does not sag.
    double peak = 0.0;
    for (double v : sl)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5, 1e-12);
    EXPECT_NEAR(sl.back(), 0.5, 1e-12);
    // The input is 1.0, so the driven signal equals the drive itself, and an envelope that follows
    // peaks at once must match it.
    EXPECT_NEAR(fast->envelope(), fast->drive(), 1e-12);

    // Mix 1: the drive glides towards 8 by 1 % of the difference per sample.
    vyr::ref_ptr<CompressorImp> driven(new CompressorImp(44100.0, nullptr, true));
    // Exactly one sample is processed, so one step of the glide can be checked: from 1 towards 8
    // it is 1 + 0.01 * 7 = 1.07.
    onAudioThread([&] { driven->process(in.data(), in.data(), l.data(), r.data(), 1, 1.0); });
    EXPECT_NEAR(driven->drive(), 1.07, 1e-12);

    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    vyr::ref_ptr<Compressor> fx(new Compressor(0, 0, 44100.0, listener.get()));
    EXPECT_EQ(listener->last("buttonToolTip"), "Fast Attack");
    fx->setParameterValue(0, 0.25);
    fx->idle();
    EXPECT_EQ(listener->last("knobValue"), "25%");
}

TEST_F(ResonatorTest, DelaysFeedbackAndNoteNames)
{
    vyr::ref_ptr<ResonatorImp> k(new ResonatorImp(44100.0, nullptr, true));
    EXPECT_EQ(k->maxLength(), 1070);
    struct Case
    {
        bool longRing;
        double knob;
        int delay;
        double feedback, gain;
    };
    // With the short ring the feedback is 1 minus 0.3 times an exponential that is 1 at knob 0,
    // giving 0.7. At knob 1 it is about 0.157, close to 168 / 1070, giving about 0.953. The 0.85
    // is widened from float because EXPECT_DOUBLE_EQ would reject the double literal.
    for (const Case& c : {Case{false, 0.0, 1070, 0.7, double(0.85f)}, Case{true, 0.0, 1070, 0.9, 0.5},
                          Case{false, 1.0, 168, 1.0 - std::exp(double(-0.0577622652053833f) * 32) * 0.3, 0.5}}) {
        k->setParameters(c.longRing, c.knob);
        EXPECT_EQ(k->delay(), c.delay) << c.knob;
        EXPECT_NEAR(k->feedbackTarget(), c.feedback, 1e-6) << c.knob;
        EXPECT_DOUBLE_EQ(k->outputGain(), c.gain) << c.knob;
    }
    // The knob spans 32 semitones from E0 to C3, so the middle is 16 semitones above E0, which is
    // G#1.
    EXPECT_EQ(Resonator::noteText(0.0), "E0");
    EXPECT_EQ(Resonator::noteText(1.0), "C3");
    EXPECT_EQ(Resonator::noteText(0.5), "G#1");

    // Slot mix 0: the input passes unchanged while the comb keeps filling.
    std::vector<double> in(512, 0.25), l(512), r(512);
    // The kernel still has the settings of the last case in the loop, a delay of 168 samples, so
    // by sample 300 the comb has had time to sound. Only the zero mix keeps it out of the output.
    onAudioThread([&] { k->process(in.data(), in.data(), l.data(), r.data(), 512, 0.0); });
    EXPECT_DOUBLE_EQ(l[300], 0.25);

    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    vyr::ref_ptr<Resonator> fx(new Resonator(0, 0, 44100.0, listener.get()));
    EXPECT_EQ(listener->last("buttonLabel"), "S/L");
    fx->setParameterValue(0, 0.5);
    fx->idle();
    EXPECT_EQ(listener->last("knobValue"), "G#1");
}

TEST_F(EffectFactoryTest, BuiltTypesAreCreatedWithTheirNames)
{
    EffectContext c;
    c.sampleRate = 48000.0;
    for (int type : {1, 13, 14, 15}) {
        vyr::ref_ptr<Effect> fx = createEffect(type, c);
        // ASSERT leaves the test on a null effect, before the lines below dereference it.
        ASSERT_TRUE(fx) << type;
        EXPECT_FALSE(fx->isEnabled());
        EXPECT_DOUBLE_EQ(fx->sampleRate(), 48000.0);
    }
    EXPECT_EQ(createEffect(1, c)->name(), "Reverb");
}
