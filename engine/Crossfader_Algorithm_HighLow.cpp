/*
 * Mixes one side through a high-pass and the other through a low-pass, each blended with its dry
 * signal near one end of the fader. setPosition assigns the roles and turns the gains into
 * coefficients and blend weights; process glides these six values and filters with them. Only
 * prepare clears the filter states, so they carry over even an immediate position.
 */
#include "engine/Crossfader_Algorithm_HighLow.h"

using namespace Crossfader;

Crossfader_Algorithm_HighLow::Crossfader_Algorithm_HighLow()
{
    Crossfader_Algorithm_HighLow::prepare(kDefaultSampleRate, 0);
}

void Crossfader_Algorithm_HighLow::prepare(double sampleRate, int32_t)
{
    m_option = 0;
    m_swapped = false;
    m_base = perSample(40000.0, sampleRate);
    m_k = perSample(50.0, sampleRate);
    for (Glide* g : {&m_highCoefficient, &m_lowCoefficient})
        g->target = g->value = m_base;
    for (int ch = 0; ch < 2; ++ch) {
        m_highSection[ch].reset();
        m_lowSections[ch][0].reset();
        m_lowSections[ch][1].reset();
    }
    // Gains of 1 leave both sides dry, as pHigh is 0 and pLow is 1. The option is cleared earlier
    // because setPosition reads it.
    setPosition(1.0, 1.0, true);
}

// Closed below 0.1, opening exponentially up to the base at 0.9, fully open
// at 1; continuous at both joints.
double Crossfader_Algorithm_HighLow::coefficient(double p) const noexcept
{
    if (p < 0.1)
        return m_base * std::exp(-5.0);
    if (p <= 0.9)
        return m_base * std::exp(5.0 * (1.25 * p - 1.125));
    // The end value of 1 matters to the high-pass side: its filtered weight stays 1 there, and it
    // falls silent only because the fully open low-pass takes away the whole signal.
    return m_base + 10.0 * (p - 0.9) * (1.0 - m_base);
}

void Crossfader_Algorithm_HighLow::setPosition(double gainA, double gainB, bool immediate)
{
    // Latched together with the targets; otherwise process could feed a side into weights computed
    // for the other role.
    m_swapped = m_option != 0;
    // p is how far the fader has moved away from each role's own side.
    const double pHigh = 1.0 - (m_swapped ? gainB : gainA);
    const double pLow = m_swapped ? gainA : gainB;

    m_highCoefficient.target = coefficient(pHigh);
    m_highFiltered.target = pHigh < 0.1 ? 10.0 * pHigh : 1.0;
    m_highDry.target = pHigh < 0.1 ? 1.0 - 10.0 * pHigh : 0.0;

    m_lowCoefficient.target = coefficient(pLow);
    // At pLow 0.05 the low-pass is fading in at 0.5 with no dry signal; at 0.95 filtered and dry
    // are 0.5 each.
    m_lowFiltered.target = pLow < 0.1 ? 10.0 * pLow : (pLow <= 0.9 ? 1.0 : 10.0 * (1.0 - pLow));
    m_lowDry.target = pLow > 0.9 ? 1.0 - 10.0 * (1.0 - pLow) : 0.0;

    if (immediate) {
        for (Glide* g : {&m_highCoefficient, &m_lowCoefficient, &m_highFiltered, &m_highDry, &m_lowFiltered, &m_lowDry})
            g->jump();
    }
}

void Crossfader_Algorithm_HighLow::process(const double* const sideA[2], const double* const sideB[2],
                                           double* const out[2], int32_t count, double, double, bool)
{
    const double* const* high = m_swapped ? sideB : sideA;
    const double* const* low = m_swapped ? sideA : sideB;
    for (int32_t i = 0; i < count; ++i) {
        m_highCoefficient.step(m_k);
        m_lowCoefficient.step(m_k);
        m_highFiltered.step(m_k);
        m_highDry.step(m_k);
        m_lowFiltered.step(m_k);
        m_lowDry.step(m_k);
        for (int ch = 0; ch < 2; ++ch) {
            const double xh = high[ch][i];
            const double highPassed = xh - m_highSection[ch].process(xh, m_highCoefficient.value);
            const double xl = low[ch][i];
            // Two sections in series cut more steeply than the single one behind the high-pass.
            const double lowPassed = m_lowSections[ch][1].process(m_lowSections[ch][0].process(xl, m_lowCoefficient.value),
                                                                  m_lowCoefficient.value);
            out[ch][i] = m_highFiltered.value * highPassed + m_lowFiltered.value * lowPassed + m_highDry.value * xh
                         + m_lowDry.value * xl;
        }
    }
    for (Glide* g : {&m_highCoefficient, &m_lowCoefficient, &m_highFiltered, &m_highDry, &m_lowFiltered, &m_lowDry})
        g->snap();
}
