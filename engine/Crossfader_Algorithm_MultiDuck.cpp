#include "engine/Crossfader_Algorithm_MultiDuck.h"

using namespace Crossfader;

Crossfader_Algorithm_MultiDuck::Crossfader_Algorithm_MultiDuck()
{
    Crossfader_Algorithm_MultiDuck::prepare(kDefaultSampleRate, 0);
}

void Crossfader_Algorithm_MultiDuck::prepare(double sampleRate, int32_t)
{
    m_option = 0;
    m_k = perSample(50.0, sampleRate);
    Splitter::coefficients(sampleRate, m_coefficients);
    m_key.reset();
    m_ducked[0].reset();
    m_ducked[1].reset();
    for (double& e : m_keyEnvelope)
        e = 0.0;
    for (double& e : m_signalEnvelope)
        e = 0.0;
}

void Crossfader_Algorithm_MultiDuck::setPosition(double gainA, double gainB, bool immediate)
{
    m_swapped = m_option != 0;
    const double duckedSideGain = m_swapped ? gainB : gainA;
    const double keyGain = m_swapped ? gainA : gainB;
    m_duckedDry.target = riseSecondHalf(duckedSideGain);
    m_keyDry.target = fullFromMiddle(keyGain);
    m_duckedGain.target = triangle(keyGain);
    if (immediate) {
        m_duckedDry.jump();
        m_keyDry.jump();
        m_duckedGain.jump();
    }
}

void Crossfader_Algorithm_MultiDuck::process(const double* const sideA[2], const double* const sideB[2],
                                             double* const out[2], int32_t count, double, double, bool)
{
    const double* const* ducked = m_swapped ? sideB : sideA;
    const double* const* key = m_swapped ? sideA : sideB;
    constexpr int last = Splitter::kFilteredBands;
    double k[Splitter::kBands], l[Splitter::kBands], r[Splitter::kBands];

    for (int32_t i = 0; i < count; ++i) {
        m_duckedDry.step(m_k);
        m_keyDry.step(m_k);
        m_duckedGain.step(m_k);

        m_key.split((key[0][i] + key[1][i]) * 0.5, m_coefficients, k);
        m_ducked[0].split(ducked[0][i], m_coefficients, l);
        m_ducked[1].split(ducked[1][i], m_coefficients, r);

        double duckedL = 0.0, duckedR = 0.0;
        for (int n = 0; n < last; ++n) {
            double& ek = m_keyEnvelope[n];
            double& es = m_signalEnvelope[n];
            ek += (std::fabs(k[n]) - ek) * m_k;
            es += (std::fabs((l[n] + r[n]) * 0.5) - es) * m_k;
            // What of the band stands above the key's band survives.
            const double gain = safeRatio(std::max(0.0, es - ek), es);
            duckedL += l[n] * gain;
            duckedR += r[n] * gain;
        }
        double& er = m_keyEnvelope[last];
        er += (std::fabs(k[last]) - er) * m_k;
        const double restGain = std::max(0.0, 1.0 - er);
        duckedL += l[last] * restGain;
        duckedR += r[last] * restGain;

        out[0][i] = ducked[0][i] * m_duckedDry.value + key[0][i] * m_keyDry.value + duckedL * m_duckedGain.value;
        out[1][i] = ducked[1][i] * m_duckedDry.value + key[1][i] * m_keyDry.value + duckedR * m_duckedGain.value;
    }
    m_duckedDry.snap();
    m_keyDry.snap();
    m_duckedGain.snap();
}
