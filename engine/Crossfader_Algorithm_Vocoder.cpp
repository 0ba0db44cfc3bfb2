/*
 * Imposes the band levels of one deck, the modulator, on the other, the carrier, and blends the
 * result with both dry signals. setPosition fixes the roles and the targets of three gains;
 * process picks the variant of run that fits the filter order, and run works through the block in
 * chunks, splitting first and then scaling each band by a ratio of envelopes. Gains and envelopes
 * carry over from block to block.
 */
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

// The band filters run a chunk of frames at a time (splitChunk), both
// carrier channels side by side (Stereo lanes), each value computed as it
// would be frame by frame.
template <int Sections>
void Crossfader_Algorithm_Vocoder::run(const double* const* modulator, const double* const* carrier,
                                       double* const out[2], int32_t count) noexcept
{
    // Asked once per block: settled gains keep the values read here, while gliding ones are
    // stepped and read again for each frame.
    const bool gliding = !gainsSettled();
    double modulatorDry = m_gains[ModulatorDry].value, carrierDry = m_gains[CarrierDry].value;
    double vocoded = m_gains[Vocoded].value;
    for (int32_t at = 0; at < count; at += kChunk) {
        // The last chunk takes only what is left, so a count that is not a multiple of kChunk
        // stays within the block.
        const int frames = int(std::min<int32_t>(kChunk, count - at));
        for (int i = 0; i < frames; ++i) {
            m_chunkReference[i] = (modulator[0][at + i] + modulator[1][at + i]) * 0.5;
            m_chunkChannels[i] = Stereo{carrier[0][at + i], carrier[1][at + i]};
        }
        splitChunk<Sections>(frames);

        for (int i = 0; i < frames; ++i) {
            if (gliding) {
                stepGains();
                modulatorDry = m_gains[ModulatorDry].value;
                carrierDry = m_gains[CarrierDry].value;
                vocoded = m_gains[Vocoded].value;
            }
            Stereo vocodedFrame = {0.0, 0.0};
            for (int n = 0; n < kBands; ++n) {
                double& em = m_referenceEnvelope[n];
                double& ec = m_channelEnvelope[n];
                const Stereo band = m_channelBands[n][i];
                follow(em, m_referenceBands[n][i]);
                follow(ec, (band[0] + band[1]) * 0.5);
                // Each band brings the carrier up to the modulator's level,
                // less what the carrier's dry signal already contributes;
                // the remainder band follows the modulator alone.
                const double wanted = n < kRest ? std::max(0.0, em - carrierDry * ec) : em;
                // The limit of 1 means a band is lowered but not boosted. With em 0.5, ec 0.4 and
                // carrierDry 0.5, wanted is 0.3 and the ratio 0.75.
                const double ratio = std::min(safeRatio(wanted, ec), 1.0);
                vocodedFrame += band * ratio;
            }
            const int32_t f = at + i;
            out[0][f] = carrier[0][f] * carrierDry + modulator[0][f] * modulatorDry + vocodedFrame[0] * vocoded;
            out[1][f] = carrier[1][f] * carrierDry + modulator[1][f] * modulatorDry + vocodedFrame[1] * vocoded;
        }
    }
}
