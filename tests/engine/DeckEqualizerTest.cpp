// The deck equaliser: band magnitudes against the Linkwitz-Riley design at
// the master section's crossovers, sample-rate changes, refused values, the
// kill switches with their depths, and setters racing the audio thread.
#include "tests/support/AudioGuardedTest.h"
#include "StereoSignal.h"

#include "engine/DeckEqualizer.h"
#include "engine/DeckEqualizerKills.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <numeric>
#include <thread>

namespace {

// Frames per processing call in most of these tests; the last block of a measurement may be
// shorter.
constexpr int kBlock = 256;

// The master section's equaliser settings as its control node makes them:
// crossovers 250 Hz and 5000 Hz, kill depths 54 dB (shown descending 70..20).
class MasterSettings
{
public:
    MasterSettings() : m_factory(new TranslatorFactory), m_map(new ZorletStateMap(m_factory.get(), nullptr))
    {
        // Values lie linearly between the two limits: 1000 plus 4/9 of 9000 is 5000 Hz, 70 less
        // 0.32 of 50 is 54 dB, and 20 plus 23/48 of 480 is 250 Hz.
        make("/Engine/Master/HighEqFrequency", 4.0f / 9.0f, 1000.0f, 10000.0f, "%.1f Hz");
        make("/Engine/Master/HighKillAttenuation", 0.32f, 70.0f, 20.0f, "%.2f %%");
        make("/Engine/Master/LowKillAttenuation", 0.32f, 70.0f, 20.0f, "%.2f %%");
        make("/Engine/Master/MediumKillAttenuation", 0.32f, 70.0f, 20.0f, "%.2f %%");
        make("/Engine/Master/LowEqFrequency", 23.0f / 48.0f, 20.0f, 500.0f, "%.1f Hz");
    }

    StateMap* map() const { return m_map.get(); }

    // Gives the value in its own unit, Hz or dB, not the 0 to 1 position that the property is
    // moved by.
    double value(const char* path) const
    {
        vyr::ref_ptr<Translator> t = m_map->property(path)->translator();
        return ExternalControllerTranslator::of(t.get())->unnormalized();
    }
    // A knob move: the position of the value on the control's scale.
    void setPosition(const char* path, float position)
    {
        vyr::ref_ptr<Translator> t = m_map->property(path)->translator();
        ExternalControllerTranslator::of(t.get())->setValue(position, 0, 0);
    }
    // What the signal path does with the first values of the crossovers.
    void applyCrossovers(DeckEqualizer& eq) const
    {
        eq.setLowFrequency(value("/Engine/Master/LowEqFrequency"));
        eq.setHighFrequency(value("/Engine/Master/HighEqFrequency"));
    }

private:
    void make(const char* path, float position, float minimum, float maximum, const char* format)
    {
        vyr::ref_ptr<Property> p;
        m_map->createProperty(p, path,
                              makeNormalizedFloatState(position, position, minimum, maximum, -1.0f, format,
                                                       NormalizedFloatCurve::Linear),
                              true);
    }

