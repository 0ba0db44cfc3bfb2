#include "engine/Crossfader_Algorithm_Vocoder.h"

using namespace Crossfader;

void Crossfader_Algorithm_Vocoder::setPosition(double gainA, double gainB, bool immediate)
{
    m_swapped = m_option != 0;
    const double modulatorGain = m_swapped ? gainB : gainA;
    const double carrierGain = m_swapped ? gainA : gainB;
    setGains(modulatorGain, riseSecondHalf(carrierGain), triangle(carrierGain), immediate);
}

void Crossfader_Algorithm_Vocoder::process(const double* const sideA[2], const double* const sideB[2],
                                           double* const out[2], int32_t count, double, double, bool)
{
    const double* const* modulator = m_swapped ? sideB : sideA;
    const double* const* carrier = m_swapped ? sideA : sideB;
    for (int32_t i = 0; i < count; ++i) {
        stepGains();
        const double carrierDry = m_gains[CarrierDry].value;
        split((modulator[0][i] + modulator[1][i]) * 0.5, carrier[0][i], carrier[1][i]);

        double vocodedL = 0.0, vocodedR = 0.0;
        for (int n = 0; n < kBands; ++n) {
            double& em = m_referenceEnvelope[n];
            double& ec = m_channelEnvelope[n];
            follow(em, m_reference[n]);
            follow(ec, (m_left[n] + m_right[n]) * 0.5);
            // Each band brings the carrier up to the modulator's level, less
            // what the carrier's dry signal already contributes; the
            // remainder band follows the modulator alone.
            const double wanted = n < kRest ? std::max(0.0, em - carrierDry * ec) : em;
            const double ratio = std::min(safeRatio(wanted, ec), 1.0);
            vocodedL += m_left[n] * ratio;
            vocodedR += m_right[n] * ratio;
        }
        const double modulatorDry = m_gains[ModulatorDry].value, vocoded = m_gains[Vocoded].value;
        out[0][i] = carrier[0][i] * carrierDry + modulator[0][i] * modulatorDry + vocodedL * vocoded;
        out[1][i] = carrier[1][i] * carrierDry + modulator[1][i] * modulatorDry + vocodedR * vocoded;
    }
    snapGains();
}
