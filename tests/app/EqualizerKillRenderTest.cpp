// The deck equaliser's kills and its lowest knob setting, measured through
// the whole engine with a tone per band at 44.1 and 48 kHz, against the
// figure the equaliser's own band split gives: each kill lowers its band by
// the kill depth (54 dB), and what is left at a tone is the other bands'
// fourth-order slopes reaching into it (about -45.5 dB at 60 Hz, -43.9 dB at
// 1 kHz and -37.8 dB at 12 kHz at 44.1 kHz with crossovers at 250 Hz and
// 5 kHz).

#include "tests/support/AudioGuardedTest.h"
#include "app/tools/OfflineRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace {

constexpr double LowCrossover = 250.0;
constexpr double HighCrossover = 5000.0;
constexpr double Tones[3] = {60.0, 1000.0, 12000.0};

// One second-order Butterworth section as the equaliser designs it.
struct Biquad
{
    double b0, b1, b2, a1, a2;
};

Biquad design(double hz, double rate, bool highPass)
{
    const double f = std::min(hz, 0.49 * rate);
    const double w = 2.0 * rate * std::tan(M_PI * f / rate);
    const double d = 0.5 / rate, dd = d * d;
    const double den2 = 1.0 / (w * w), den1 = 1.0 / (w * 0.7071);
    const double num2 = highPass ? den2 : 0.0, num0 = highPass ? 0.0 : 1.0;
    const double a0 = dd + den2 + den1 * d;
    return {(num0 * dd + num2) / a0, 2.0 * (num0 * dd - num2) / a0, (num0 * dd + num2) / a0,
            2.0 * (dd - den2) / a0, (dd + den2 - den1 * d) / a0};
}

std::complex<double> response(const Biquad& c, double hz, double rate)
{
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / rate);
    return (c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z);
}

// The gain in dB at hz of the band split with the band gains given (in dB),
// against all three bands at 0 dB.
double bandSplitDb(double hz, double rate, double lowDb, double midDb, double highDb)
{
    auto gain = [](double db) { return std::pow(10.0, db / 20.0) + 1e-8; };
    const std::complex<double> a = response(design(LowCrossover, rate, false), hz, rate);
    const std::complex<double> b = response(design(LowCrossover, rate, true), hz, rate);
    const std::complex<double> c = response(design(HighCrossover, rate, true), hz, rate);
    const std::complex<double> d = response(design(HighCrossover, rate, false), hz, rate);
    const std::complex<double> low = a * a, high = c * c, mid = b * b * d * d;
    const double flat = std::abs(low * gain(0) + mid * gain(0) + high * gain(0));
    return 20.0 * std::log10(std::abs(low * gain(lowDb) + mid * gain(midDb) + high * gain(highDb)) / flat);
}

// The amplitude of the tone at hz in [from, to) seconds: a Hann-windowed single-bin transform.
double toneAmplitude(const std::vector<float>& x, double rate, double hz, double from, double to)
{
    const size_t begin = size_t(from * rate), end = std::min(x.size(), size_t(to * rate));
    double re = 0.0, im = 0.0, weights = 0.0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i - begin) / double(end - begin - 1));
        const double phase = 2.0 * M_PI * hz * double(i) / rate;
        re += w * x[i] * std::cos(phase);
        im -= w * x[i] * std::sin(phase);
        weights += w;
    }
    return 2.0 * std::hypot(re, im) / weights;
}

std::vector<float> render(uint32_t rate, const QString& script)
{
    RenderOptions o;
    o.sampleRate = rate;
    o.seconds = 2.0;
    o.keepAudio = true;
    for (int d = 0; d < 3; ++d)
        o.lineInputs[d] = QStringLiteral("sine:%1:0.1").arg(Tones[d]);
    o.script = script;
    OfflineRenderer renderer(o);
    QString error;
    EXPECT_TRUE(renderer.prepare(&error)) << error.toStdString();
    EXPECT_TRUE(renderer.run(&error)) << error.toStdString();
    return renderer.masterLeft();
}

} // namespace

class EqualizerKillRenderTest : public AudioGuardedTest
{
};

TEST_F(EqualizerKillRenderTest, KillDepthsAreWhatTheBandSplitLeaves)
{
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::vector<float> flat = render(rate, QString());
        const std::vector<float> killed = render(rate, QStringLiteral("0 /Engine/Deck1/Mixer/EqLowKill on\n"
                                                                      "0 /Engine/Deck2/Mixer/EqMidKill on\n"
                                                                      "0 /Engine/Deck3/Mixer/EqHighKill on\n"));
        const std::vector<float> lowest = render(rate, QStringLiteral("0 /Engine/Deck1/Mixer/EqLow 0\n"));
        const char* names[3] = {"low kill at 60 Hz", "mid kill at 1 kHz", "high kill at 12 kHz"};
        for (int band = 0; band < 3; ++band) {
            const double reference = toneAmplitude(flat, rate, Tones[band], 1.0, 2.0);
            const double measured = 20.0 * std::log10(toneAmplitude(killed, rate, Tones[band], 1.0, 2.0) / reference);
            const double split = bandSplitDb(Tones[band], rate, band == 0 ? -54.0 : 0.0, band == 1 ? -54.0 : 0.0,
                                             band == 2 ? -54.0 : 0.0);
            std::printf("%u Hz, %s: %.2f dB measured, %.2f dB from the band split\n", rate, names[band], measured,
                        split);
            EXPECT_NEAR(measured, split, 0.2) << names[band];
            EXPECT_LT(measured, -36.0) << names[band];
        }
        const double reference = toneAmplitude(flat, rate, Tones[0], 1.0, 2.0);
        const double knob = 20.0 * std::log10(toneAmplitude(lowest, rate, Tones[0], 1.0, 2.0) / reference);
        const double split = bandSplitDb(Tones[0], rate, -26.0, 0.0, 0.0);
        std::printf("%u Hz, low knob at its lowest (-26 dB) at 60 Hz: %.2f dB measured, %.2f dB from the band split\n",
                    rate, knob, split);
        EXPECT_NEAR(knob, split, 0.2);
    }
}
