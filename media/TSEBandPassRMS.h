#pragma once
// One frequency band of the beat analysis: a second-order low-pass at the
// band's upper edge followed by a second-order high-pass at its lower edge
// (Q 0.707 each, one or two stages of the pair), measuring a window's band
// energy.
//
//   vyr::ref_ptr<TSEBandPassRMS> mid(new TSEBandPassRMS(44100, 1));
//   mid->setBand(250, 4000);
//   double energy = mid->process(left, right, 220);
//
// Until the first setBand both sections pass their input unchanged. Edges at
// or above half the sample rate are designed just below it. One feeding
// thread owns the object.

#include "media/TSEFilterRMS.h"
#include "state/refcounted.h"

#include <array>

class TSEBandPassRMS : public vyr::refcounted
{
public:
    explicit TSEBandPassRMS(double sampleRate, int stages = 1, double q = 0.707);
    TSEBandPassRMS(const TSEBandPassRMS&) = delete;
    TSEBandPassRMS& operator=(const TSEBandPassRMS&) = delete;

    // Stores both edges (Hz), designs the low-pass from highEdge, then the
    // high-pass from lowEdge.
    void setBand(double lowEdge, double highEdge) noexcept;
    // Designs both sections again from the stored edges, low-pass first.
    void redesign() noexcept;
    // The analog frequency (Hz) that the bilinear transform maps onto f.
    double prewarp(double f) const noexcept;

    // Band energy of left + right (left alone without a right channel): the
    // sum of the squared outputs. A stage count other than 1 or 2 gives 0.
    double process(const float* left, const float* right, int n) noexcept;

    double sampleRate() const noexcept { return m_sampleRate; }
    double samplePeriod() const noexcept { return m_samplePeriod; }
    double lowEdge() const noexcept { return m_lowEdge; }
    double highEdge() const noexcept { return m_highEdge; }
    double q() const noexcept { return m_q; }
    int stages() const noexcept { return m_stages; }
    const BiquadCoefficients& lowPass() const noexcept { return m_lowPass; }
    const BiquadCoefficients& highPass() const noexcept { return m_highPass; }

private:
    static constexpr int kMaxStages = 2;

    double m_sampleRate;
    double m_samplePeriod;
    double m_lowEdge = 0.0;
    double m_highEdge = 0.0;
    double m_q;
    BiquadCoefficients m_lowPass;
    BiquadCoefficients m_highPass;
    int m_stages;
    std::array<BiquadState, kMaxStages> m_lowState{};
    std::array<BiquadState, kMaxStages> m_highState{};
};
