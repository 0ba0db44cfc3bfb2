#pragma once
// Splits one signal into eight bands for the morphing and band-ducking
// crossfaders: seven low-passes, an octave apart from about 16 Hz up, each
// take their band off what the previous ones left, and the eighth band is
// the final remainder. A band filter is one or two two-pole sections.
// T is double (one signal) or Stereo (both channels in one pass).
// Threads: owned by one algorithm; audio thread only.

#include "engine/CrossfaderAlgorithm.h"

namespace Crossfader {

template <class T>
class BasicBandSplitter
{
public:
    static constexpr int kFilteredBands = 7;
    static constexpr int kBands = kFilteredBands + 1;

    // The band coefficients for a rate, shared by the splitters of one algorithm.
    static void coefficients(double sampleRate, double (&out)[kFilteredBands]) noexcept
    {
        for (int n = 0; n < kFilteredBands; ++n)
            out[n] = perSample(100.0 * double(1 << n), sampleRate);
    }

    explicit BasicBandSplitter(int sectionsPerBand = 2) noexcept : m_sections(sectionsPerBand == 1 ? 1 : 2) {}

    int sectionsPerBand() const noexcept { return m_sections; }

    void reset() noexcept
    {
        for (auto& band : m_filters)
            for (BasicLowPassSection<T>& s : band)
                s.reset();
    }

    void split(T x, const double (&coefficient)[kFilteredBands], T (&bands)[kBands]) noexcept
    {
        if (m_sections == 2)
            splitWith<2>(x, coefficient, bands);
        else
            splitWith<1>(x, coefficient, bands);
    }

    // split() for a caller that has picked sectionsPerBand() once per buffer.
    template <int Sections>
    void splitWith(T x, const double (&coefficient)[kFilteredBands], T (&bands)[kBands]) noexcept
    {
        T rest = x;
        for (int n = 0; n < kFilteredBands; ++n)
            bands[n] = takeBand<Sections>(n, rest, coefficient[n]);
        bands[kFilteredBands] = rest;
    }

    // One band of one frame: filters band n out of rest (what the bands
    // below it left of the frame), takes it off rest and answers it.
    template <int Sections>
    T takeBand(int n, T& rest, double coefficient) noexcept
    {
        T band = m_filters[n][0].process(rest, coefficient);
        if (Sections == 2)
            band = m_filters[n][1].process(band, coefficient);
        rest -= band;
        return band;
    }

private:
    int m_sections;
    BasicLowPassSection<T> m_filters[kFilteredBands][2];
};

using BandSplitter = BasicBandSplitter<double>;
// Both channels of one side at once.
using StereoBandSplitter = BasicBandSplitter<Stereo>;

// The ratio of two band envelopes; a silent band (envelope 0) gives 0
// instead of 0 / 0.
inline double safeRatio(double numerator, double denominator) noexcept
{
    return denominator > 0.0 ? numerator / denominator : 0.0;
}

} // namespace Crossfader
