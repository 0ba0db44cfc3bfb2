#pragma once
// The common frame of the band-wise styles (morphing and band ducking):
// a mono reference signal from one side and both channels of the other side
// are split into the same eight bands, each band has an envelope for the
// reference and one for the other side, and three output gains glide
// together. The styles differ in how the envelopes weigh the bands.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"
#include "engine/CrossfaderBandSplitter.h"

namespace Crossfader {

class BandAlgorithm : public Algorithm
{
public:
    // Clears the option, every band state and envelope.
    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void setOption(int8_t option) override { m_option = option; }

protected:
    static constexpr int kBands = BandSplitter::kBands;
    static constexpr int kRest = BandSplitter::kFilteredBands; // the remainder band

    // sectionsPerBand: 2 for four-pole, 1 for two-pole band filters.
    explicit BandAlgorithm(int sectionsPerBand);

    void setGains(double first, double second, double third, bool immediate) noexcept;
    void stepGains() noexcept
    {
        for (Glide& g : m_gains)
            g.step(m_k);
    }
    void snapGains() noexcept
    {
        for (Glide& g : m_gains)
            g.snap();
    }
    // Whether every gain sits on its target: stepping them would change
    // nothing, so a buffer can skip it.
    bool gainsSettled() const noexcept
    {
        for (const Glide& g : m_gains)
            if (g.value != g.target)
                return false;
        return true;
    }
    // Splits one frame into m_reference and m_channel (left and right).
    void split(double reference, double left, double right) noexcept
    {
        m_referenceSplitter.split(reference, m_coefficients, m_reference);
        m_channelSplitter.split(Stereo{left, right}, m_coefficients, m_channel);
    }
    // split() with the band filters' order picked once per buffer.
    int sectionsPerBand() const noexcept { return m_referenceSplitter.sectionsPerBand(); }
    template <int Sections>
    void splitWith(double reference, Stereo channels) noexcept
    {
        m_referenceSplitter.splitWith<Sections>(reference, m_coefficients, m_reference);
        m_channelSplitter.splitWith<Sections>(channels, m_coefficients, m_channel);
    }
    // One-pole envelope follower with the style's coefficient.
    void follow(double& envelope, double x) const noexcept { envelope += (std::fabs(x) - envelope) * m_k; }

    // splitChunk's frames and bands.
    static constexpr int kChunk = 64;
    // Splits count (1..kChunk) frames: m_chunkReference and m_chunkChannels
    // hold them on entry and the remainder band on return; band n of frame
    // i lands in m_referenceBands[n][i] and m_channelBands[n][i]. Each
    // value comes out exactly as split() would make it.
    template <int Sections>
    void splitChunk(int count) noexcept
    {
        // Band n of frame i needs only band n - 1 of the same frame and
        // band n of the frame before, so step t filters band n of frame
        // t - n for every band at once: seven filter chains in flight
        // instead of one band waiting for the next.
        for (int t = 0; t < count + kRest - 1; ++t) {
            for (int n = 0; n < kRest; ++n) {
                const int i = t - n;
                if (i < 0 || i >= count)
                    continue;
                m_referenceBands[n][i] =
                    m_referenceSplitter.takeBand<Sections>(n, m_chunkReference[i], m_coefficients[n]);
                m_channelBands[n][i] = m_channelSplitter.takeBand<Sections>(n, m_chunkChannels[i], m_coefficients[n]);
            }
        }
        for (int i = 0; i < count; ++i) {
            m_referenceBands[kRest][i] = m_chunkReference[i];
            m_channelBands[kRest][i] = m_chunkChannels[i];
        }
    }

    int8_t m_option = 0;
    bool m_swapped = false; // the option as the last setPosition saw it
    double m_k = 0.0;
    Glide m_gains[3];
    double m_reference[kBands] = {};
    Stereo m_channel[kBands] = {}; // lane 0 left, lane 1 right
    double m_chunkReference[kChunk] = {};
    Stereo m_chunkChannels[kChunk] = {};
    double m_referenceBands[kBands][kChunk] = {};
    Stereo m_channelBands[kBands][kChunk] = {};
    double m_referenceEnvelope[kBands] = {};
    double m_channelEnvelope[kBands] = {};

private:
    double m_coefficients[BandSplitter::kFilteredBands] = {};
    BandSplitter m_referenceSplitter;
    StereoBandSplitter m_channelSplitter;
};

} // namespace Crossfader
