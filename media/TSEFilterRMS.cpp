/*
 * Designs second-order filter sections and runs a cascade of them to measure energy. designBiquad
 * turns an edge frequency into normalized coefficients, which all stages of a filter share while
 * each keeps its own history.
 */
#include "media/TSEFilterRMS.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

double maximumBiquadEdge(double sampleRate) noexcept
{
    // At 44100 Hz the highest edge is 21609 Hz and the lowest 0.441 Hz.
    return 0.49 * sampleRate;
}

double minimumBiquadEdge(double sampleRate) noexcept
{
    return 1e-5 * sampleRate;
}

BiquadCoefficients designBiquad(BiquadKind kind, double f, double sampleRate, double q) noexcept
{
    BiquadCoefficients out;
    // The negated comparisons also catch NaN, which would pass a plain "<= 0" test.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || !(q > 0.0) || std::isnan(f))
        return out;
    f = std::clamp(f, minimumBiquadEdge(sampleRate), maximumBiquadEdge(sampleRate));

    const double period = 1.0 / sampleRate;
    // Prewarped angular edge: the bilinear transform bends the frequency axis, and this places the
    // digital edge exactly at f.
    const double w = 2.0 * sampleRate * std::tan(kPi * f * period);

    // Analog prototype (b0 + b1·s + b2·s²) / (a0 + a1·s + a2·s²).
    const double a0 = 1.0, a1 = 1.0 / (w * q), a2 = 1.0 / (w * w);
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    // The high-pass keeps only the s² term, so a constant input fades to zero.
    if (kind == BiquadKind::HighPass) {
        b0 = 0.0;
        b2 = 1.0 / (w * w);
    }

    // Bilinear transform, s = (1/d)·(z − 1)/(z + 1) with d = T/2.
    const double d = period / 2.0;
    const double d2 = d * d;
    // Numerator and denominator are both multiplied by d²·(z + 1)²; collecting powers of z gives
    // these sums.
    out.b0 = b0 * d2 + b1 * d + b2;
    out.b1 = 2.0 * (b0 * d2 - b2);
    out.b2 = b0 * d2 - b1 * d + b2;
    out.a0 = a0 * d2 + a1 * d + a2;
    out.a1 = 2.0 * (a0 * d2 - a2);
    out.a2 = a0 * d2 - a1 * d + a2;

    // a0 itself stays undivided, because every division here needs its original value.
    out.b0 /= out.a0;
    out.b1 /= out.a0;
    out.b2 /= out.a0;
    out.a1 /= out.a0;
    out.a2 /= out.a0;
    return out;
}

TSEFilterRMS::TSEFilterRMS(BiquadKind kind, int stages, double sampleRate, double cutoff, double q)
    : m_kind(kind)
    , m_stages(std::clamp(stages, 1, kMaxStages))
    , m_sampleRate(sampleRate)
    , m_samplePeriod(sampleRate != 0.0 ? 1.0 / sampleRate : 1.0)
    , m_cutoff(cutoff)
    , m_q(q)
    , m_coefficients(designBiquad(kind, cutoff, sampleRate, q))
{
}

double TSEFilterRMS::process(const float* left, const float* right, int n) noexcept
{
    double energy = 0.0;
    for (int i = 0; i < n; ++i) {
        double x = right ? double(left[i]) + double(right[i]) : double(left[i]);
        for (int s = 0; s < m_stages; ++s)
            x = m_state[s].tick(m_coefficients, x);
        energy += x * x;
    }
    return energy;
}
