#include "effects/TSEFlanger.h"

#include <cmath>

TSEFlanger::TSEFlanger(double sampleRate, EffectListener*, bool)
    : m_sampleRate(sampleRate > 0.0 ? sampleRate : 44100.0),
      m_ringLength(static_cast<int>(m_sampleRate * 0.1)), m_ring(new double[2 * m_ringLength]())
{
}

double TSEFlanger::manualFrequency(double knob) noexcept
{
    return std::pow(400.0 / 3.0, knob) * 60.0;
}

void TSEFlanger::setParameters(bool lfoOn, double knob, double feedback) noexcept
{
    m_lfoOn = lfoOn;
    m_knob = knob;
    m_feedback = feedback;
    m_manualDelay = 1.0 / manualFrequency(knob);
    m_lfoPeriod = lfoPeriodAt(knob);
}

void TSEFlanger::process(const double* inL, const double* inR, double* outL, double* outR, int count,
                         bool send) noexcept
{
    const double a = m_feedback;
    const double twoPi = 2.0 * M_PI;
    for (int n = 0; n < count; ++n) {
        double x = m_write - m_currentDelay;
        while (x < 0.0)
            x += m_ringLength;
        int i = static_cast<int>(x);
        // A delay a hair above a whole number of samples (where the glide
        // settles when the delay comes down to one) puts the read a hair
        // before a ring slot; wrapped from below 0 it rounds to the ring's
        // end. The position wraps with the index, or the fraction would be
        // the ring's length and the read a burst far above the signal.
        if (i >= m_ringLength) {
            i -= m_ringLength;
            x -= m_ringLength;
        }
        const int j = (i + 1) % m_ringLength;
        const double f = x - i;
        const double dL = (1.0 - f) * m_ring[2 * i] + f * m_ring[2 * j] + 1e-30;
        const double dR = (1.0 - f) * m_ring[2 * i + 1] + f * m_ring[2 * j + 1] + 1e-30;
        const double vL = (1.0 - a) * inL[n] + a * dL;
        const double vR = (1.0 - a) * inR[n] + a * dR;
        if (send) {
            outL[n] = a * dL * (1.0 + a);
            outR[n] = a * dR * (1.0 + a);
        } else {
            outL[n] = vL * (1.0 + a);
            outR[n] = vR * (1.0 + a);
        }
        m_ring[2 * m_write] = vL;
        m_ring[2 * m_write + 1] = vR;
        m_write = (m_write + 1) % m_ringLength;
        if (m_lfoOn) {
            m_lfoPhase += twoPi / (m_sampleRate * m_lfoPeriod);
            if (m_lfoPhase >= twoPi)
                m_lfoPhase -= twoPi;
            const double s = (std::sin(m_lfoPhase) + 1.0) * 0.5;
            m_targetDelay = m_sampleRate / (std::pow(32.0, s) * 250.0);
        } else {
            m_targetDelay = m_manualDelay * m_sampleRate;
        }
        m_currentDelay += (m_targetDelay - m_currentDelay) * 0.002;
    }
}
