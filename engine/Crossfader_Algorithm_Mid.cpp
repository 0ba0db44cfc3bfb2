/*
 * Mixes one side through a band-pass and the other through a notch, which is the input minus such
 * a band. setPosition assigns the roles from the option, and setRole turns each role's gain into
 * band edges and weights. process glides those values and runs two low-passes per role and channel
 * to form the band.
 */
#include "engine/Crossfader_Algorithm_Mid.h"

using namespace Crossfader;

Crossfader_Algorithm_Mid::Crossfader_Algorithm_Mid()
{
    Crossfader_Algorithm_Mid::prepare(kDefaultSampleRate, 0);
}

void Crossfader_Algorithm_Mid::prepare(double sampleRate, int32_t)
{
    m_option = 0;
    m_swapped = false;
    m_base = perSample(40000.0, sampleRate);
    m_top = perSample(4000.0, sampleRate);
    m_k = perSample(50.0, sampleRate);
    for (RoleState& role : m_roles) {
        for (int ch = 0; ch < 2; ++ch) {
            role.lower[ch].reset();
            role.band[ch].reset();
        }
    }
    setPosition(1.0, 1.0, true);
}

// p selects the band's edges (the band closes towards p = 0.9); weightGain
// the side's own fade-in and dry weights.
void Crossfader_Algorithm_Mid::setRole(RoleState& role, double p, double weightGain) const noexcept
{
    // highCoefficient drives the low-pass that process subtracts, so it sets the band's lower
    // edge; lowCoefficient sets the upper one.
    if (p < 0.1) {
        role.highCoefficient.target = m_base * std::exp(-5.0);
        role.lowCoefficient.target = m_base;
    } else if (p > 0.9) {
        role.highCoefficient.target = m_top;
        role.lowCoefficient.target = m_top;
    } else {
        // s runs from 0 at p = 0.1 to 1 at p = 0.9, where both coefficients come out as m_top. It
        // must not go negative, because pow with these fractional exponents would return NaN.
        const double s = 1.25 * (p - 0.1);
        role.highCoefficient.target = m_top * std::exp(3.0 * (std::pow(s, 0.3) - 1.0));
        role.lowCoefficient.target = m_base - std::exp(9.0 * (std::pow(s, 0.05) - 1.0)) * (m_base - m_top);
    }
    // The weights' joints are the single-precision values the controls use.
    const double x = weightGain;
    if (x < double(0.1f)) {
        role.faded.target = 10.0 * x;
        role.dry.target = 0.0;
    } else if (x <= double(0.9f)) {
        role.faded.target = 1.0;
        role.dry.target = 0.0;
    } else {
        // At 0.95 both weights are about 0.5, so the filtered signal hands over to the dry one.
        role.faded.target = 10.0 * (1.0 - x);
        role.dry.target = 10.0 * (x - double(0.9f));
    }
}

void Crossfader_Algorithm_Mid::setPosition(double gainA, double gainB, bool immediate)
{
    m_swapped = m_option != 0;
    const double bandGain = m_swapped ? gainB : gainA;
    const double notchGain = m_swapped ? gainA : gainB;
    // Gains that add up to 1 give both roles the same p, for example 0.7 from gains 0.3 and 0.7,
    // so the notch targets the very band that the other side keeps.
    setRole(m_roles[Band], 1.0 - bandGain, bandGain);
    setRole(m_roles[Notch], notchGain, notchGain);
    if (immediate) {
        for (RoleState& role : m_roles) {
            role.highCoefficient.jump();
            role.lowCoefficient.jump();
            role.faded.jump();
            role.dry.jump();
        }
    }
}

void Crossfader_Algorithm_Mid::process(const double* const sideA[2], const double* const sideB[2],
                                       double* const out[2], int32_t count, double, double, bool)
{
    // The order must match the Band and Notch indices, because r selects both the side and its
    // role.
    const double* const* sides[2] = {m_swapped ? sideB : sideA, m_swapped ? sideA : sideB};
    for (int32_t i = 0; i < count; ++i) {
        double sum[2] = {0.0, 0.0};
        for (int r = 0; r < 2; ++r) {
            RoleState& role = m_roles[r];
            role.highCoefficient.step(m_k);
            role.lowCoefficient.step(m_k);
            role.faded.step(m_k);
            role.dry.step(m_k);
            for (int ch = 0; ch < 2; ++ch) {
                const double x = sides[r][ch][i];
                const double lower = role.lower[ch].process(x, role.highCoefficient.value);
                const double band = role.band[ch].process(x - lower, role.lowCoefficient.value);
                const double kept = r == Band ? band : x - band;
                sum[ch] += kept * role.faded.value + x * role.dry.value;
            }
        }
        out[0][i] = sum[0];
        out[1][i] = sum[1];
    }
    for (RoleState& role : m_roles) {
        role.highCoefficient.snap();
        role.lowCoefficient.snap();
        role.faded.snap();
        role.dry.snap();
    }
}
