#pragma once
// Band filters of the beat analysis: second-order sections designed from the
// analog Butterworth-style prototype (Q 0.707) through the bilinear transform,
// and a cascade of identical sections that measures a window's band energy.
//
//   vyr::ref_ptr<TSEFilterRMS> low(new TSEFilterRMS(BiquadKind::LowPass, 2, 44100, 200));
//   double energy = low->process(left, right, 220);   // sum of squared outputs
//
// One feeding thread owns a filter; nothing here is shared or locked.

#include "state/refcounted.h"

#include <array>

enum class BiquadKind : int { LowPass = 0, HighPass = 1 };

// Coefficients of y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2].
// The others are already divided by a0; a0 keeps its computed value for
// inspection and is not used by the filter.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Designs one section at edge f (Hz). f is kept inside (0, rate/2): the
// prewarp tangent grows without bound at half the rate and the prototype
// divides by the edge. A rate of zero or less leaves the pass-through section.
BiquadCoefficients designBiquad(BiquadKind kind, double f, double sampleRate, double q) noexcept;

// Highest and lowest edge a design accepts at a rate; edges beyond are moved here.
double maximumBiquadEdge(double sampleRate) noexcept;
double minimumBiquadEdge(double sampleRate) noexcept;

// Direct-form I history of one section.
struct BiquadState
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double tick(const BiquadCoefficients& c, double x) noexcept
    {
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
        return y;
    }
};

// A low-pass or high-pass cascade of one or two identical sections.
class TSEFilterRMS : public vyr::refcounted
{
public:
    static constexpr int kMaxStages = 2;

    TSEFilterRMS(BiquadKind kind, int stages, double sampleRate, double cutoff, double q = 0.707);
    TSEFilterRMS(const TSEFilterRMS&) = delete;
    TSEFilterRMS& operator=(const TSEFilterRMS&) = delete;

    // Filters left + right (left alone without a right channel) through every
    // stage and returns the sum of the squared outputs: the band energy of
    // the n samples, without root or mean. The history carries over.
    double process(const float* left, const float* right, int n) noexcept;

    BiquadKind kind() const noexcept { return m_kind; }
    int stages() const noexcept { return m_stages; }
    double sampleRate() const noexcept { return m_sampleRate; }
    double samplePeriod() const noexcept { return m_samplePeriod; }
    double cutoff() const noexcept { return m_cutoff; }
    double q() const noexcept { return m_q; }
    const BiquadCoefficients& coefficients() const noexcept { return m_coefficients; }

private:
    BiquadKind m_kind;
    int m_stages;
    double m_sampleRate;
    double m_samplePeriod;
    double m_cutoff;
    double m_q;
    BiquadCoefficients m_coefficients;
    std::array<BiquadState, kMaxStages> m_state{};
};
