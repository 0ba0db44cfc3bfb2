/*
 * Checks the biquad design and the two filters built on it: TSEFilterRMS, which runs sections of
 * one kind, and TSEBandPassRMS, which joins a low-pass and a high-pass. Coefficients are first
 * compared with values worked out by hand; then sines are sent through the filters and the
 * measured gain is compared with the response computed from the coefficients. process sums the two
 * channels, where the right one may be null, filters the sum and answers its energy. It keeps its
 * state between calls, which the measurements rely on.
 */
#include "media/TSEBandPassRMS.h"
#include "media/TSEFilterRMS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// |H(e^jw)| of one section from its coefficients.
double designedGain(const BiquadCoefficients& c, double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

// Gain of a filter measured with a sine (a constant for 0 Hz) after the
// transient has died away: the RMS of the output over the RMS of the input.
template <class Filter>
double measuredGain(Filter& filter, double f, double rate)
{
    const int settle = int(rate);        // one second
    const int measure = int(rate / 2);   // then half a second
    std::vector<float> x(size_t(settle + measure));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = f == 0.0 ? 0.5f : float(0.5 * std::sin(2.0 * kPi * f * double(i) / rate));
    filter.process(x.data(), nullptr, settle);
    const double out = filter.process(x.data() + settle, nullptr, measure);
    double in = 0.0;
    for (int i = settle; i < settle + measure; ++i)
        in += double(x[size_t(i)]) * x[size_t(i)];
    return std::sqrt(out / in);
}

} // namespace

TEST(BandFilterTest, LowPassDesignHasUnitGainAtDc)
{
    const BiquadCoefficients c = designBiquad(BiquadKind::LowPass, 1000.0, 44100.0, 0.707);
    // At 0 Hz both delays equal 1, so the response is the sum of the b coefficients over 1 + a1 +
    // a2.
    EXPECT_NEAR((c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2), 1.0, 1e-12);
}

TEST(BandFilterTest, HighPassDesignHasNoGainAtDc)
{
    const BiquadCoefficients c = designBiquad(BiquadKind::HighPass, 1000.0, 44100.0, 0.707);
    // The numerator alone has to vanish for the gain at 0 Hz to be zero.
    EXPECT_NEAR(c.b0 + c.b1 + c.b2, 0.0, 1e-12);
}

TEST(BandFilterTest, DesignFollowsTheBilinearTransformOfThePrototype)
{
    // Worked by hand for 44100 Hz, 1000 Hz, Q 0.707: the analog prototype's
    // coefficients mapped with d = T/2, then divided by a0'.
    const double rate = 44100.0, f = 1000.0, q = 0.707;
    // The edge is prewarped, in radians per second, so that the bilinear transform puts it back at
    // exactly f.
    const double w = 2.0 * rate * std::tan(kPi * f / rate);
    const double d = 0.5 / rate;
    const double a1 = 1.0 / (w * q), a2 = 1.0 / (w * w);
    const double a0p = d * d + a1 * d + a2;
    const BiquadCoefficients c = designBiquad(BiquadKind::LowPass, f, rate, q);
    // a0 is the divisor before normalising, about 2.8e-8 here, which is why its tolerance is so
    // much smaller than the others.
    EXPECT_NEAR(c.a0, a0p, 1e-18);
    EXPECT_NEAR(c.b0, d * d / a0p, 1e-12);
    EXPECT_NEAR(c.b1, 2.0 * d * d / a0p, 1e-12);
    EXPECT_NEAR(c.a1, 2.0 * (d * d - a2) / a0p, 1e-12);
    EXPECT_NEAR(c.a2, (d * d - a1 * d + a2) / a0p, 1e-12);
}

TEST(BandFilterTest, PrewarpMapsTheDigitalEdgeOntoItsAnalogFrequency)
{
    TSEBandPassRMS band(44100.0);
    // The same warp expressed in Hz: 1000 becomes about 1001.7, 10 barely moves and 15000 becomes
    // about 25.6 kHz.
    EXPECT_NEAR(band.prewarp(1000.0), 44100.0 / kPi * std::tan(kPi * 1000.0 / 44100.0), 1e-9);
    EXPECT_NEAR(band.prewarp(10.0), 10.0, 1e-3);
    EXPECT_GT(band.prewarp(15000.0), 15000.0);
}

TEST(BandFilterTest, BandPassPassesEverythingBeforeTheFirstBand)
{
    TSEBandPassRMS band(44100.0);
    // Until setBand is called both sections hand samples through unchanged, so process reduces to
    // squaring and adding the channel sum.
    EXPECT_EQ(band.lowPass().b0, 1.0);
    EXPECT_EQ(band.highPass().b0, 1.0);
    const std::vector<float> left = {0.5f, -0.25f, 0.125f, 1.0f};
    const std::vector<float> right = {0.5f, 0.25f, 0.0f, -1.0f};
    // left + right = 1, 0, 0.125, 0: the energy of the sum, untouched.
    EXPECT_DOUBLE_EQ(band.process(left.data(), right.data(), 4), 1.0 + 0.125 * 0.125);
}

