/*
 * Isolates a frequency band by running each sample through low-pass and high-pass sections in turn
 * and summing the squared results. Filter history survives both process and setBand, so
 * consecutive windows join without a restart.
 */
#include "media/TSEBandPassRMS.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TSEBandPassRMS::TSEBandPassRMS(double sampleRate, int stages, double q)
    : m_sampleRate(sampleRate)
    , m_samplePeriod(sampleRate != 0.0 ? 1.0 / sampleRate : 1.0)
    , m_q(q)
    , m_stages(stages)
{
}

void TSEBandPassRMS::setBand(double lowEdge, double highEdge) noexcept
{
    m_lowEdge = lowEdge;
    m_highEdge = highEdge;
    redesign();
}

void TSEBandPassRMS::redesign() noexcept
{
    m_lowPass = designBiquad(BiquadKind::LowPass, m_highEdge, m_sampleRate, m_q);
    m_highPass = designBiquad(BiquadKind::HighPass, m_lowEdge, m_sampleRate, m_q);
}

double TSEBandPassRMS::prewarp(double f) const noexcept
{
    // At 44100 Hz, f = 11025 makes the tangent 1 and gives about 14037 Hz.
    return m_sampleRate / kPi * std::tan(kPi * f * m_samplePeriod);
}

double TSEBandPassRMS::process(const float* left, const float* right, int n) noexcept
{
    // The state arrays hold kMaxStages entries; a larger count would index past them.
    if (m_stages < 1 || m_stages > kMaxStages)
        return 0.0;
    double energy = 0.0;
    for (int i = 0; i < n; ++i) {
        // Channels are added, not averaged: identical ones give four times the energy of one.
        double x = right ? double(left[i]) + double(right[i]) : double(left[i]);
        for (int s = 0; s < m_stages; ++s) {
            x = m_lowState[s].tick(m_lowPass, x);
            x = m_highState[s].tick(m_highPass, x);
        }
        energy += x * x;
    }
    return energy;
}
