/*
 * Splits each channel of each side into bass and the rest, weights the parts separately and adds
 * the sides up. setPosition derives the weights from the side gains and process glides to them. An
 * immediate position also clears the filters, which is how prepare resets them.
 */
#include "engine/Crossfader_Algorithm_FastBass.h"

using namespace Crossfader;

Crossfader_Algorithm_FastBass::Crossfader_Algorithm_FastBass()
{
    Crossfader_Algorithm_FastBass::prepare(kDefaultSampleRate, 0);
}

void Crossfader_Algorithm_FastBass::prepare(double sampleRate, int32_t)
{
    m_k = perSample(50.0, sampleRate);
    m_coefficient = perSample(2000.0, sampleRate);
    setPosition(1.0, 1.0, true);
}

void Crossfader_Algorithm_FastBass::resetFilters() noexcept
{
    for (auto& side : m_filters)
        for (LowPassSection& s : side)
            s.reset();
}

void Crossfader_Algorithm_FastBass::setPosition(double gainA, double gainB, bool immediate)
{
    const double gains[2] = {gainA, gainB};
    for (int s = 0; s < 2; ++s) {
        // 0 below gain 0.475, 1 above 0.525.
        m_bass[s].target = std::clamp(fullFromMiddle(10.0 * gains[s] - 4.75), 0.0, 1.0);
        // Gains of 0.6 and 0.4 give bass weights 1 and 0, but top weights 1 and 0.8.
        m_top[s].target = fullFromMiddle(gains[s]);
        if (immediate) {
            m_bass[s].jump();
            m_top[s].jump();
        }
    }
    // The filters stand still while another style is chosen, so their old state must not sound
    // when this one returns.
    if (immediate)
        resetFilters();
}

void Crossfader_Algorithm_FastBass::process(const double* const sideA[2], const double* const sideB[2],
                                            double* const out[2], int32_t count, double, double, bool)
{
    const double* const* sides[2] = {sideA, sideB};
    for (int32_t i = 0; i < count; ++i) {
        for (int s = 0; s < 2; ++s) {
            m_bass[s].step(m_k);
            m_top[s].step(m_k);
        }
        for (int ch = 0; ch < 2; ++ch) {
            double sum = 0.0;
            for (int s = 0; s < 2; ++s) {
                const double x = sides[s][ch][i];
                LowPassSection& f = m_filters[s][ch];
                // The high-pass is taken before the section moves on.
                const double high = x - f.low - f.band;
                f.process(x, m_coefficient);
                // x - high is the bass part, so with both weights at 1 the terms add up to x and
                // the side passes unaltered.
                sum += m_bass[s].value * (x - high) + m_top[s].value * high;
            }
            out[ch][i] = sum;
        }
    }
    for (int s = 0; s < 2; ++s) {
        m_bass[s].snap();
        m_top[s].snap();
    }
}
