/*
 * Mixes two decks with one gain each, shaped by an adjustable curve. setCurve turns the curve into
 * a slope and a square-root share, setPosition runs both fader gains through law to get the
 * targets, and process glides towards them at the rate that prepare derives from the sample rate.
 */
#include "engine/Crossfader_Algorithm_Standard.h"

using namespace Crossfader;

Crossfader_Algorithm_Standard::Crossfader_Algorithm_Standard()
{
    Crossfader_Algorithm_Standard::prepare(kDefaultSampleRate, 0);
}

void Crossfader_Algorithm_Standard::prepare(double sampleRate, int32_t)
{
    m_k = perSample(1000.0, sampleRate);
}

void Crossfader_Algorithm_Standard::setCurve(double curve)
{
    // The sharpest curve stops short of a vertical cut: 0.97 as the
    // controls store it, in single precision.
    const double c = std::min(curve, double(0.97f));
    // Curve 0.25 gives slope 2 and offset 0.5, half way between the line and the root; curve 0.75
    // gives slope 4 and no root share.
    m_slope = c <= 0.5 ? 2.0 : 1.0 / (1.0 - c);
    m_offset = c <= 0.5 ? 1.0 - 2.0 * c : 0.0;
    setPosition(m_lastA, m_lastB, false);
}

double Crossfader_Algorithm_Standard::law(double x) const noexcept
{
    double g = std::min(x * m_slope, 1.0);
    if (m_offset > 0.0)
        g += m_offset * (std::sqrt(std::max(x, 0.0)) - g);
    return g;
}

void Crossfader_Algorithm_Standard::setPosition(double gainA, double gainB, bool immediate)
{
    m_lastA = gainA;
    m_lastB = gainB;
    m_gain[0].target = law(gainA);
    m_gain[1].target = law(gainB);
    if (immediate) {
        m_gain[0].jump();
        m_gain[1].jump();
    }
}

void Crossfader_Algorithm_Standard::process(const double* const sideA[2], const double* const sideB[2],
                                            double* const out[2], int32_t count, double, double, bool)
{
    // With both gains at their targets there is nothing left to step, so two constants serve the
    // whole block.
    if (m_gain[0].value == m_gain[0].target && m_gain[1].value == m_gain[1].target) {
        const double gA = m_gain[0].value, gB = m_gain[1].value;
        for (int ch = 0; ch < 2; ++ch) {
            const double* a = sideA[ch];
            const double* b = sideB[ch];
            double* o = out[ch];
            for (int32_t i = 0; i < count; ++i)
                o[i] = a[i] * gA + b[i] * gB;
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        m_gain[0].step(m_k);
        m_gain[1].step(m_k);
        for (int ch = 0; ch < 2; ++ch)
            out[ch][i] = sideA[ch][i] * m_gain[0].value + sideB[ch][i] * m_gain[1].value;
    }
    m_gain[0].snap();
    m_gain[1].snap();
}