    // Must stay above the map: the constructor passes its pointer on, and members are initialised
    // in the order of declaration.
    vyr::ref_ptr<TranslatorFactory> m_factory;
    vyr::ref_ptr<StateMap> m_map;
};

// The bilinear Linkwitz-Riley bands (pre-warped, so the analogue response at
// the warped frequency) summed with their gains.
double designGain(double hz, double rate, double lowHz, double highHz, double lowDb, double midDb, double highDb)
{
    using C = std::complex<double>;
    // The bilinear transform bends the frequency axis by this tangent. Corner and test frequency
    // are bent alike, so their ratio is exactly 1 at the corner at any sample rate.
    auto warp = [rate](double f) { return 2.0 * rate * std::tan(M_PI * f / rate); };
    auto butterworth = [&](double corner, bool high) {
        const C s(0.0, warp(hz) / warp(corner));
        // A second-order Butterworth section, with s scaled to its corner. Squaring it gives the
        // fourth-order Linkwitz-Riley slope, which is at one half (-6 dB) at the corner instead of
        // -3 dB.
        const C h = (high ? s * s : C(1.0)) / (s * s + std::sqrt(2.0) * s + 1.0);
        return h * h;
    };
    auto gain = [](double db) { return std::pow(10.0, db / 20.0); };
    // The bands are added as complex numbers, since their phases decide the sum. At a crossover
    // both neighbours are at -0.5 and in phase, so with gains of 0 dB they add up to magnitude 1.
    // The middle band is what passes above the low corner and below the high one.
    const C sum = gain(lowDb) * butterworth(lowHz, false)
                  + gain(midDb) * butterworth(lowHz, true) * butterworth(highHz, false)
                  + gain(highDb) * butterworth(highHz, true);
    return std::abs(sum);
}

// The amplitude of a sine of amplitude 1 after the equaliser, taken over a
// whole number of periods once the filters have settled. Both channels
// must agree.
double measureGain(DeckEqualizer& eq, double rate, double hz)
{
    const long r = std::lround(rate), f = std::lround(hz);
    // At 44100 Hz a 60 Hz sine repeats after 735 frames, and a 1000 Hz one after 441 frames, which
    // hold ten cycles.
    const long period = r / std::gcd(r, f); // frames holding whole cycles
    // Rounds a tenth of a second up to whole periods: 4410 frames at 44100 Hz and 60 Hz, six
    // periods of 735. A cut cycle would leak into the sum below and bend the result.
    const int window = int(period * ((long(rate * 0.1) + period - 1) / period));
    // The first 0.3 s are processed but not measured, so that ringing from the start or from a
    // change of settings has died away.
    const int settle = int(rate * 0.3);
    StereoSignal s{settle + window};
    s.sine(hz, rate);
    for (int at = 0; at < s.frames(); at += kBlock) {
        double* const* p = s.at(at);
        // The signal is processed in place and its length need not be a multiple of the block, so
        // the last call takes just the frames that are left.
        onAudioThread([&] { eq.process(p[0], p[1], std::min(kBlock, s.frames() - at)); });
    }
    std::complex<double> sum;
    double apart = 0.0;
    for (int i = settle; i < s.frames(); ++i) {
        apart = std::max(apart, std::fabs(s.left[size_t(i)] - s.right[size_t(i)]));
        // Correlates the output with a rotating phasor at the test frequency, which picks out that
        // one frequency. The left channel is enough, because the right one is checked against it.
        sum += s.left[size_t(i)] * std::polar(1.0, -2.0 * M_PI * hz * i / rate);
    }
    // Left over from earlier blocks of unequal channels, the filters' states
    // still differ by a decaying trace after the settling time.
    EXPECT_LT(apart, 1e-9) << "the channels differ at " << hz << " Hz";
    // Over whole cycles a sine of amplitude 1 sums to half the window in magnitude, hence the
    // factor 2. Taking the magnitude makes the filter's phase shift irrelevant.
    return 2.0 * std::abs(sum) / window;
}

double dB(double gain)
{
    return 20.0 * std::log10(gain);
}

} // namespace

// Adds nothing to the guarded fixture; it gives the kill-switch tests a suite name of their own.
class DeckEqualizerKillsTest : public AudioGuardedTest
{
};
class DeckEqualizerTest : public AudioGuardedTest
{
};

