#pragma once
// Band-wise ducking: towards the middle of the fader side A is ducked band
// by band wherever side B (the key) is loud, so the two decks share the
// spectrum instead of masking each other. The option exchanges the sides.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"
#include "engine/CrossfaderBandSplitter.h"

class Crossfader_Algorithm_MultiDuck final : public Crossfader::Algorithm
{
public:
    Crossfader_Algorithm_MultiDuck();

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void setPosition(double gainA, double gainB, bool immediate) override;
    void setOption(int8_t option) override { m_option = option; }
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

private:
    using Splitter = Crossfader::BandSplitter;

    int8_t m_option = 0;
    bool m_swapped = false;
    double m_k = 0.0;
    double m_coefficients[Splitter::kFilteredBands] = {};
    Crossfader::Glide m_duckedDry, m_keyDry, m_duckedGain;
    Splitter m_key, m_ducked[2];
    double m_keyEnvelope[Splitter::kBands] = {};
    double m_signalEnvelope[Splitter::kFilteredBands] = {};
};
