#include "effects/TSEPhaser.h"

#include <algorithm>
#include <cmath>

TSEPhaser::TSEPhaser(double sampleRate, EffectListener*, bool)
    : m_sampleRate(sampleRate > 0.0 ? sampleRate : 44100.0), m_twoPiOverRate(2.0 * M_PI / m_sampleRate),
      m_rateOverPi(m_sampleRate / M_PI)
{
}

double TSEPhaser::manualFrequency(double knob) noexcept
{
    return 20.0 * std::pow(1000.0, knob);
}

void TSEPhaser::setParameters(double knob, bool lfoOn, double sweep, double depth, double resonance, double rate,
                              double stereoDepth) noexcept
{
    m_knob = knob;
    m_lfoOn = lfoOn;
    m_sweep = sweep;
    m_depth = depth;
    m_resonance = resonance;
    m_rate = rate;
    m_stereoDepth = stereoDepth;
}

double TSEPhaser::chain(double x, Channel& c, double k, double r) noexcept
{
    double in = c.y6;
    for (Memory& m : c.lowPass) {
        const double g = (m.x1 + in + (k - 1.0) * m.y1) / (1.0 + k);
        m.x1 = in;
        m.y1 = g;
        in = g;
    }
    // Above about 0.85 the feedback loop, closed once more through the
    // previous output, is unstable and would grow without bound; limiting
    // the fed-back signal to full scale keeps every setting bounded and
    // leaves the stable ones untouched.
    in = m_feedback * std::clamp(in, -1.0, 1.0) + x;
    for (Memory& m : c.allPass) {
        const double y = r * (in + m.y1) - m.x1;
        m.x1 = in;
        m.y1 = y;
        in = y;
    }
    c.y6 = in;
    return (x + in) * 0.5;
}

void TSEPhaser::process(const double* inL, const double* inR, double* outL, double* outR, int count) noexcept
{
    const double period = lfoPeriod(m_knob);
    for (int i = 0; i < count; ++i) {
        if (m_lfoOn) {
            m_phase += 2.0 / (period * m_sampleRate);
            if (m_phase >= 2.0)
                m_phase -= 2.0;
            const double tri = m_phase < 1.0 ? m_phase : 2.0 - m_phase;
            m_targetFrequency = 20.0 * std::pow(1000.0, 0.3 + 0.6 * tri);
        } else {
            m_targetFrequency = manualFrequency(m_knob);
        }
        m_smoothedFrequency += (m_targetFrequency - m_smoothedFrequency) * 0.003;
        m_feedback = std::min(m_resonance, 0.99);
        const double f = m_smoothedFrequency;
        const double k = m_rateOverPi / f;
        const double r = (2.0 - m_twoPiOverRate * f) / (2.0 + m_twoPiOverRate * f);
        const double common = (inL[i] + inR[i]) * 0.5 * 0.1;
        double out = chain(common + m_left.previousOut * 0.3 + inL[i] * 0.6, m_left, k, r) + 1e-30;
        m_left.previousOut = out;
        outL[i] = out;
        out = chain(common + m_right.previousOut * 0.3 + inR[i] * 0.6, m_right, k, r) + 1e-30;
        m_right.previousOut = out;
        outR[i] = out;
    }
}