TEST_F(DeckEqualizerTest, BandMagnitudesFollowTheLinkwitzRileyDesign)
{
    MasterSettings master;
    EXPECT_NEAR(master.value("/Engine/Master/LowEqFrequency"), 250.0, 1e-3);
    EXPECT_NEAR(master.value("/Engine/Master/HighEqFrequency"), 5000.0, 1e-3);
    for (double rate : {44100.0, 48000.0}) {
        for (int band = 0; band < 3; ++band) {
            for (double gain : {-26.0, 0.0, 6.0}) {
                // A new equaliser for each gain keeps settings and filter states apart. The three
                // frequencies below share one, and there the settling time in the measurement
                // separates them.
                DeckEqualizer eq;
                master.applyCrossovers(eq);
                eq.setSampleRate(rate);
                double db[3] = {0.0, 0.0, 0.0};
                // One band is moved and the other two stay at 0 dB, so a gain that reached the
                // wrong band would miss the design's value.
                db[band] = gain;
                eq.setLowGain(db[0]);
                eq.setMidGain(db[1]);
                eq.setHighGain(db[2]);
                for (double hz : {60.0, 1000.0, 12000.0}) {
                    const double expected = designGain(hz, rate, 250.0, 5000.0, db[0], db[1], db[2]);
                    EXPECT_NEAR(dB(measureGain(eq, rate, hz)), dB(expected), 0.5)
                        << "band " << band << " at " << gain << " dB, " << hz << " Hz, rate " << rate;
                }
            }
        }
    }
    // The table above must tell bands apart: a cut low band is 26 dB down at 60 Hz.
    EXPECT_LT(dB(designGain(60.0, 44100.0, 250.0, 5000.0, -26.0, 0.0, 0.0)), -20.0);
}

TEST_F(DeckEqualizerTest, SameRateAgainChangesNothing)
{
    MasterSettings master;
    // Twins with the same settings and the same input; the repeated rate given to one of them is
    // their sole difference.
    DeckEqualizer once, twice;
    for (DeckEqualizer* eq : {&once, &twice}) {
        master.applyCrossovers(*eq);
        eq->setMidGain(-10.0);
        eq->setSampleRate(48000.0);
    }
    StereoSignal a{4800}, b{4800};
    a.sine(300.0, 48000.0);
    b.sine(300.0, 48000.0);
    // This first pass fills the filters' states. Without it, a repeated rate that cleared them
    // would go unnoticed.
    onAudioThread([&] { once.process(a.left.data(), a.right.data(), 4800); });
    onAudioThread([&] { twice.process(b.left.data(), b.right.data(), 4800); });
    twice.setSampleRate(48000.0);
    // Written again because processing replaced the samples with its output.
    a.sine(300.0, 48000.0);
    b.sine(300.0, 48000.0);
    onAudioThread([&] { once.process(a.left.data(), a.right.data(), 4800); });
    onAudioThread([&] { twice.process(b.left.data(), b.right.data(), 4800); });
    // Exact equality is meant: the same arithmetic on the same states gives the same bits, and a
    // cleared or recalculated filter would show.
    EXPECT_EQ(a.left, b.left);
}

TEST_F(DeckEqualizerTest, NewRateKeepsEverySetting)
{
    MasterSettings master;
    DeckEqualizer eq;
    master.applyCrossovers(eq);
    eq.setSampleRate(44100.0);
    eq.setLowGain(-26.0);
    eq.setMidGain(6.0);
    eq.setHighGain(-12.0);
    // The result is not used. The call runs audio at the old rate, so that the change below meets
    // an equaliser that is already working.
    measureGain(eq, 44100.0, 1000.0);
    eq.setSampleRate(48000.0);
    EXPECT_EQ(eq.sampleRate(), 48000.0);
    EXPECT_NEAR(eq.lowFrequency(), 250.0, 1e-3);
    EXPECT_NEAR(eq.highFrequency(), 5000.0, 1e-3);
    for (double hz : {60.0, 1000.0, 12000.0})
        EXPECT_NEAR(dB(measureGain(eq, 48000.0, hz)), dB(designGain(hz, 48000.0, 250.0, 5000.0, -26.0, 6.0, -12.0)),
                    0.5)
            << hz;
}

TEST_F(DeckEqualizerTest, RateBeforeAnyCrossoverKeepsTheKernelsOwn)
{
    // Until the master section reports its crossovers the kernels keep
    // 100 Hz and 500 Hz; a rate change must not hand them 0 Hz.
    DeckEqualizer eq;
    eq.setSampleRate(48000.0);
    // With the crossover at 500 Hz this cut is heard at 1000 Hz too; with one at 5000 Hz it would
    // hardly show there. The middle frequency thus tells which corners are in use.
    eq.setHighGain(-26.0);
    for (double hz : {60.0, 1000.0, 12000.0}) {
        const double measured = measureGain(eq, 48000.0, hz);
        ASSERT_TRUE(std::isfinite(measured));
        EXPECT_NEAR(dB(measured), dB(designGain(hz, 48000.0, 100.0, 500.0, 0.0, 0.0, -26.0)), 0.5) << hz;
    }
    // The getter reports what was set, and nothing was: it gives 0 although the filter runs at 100
    // Hz.
    EXPECT_EQ(eq.lowFrequency(), 0.0);
}

