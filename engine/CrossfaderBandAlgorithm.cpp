/*
 * Resets the state the band-wise styles share and hands their three gains new targets.
 */
#include "engine/CrossfaderBandAlgorithm.h"

namespace Crossfader {

BandAlgorithm::BandAlgorithm(int sectionsPerBand)
    : m_referenceSplitter(sectionsPerBand), m_channelSplitter(sectionsPerBand)
{
    // Named with its class because a derived override cannot run during base construction.
    BandAlgorithm::prepare(kDefaultSampleRate, 0);
}

void BandAlgorithm::prepare(double sampleRate, int32_t)
{
    m_option = 0;
    // Steps both gains and envelopes: at 44100 Hz about 0.00113 of the remaining distance per
    // sample.
    m_k = perSample(50.0, sampleRate);
    BandSplitter::coefficients(sampleRate, m_coefficients);
    m_referenceSplitter.reset();
    m_channelSplitter.reset();
    for (int n = 0; n < kBands; ++n)
        m_referenceEnvelope[n] = m_channelEnvelope[n] = 0.0;
}

void BandAlgorithm::setGains(double first, double second, double third, bool immediate) noexcept
{
    // Without immediate the values stay put until stepGains moves them.
    m_gains[0].target = first;
    m_gains[1].target = second;
    m_gains[2].target = third;
    if (immediate)
        for (Glide& g : m_gains)
            g.jump();
}

} // namespace Crossfader