TEST(BandFilterTest, MeasuredResponsesMatchTheDesign)
{
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        TSEFilterRMS low(BiquadKind::LowPass, 1, rate, 1000.0);
        EXPECT_NEAR(measuredGain(low, 0.0, rate), 1.0, 1e-6);
        TSEFilterRMS high(BiquadKind::HighPass, 1, rate, 1000.0);
        EXPECT_NEAR(measuredGain(high, 0.0, rate), 0.0, 1e-4);

        // The beat detector's middle band: 250 Hz to 4000 Hz.
        const double centre = std::sqrt(250.0 * 4000.0);
        for (double f : {centre, 100.0, 250.0, 4000.0, 10000.0}) {
            SCOPED_TRACE(f);
            // A new filter for each frequency, so no state is carried over from the last one.
            TSEBandPassRMS band(rate, 1);
            band.setBand(250.0, 4000.0);
            const double designed = designedGain(band.lowPass(), f, rate) * designedGain(band.highPass(), f, rate);
            // One percent of the designed gain, plus a small absolute allowance for frequencies
            // where that gain is itself small.
            EXPECT_NEAR(measuredGain(band, f, rate), designed, 0.01 * designed + 1e-4);
        }
        TSEBandPassRMS band(rate, 1);
        band.setBand(250.0, 4000.0);
        // The analog Butterworth pair at the prewarped frequencies.
        const double fc = band.prewarp(centre), lo = band.prewarp(250.0), hi = band.prewarp(4000.0);
        // Each second-order Butterworth section has the gain 1 / sqrt(1 + r^4), with r = fc / hi
        // for the low-pass and lo / fc for the high-pass. Both ratios are near a quarter, so the
        // product is about 0.996.
        const double analog = 1.0 / std::sqrt(1.0 + std::pow(fc / hi, 4.0)) / std::sqrt(1.0 + std::pow(lo / fc, 4.0));
        EXPECT_NEAR(measuredGain(band, centre, rate), analog, 0.005);
        // This reuses the filter that has just run a sine; the settling second in measuredGain
        // flushes what is left of it.
        EXPECT_NEAR(measuredGain(band, 0.0, rate), 0.0, 1e-4);
    }
}

TEST(BandFilterTest, EachSectionIsThreeDecibelsDownAtItsEdge)
{
    const double rate = 44100.0;
    TSEFilterRMS one(BiquadKind::LowPass, 1, rate, 200.0);
    EXPECT_NEAR(measuredGain(one, 200.0, rate), 0.707, 0.01);
    TSEFilterRMS two(BiquadKind::LowPass, 2, rate, 200.0);
    // Two sections in series multiply their gains: 0.707 * 0.707 is 0.5, or 6 dB down.
    EXPECT_NEAR(measuredGain(two, 200.0, rate), 0.5, 0.01);
    TSEFilterRMS high(BiquadKind::HighPass, 1, rate, 6000.0);
    EXPECT_NEAR(measuredGain(high, 6000.0, rate), 0.707, 0.01);
}

TEST(BandFilterTest, RedesignRepeatsTheDesignFromTheStoredEdges)
{
    TSEBandPassRMS band(48000.0);
    band.setBand(300.0, 3000.0);
    const BiquadCoefficients low = band.lowPass();
    const BiquadCoefficients high = band.highPass();
    band.redesign();
    // Compared exactly, not within a tolerance: the same edges and rate must give identical
    // coefficients.
    EXPECT_EQ(band.lowPass().b0, low.b0);
    EXPECT_EQ(band.lowPass().a1, low.a1);
    EXPECT_EQ(band.highPass().b2, high.b2);
    EXPECT_EQ(band.highPass().a2, high.a2);
    // The edges are stored as given, not prewarped; otherwise each redesign would warp them again.
    EXPECT_EQ(band.lowEdge(), 300.0);
    EXPECT_EQ(band.highEdge(), 3000.0);
}

TEST(BandFilterTest, EdgesAtOrBeyondHalfTheRateAreDesignedBelowIt)
{
    const double rate = 44100.0;
    // At half the rate the prewarp tangent has its pole and beyond it can turn negative, while an
    // edge of 0 would divide by zero. The design must therefore move such edges into the usable
    // range first.
    for (double edge : {22050.0, 30000.0, 1e9, 0.0, -5.0}) {
        SCOPED_TRACE(edge);
        TSEBandPassRMS band(rate);
        band.setBand(edge, edge);
        for (const BiquadCoefficients& c : {band.lowPass(), band.highPass()}) {
            EXPECT_TRUE(std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2));
            EXPECT_TRUE(std::isfinite(c.a1) && std::isfinite(c.a2));
            // Stable: both poles inside the unit circle.
            EXPECT_LT(std::fabs(c.a2), 1.0);
            // Together with |a2| < 1 this is the stability condition of a second-order section: a1
            // = -1.8 with a2 = 0.82 passes, since 1.8 < 1.82.
            EXPECT_LT(std::fabs(c.a1), 1.0 + c.a2);
        }
        const double energy = measuredGain(band, 1000.0, rate);
        EXPECT_TRUE(std::isfinite(energy));
    }
    // An upper edge past half the rate leaves the low-pass nearly open.
    TSEFilterRMS low(BiquadKind::LowPass, 1, rate, 40000.0);
    EXPECT_NEAR(measuredGain(low, 1000.0, rate), 1.0, 0.01);
}

TEST(BandFilterTest, BandPassWithUnsupportedStageCountMeasuresNothing)
{
    const std::vector<float> x(64, 0.5f);
    // One and two stages are supported; other counts answer an energy of exactly 0, even for this
    // non-zero input.
    for (int stages : {0, 3, -1}) {
        TSEBandPassRMS band(44100.0, stages);
        band.setBand(250.0, 4000.0);
        EXPECT_EQ(band.process(x.data(), x.data(), 64), 0.0);
    }
    TSEBandPassRMS two(44100.0, 2);
    two.setBand(250.0, 4000.0);
    // The constant input is still in its transient over 64 samples, so the high-pass lets some
    // energy through.
    EXPECT_GT(two.process(x.data(), x.data(), 64), 0.0);
}
