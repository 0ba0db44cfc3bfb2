#include "effects/TSEPhaser.h"

#include <algorithm>
#include <cmath>

namespace {
// The most feedback the loop takes far below the notch: there it and the loop
// through the previous output together gain 0.9.
constexpr double DcFeedback = 0.8;
// The fed-back signal's lowest frequency (Hz). Below it the loop is open, so
// the phaser passes the music's DC as it is at every resonance; low enough
// that the bass the resonance raises keeps its level above 20 Hz.
constexpr double FeedbackFloor = 0.5;
}  // namespace

TSEPhaser::TSEPhaser(double sampleRate, EffectListener*, bool)
    : m_sampleRate(sampleRate > 0.0 ? sampleRate : 44100.0), m_twoPiOverRate(2.0 * M_PI / m_sampleRate),
      m_rateOverPi(m_sampleRate / M_PI), m_floorK(m_rateOverPi / FeedbackFloor)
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
    // Limited to full scale, so that no setting can grow without bound.
    const double fed = std::clamp(in, -1.0, 1.0);
    // A gain of 0.9 round the loop at DC is a gain of 21 from the input's DC
    // to the output, and a mode that takes seconds to die away: the music's
    // own slight offset came out as a DC that stayed after the deck stopped.
    // Only the part above the floor is fed back.
    const double aboveFloor = (m_floorK * (fed - c.floor.x1) + (m_floorK - 1.0) * c.floor.y1) / (1.0 + m_floorK);
    c.floor.x1 = fed;
    c.floor.y1 = aboveFloor;
    // Its part above a tenth of the notch frequency, kept settled at every
    // resonance so that raising it starts from rest.
    const double kh = k * 10.0;
    const double high = (kh * (fed - c.highPass.x1) + (kh - 1.0) * c.highPass.y1) / (1.0 + kh);
    c.highPass.x1 = fed;
    c.highPass.y1 = high;
    // Far below the notch the low-passes pass everything and the six
    // all-passes turn the signal a whole turn, so this loop and the one
    // through the previous output (0.3 of it in x) gain 0.3 (1 + 1 / (1 -
    // feedback)) / 2 together: 1 at a feedback of 0.82, where the two would
    // lock onto an offset at the limit above. So down there the feedback
    // stays at DcFeedback, a loop gain of 0.9, and only the part above a
    // tenth of the notch, where the phaser's peaks lie, gets the rest.
    if (m_feedback <= DcFeedback)
        in = m_feedback * aboveFloor + x;
    else
        in = DcFeedback * aboveFloor + (m_feedback - DcFeedback) * high + x;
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
