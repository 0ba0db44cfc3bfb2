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
    if (sectionsPerBand() == 2)
        run<2>(modulator, carrier, out, count);
    else
        run<1>(modulator, carrier, out, count);
    snapGains();
}

// Both carrier channels go through the band filters and the band weights
// side by side (Stereo lanes), each lane computed as it would be alone.
template <int Sections>
void Crossfader_Algorithm_Vocoder::run(const double* const* modulator, const double* const* carrier,
                                       double* const out[2], int32_t count) noexcept
{
    const bool gliding = !gainsSettled();
    double modulatorDry = m_gains[ModulatorDry].value, carrierDry = m_gains[CarrierDry].value;
    double vocoded = m_gains[Vocoded].value;
    for (int32_t i = 0; i < count; ++i) {
        if (gliding) {
            stepGains();
            modulatorDry = m_gains[ModulatorDry].value;
            carrierDry = m_gains[CarrierDry].value;
            vocoded = m_gains[Vocoded].value;
        }
        splitWith<Sections>((modulator[0][i] + modulator[1][i]) * 0.5, Stereo{carrier[0][i], carrier[1][i]});

        Stereo vocodedFrame = {0.0, 0.0};
        for (int n = 0; n < kBands; ++n) {
            double& em = m_referenceEnvelope[n];
            double& ec = m_channelEnvelope[n];
            follow(em, m_reference[n]);
            follow(ec, (m_channel[n][0] + m_channel[n][1]) * 0.5);
            // Each band brings the carrier up to the modulator's level, less
            // what the carrier's dry signal already contributes; the
            // remainder band follows the modulator alone.
            const double wanted = n < kRest ? std::max(0.0, em - carrierDry * ec) : em;
            const double ratio = std::min(safeRatio(wanted, ec), 1.0);
            vocodedFrame += m_channel[n] * ratio;
        }
        out[0][i] = carrier[0][i] * carrierDry + modulator[0][i] * modulatorDry + vocodedFrame[0] * vocoded;
        out[1][i] = carrier[1][i] * carrierDry + modulator[1][i] * modulatorDry + vocodedFrame[1] * vocoded;
    }
}
