#include "engine/Crossfader_Algorithm_Vocoder.h"

using namespace Crossfader;

Crossfader_Algorithm_Vocoder::Crossfader_Algorithm_Vocoder(int sectionsPerBand)
    : m_modulator(sectionsPerBand), m_carrier{Splitter(sectionsPerBand), Splitter(sectionsPerBand)}
{
    Crossfader_Algorithm_Vocoder::prepare(kDefaultSampleRate, 0);
}

void Crossfader_Algorithm_Vocoder::prepare(double sampleRate, int32_t)
{
    m_option = 0;
    m_k = perSample(50.0, sampleRate);
    Splitter::coefficients(sampleRate, m_coefficients);
    m_modulator.reset();
    m_carrier[0].reset();
    m_carrier[1].reset();
    for (int n = 0; n < Splitter::kBands; ++n)
        m_modulatorEnvelope[n] = m_carrierEnvelope[n] = 0.0;
}

void Crossfader_Algorithm_Vocoder::setPosition(double gainA, double gainB, bool immediate)
{
    m_swapped = m_option != 0;
    const double modulatorGain = m_swapped ? gainB : gainA;
    const double carrierGain = m_swapped ? gainA : gainB;
    m_modulatorDry.target = modulatorGain;
    m_carrierDry.target = riseSecondHalf(carrierGain);
    m_vocoded.target = triangle(carrierGain);
    if (immediate) {
        m_modulatorDry.jump();
        m_carrierDry.jump();
        m_vocoded.jump();
    }
}

void Crossfader_Algorithm_Vocoder::process(const double* const sideA[2], const double* const sideB[2],
                                           double* const out[2], int32_t count, double, double, bool)
{
    const double* const* modulator = m_swapped ? sideB : sideA;
    const double* const* carrier = m_swapped ? sideA : sideB;
    constexpr int last = Splitter::kFilteredBands;
    double m[Splitter::kBands], l[Splitter::kBands], r[Splitter::kBands];

    for (int32_t i = 0; i < count; ++i) {
        m_modulatorDry.step(m_k);
        m_carrierDry.step(m_k);
        m_vocoded.step(m_k);

        m_modulator.split((modulator[0][i] + modulator[1][i]) * 0.5, m_coefficients, m);
        m_carrier[0].split(carrier[0][i], m_coefficients, l);
        m_carrier[1].split(carrier[1][i], m_coefficients, r);

        double vocodedL = 0.0, vocodedR = 0.0;
        for (int n = 0; n <= last; ++n) {
            double& em = m_modulatorEnvelope[n];
            double& ec = m_carrierEnvelope[n];
            em += (std::fabs(m[n]) - em) * m_k;
            ec += (std::fabs((l[n] + r[n]) * 0.5) - ec) * m_k;
            // Each band brings the carrier up to the modulator's level, less
            // what the carrier's dry signal already contributes; the
            // remainder band follows the modulator alone.
            const double wanted = n < last ? std::max(0.0, em - m_carrierDry.value * ec) : em;
            const double ratio = std::min(safeRatio(wanted, ec), 1.0);
            vocodedL += l[n] * ratio;
            vocodedR += r[n] * ratio;
        }
        out[0][i] = carrier[0][i] * m_carrierDry.value + modulator[0][i] * m_modulatorDry.value
                    + vocodedL * m_vocoded.value;
        out[1][i] = carrier[1][i] * m_carrierDry.value + modulator[1][i] * m_modulatorDry.value
                    + vocodedR * m_vocoded.value;
    }
    m_modulatorDry.snap();
    m_carrierDry.snap();
    m_vocoded.snap();
}