TEST_F(DeckEqualizerTest, RefusesCrossoversAndGainsThatAreNoNumbers)
{
    DeckEqualizer eq;
    // Good values go in first, so that a refusal can be seen as the old value staying in place.
    eq.setLowFrequency(250.0);
    eq.setLowGain(-3.0);
    // Zero and negative frequencies are refused along with NaN; for the gains below it is NaN and
    // both infinities.
    for (double bad : {0.0, -50.0, std::nan("")}) {
        eq.setLowFrequency(bad);
        EXPECT_EQ(eq.lowFrequency(), 250.0) << bad;
    }
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        eq.setLowGain(bad);
        EXPECT_EQ(eq.lowGain(), -3.0) << bad;
    }
}

TEST_F(DeckEqualizerTest, MissingChannelIsSkipped)
{
    DeckEqualizer eq;
    eq.setSampleRate(44100.0);
    eq.setLowGain(-26.0);
    std::vector<double> left(kBlock, 0.5), copy = left;
    onAudioThread([&] { eq.process(left.data(), nullptr, kBlock); });
    // The left channel must still be filtered when the right one is missing: a constant 0.5 lies
    // in the low band, which is cut by 26 dB. With both missing, the call has to return without
    // touching anything.
    EXPECT_NE(left, copy);
    onAudioThread([&] { eq.process(nullptr, nullptr, kBlock); });
}

TEST_F(DeckEqualizerKillsTest, KillDropsTheBandAndReleaseReturnsToTheKnob)
{
    MasterSettings master;
    struct Case
    {
        DeckEqualizerKills::Band band;
        // A pointer to the band's getter, so that one loop body can check all three bands.
        double (DeckEqualizer::*gain)() const;
    } cases[] = {{DeckEqualizerKills::Low, &DeckEqualizer::lowGain},
                 {DeckEqualizerKills::Mid, &DeckEqualizer::midGain},
                 {DeckEqualizerKills::High, &DeckEqualizer::highGain}};
    for (const Case& c : cases) {
        DeckEqualizer eq;
        DeckEqualizerKills kills(&eq, master.map());
        kills.setBandValue(c.band, -3.0);
        EXPECT_EQ((eq.*c.gain)(), -3.0);
        kills.setKill(c.band, true);
        EXPECT_TRUE(kills.isKilled(c.band));
        // The depth is a positive 54 dB and becomes a gain of -54 dB, replacing the knob's -3.
        EXPECT_NEAR((eq.*c.gain)(), -54.0, 1e-4);
        // Knob moves while killed are kept but not heard.
        kills.setBandValue(c.band, 4.0);
        kills.setBandValue(c.band, 5.0);
        EXPECT_NEAR((eq.*c.gain)(), -54.0, 1e-4);
        EXPECT_EQ(kills.bandValue(c.band), 5.0);
        kills.setKill(c.band, false);
        // The release brings back the latest knob value, 5, and not the -3 that was in force when
        // the kill went on.
        EXPECT_EQ((eq.*c.gain)(), 5.0);
    }
}

TEST_F(DeckEqualizerKillsTest, DepthIsTakenWhenTheKillGoesOn)
{
    MasterSettings master;
    DeckEqualizer eq;
    DeckEqualizerKills kills(&eq, master.map());
    // The depth's scale runs from 70 down to 20.
    master.setPosition("/Engine/Master/LowKillAttenuation", 0.8f);
    EXPECT_NEAR(master.value("/Engine/Master/LowKillAttenuation"), 30.0, 1e-4);
    // Position 0.8 is 70 less 40, a depth of 30 dB, and this call is the moment it is read. Moving
    // the control to 0.6, which is 40 dB, leaves the running kill at -30; the next kill picks the
    // 40 up.
    kills.setKill(DeckEqualizerKills::Low, true);
    EXPECT_NEAR(eq.lowGain(), -30.0, 1e-3);
    master.setPosition("/Engine/Master/LowKillAttenuation", 0.6f);
    EXPECT_NEAR(eq.lowGain(), -30.0, 1e-3);
    kills.setKill(DeckEqualizerKills::Low, false);
    // No knob value was ever set in this test, so the release returns to 0 dB.
    EXPECT_EQ(eq.lowGain(), 0.0);
    kills.setKill(DeckEqualizerKills::Low, true);
    EXPECT_NEAR(eq.lowGain(), -40.0, 1e-3);
    // The other bands keep their own depth.
    kills.setKill(DeckEqualizerKills::High, true);
    EXPECT_NEAR(eq.highGain(), -54.0, 1e-4);
}

TEST_F(DeckEqualizerKillsTest, KilledLowBandIsGoneFromTheSound)
{
    MasterSettings master;
    DeckEqualizer eq;
    DeckEqualizerKills kills(&eq, master.map());
    master.applyCrossovers(eq);
    eq.setSampleRate(44100.0);
    const double open = measureGain(eq, 44100.0, 60.0);
    kills.setKill(DeckEqualizerKills::Low, true);
    const double killed = measureGain(eq, 44100.0, 60.0);
    EXPECT_NEAR(dB(open), 0.0, 0.5);
    EXPECT_NEAR(dB(killed), dB(designGain(60.0, 44100.0, 250.0, 5000.0, -54.0, 0.0, 0.0)), 0.5);
    // The total stays above the kill's -54 dB because the middle band lets about -50 dB through at
    // 60 Hz. Together they come to roughly -45 dB, hence the limit of -40.
    EXPECT_LT(dB(killed), -40.0);
}

TEST_F(DeckEqualizerTest, ConcurrentSettersLandByTheNextBlock)
{
    MasterSettings master;
    DeckEqualizer eq;
    DeckEqualizerKills kills(&eq, master.map());
    eq.setSampleRate(44100.0);
    std::atomic<bool> done{false};
    // Sweeps the crossovers and knobs while kills go on and off, each time on the band after the
    // one whose knob is moved. Knob values run from -26 to 6 dB.
    std::thread control([&] {
        for (int i = 0; i < 3000; ++i) {
            eq.setLowFrequency(50.0 + i % 400);
            eq.setHighFrequency(2000.0 + 10.0 * (i % 700));
            kills.setBandValue(DeckEqualizerKills::Band(i % 3), -26.0 + (i % 33));
            kills.setKill(DeckEqualizerKills::Band((i + 1) % 3), i % 2 == 0);
        }
        // All kills are released before the final settings; a band still killed would stay at its
        // depth whatever its knob says.
        for (int b = 0; b < 3; ++b)
            kills.setKill(DeckEqualizerKills::Band(b), false);
        master.applyCrossovers(eq);
        kills.setBandValue(DeckEqualizerKills::Low, -26.0);
        kills.setBandValue(DeckEqualizerKills::Mid, 0.0);
        kills.setBandValue(DeckEqualizerKills::High, 6.0);
        // Set last, so the audio loop keeps running at least until the final settings have been
        // made.
        done = true;
    });
    StereoSignal s{kBlock};
    // While the setters race, the output cannot be predicted, so the samples are just required to
    // be finite.
    while (!done) {
        s.noise(1, 0.5);
        onAudioThread([&] { eq.process(s.left.data(), s.right.data(), kBlock); });
        for (double v : s.left)
            ASSERT_TRUE(std::isfinite(v));
    }
    // From here nothing changes the settings any more, and the measurement must find the last ones
    // made: 250 and 5000 Hz with gains of -26, 0 and 6 dB.
    control.join();
    for (double hz : {60.0, 1000.0, 12000.0})
        EXPECT_NEAR(dB(measureGain(eq, 44100.0, hz)), dB(designGain(hz, 44100.0, 250.0, 5000.0, -26.0, 0.0, 6.0)),
                    0.5)
            << hz;
}
