#pragma once
// Morphing: towards the middle of the fader the spectrum of the modulator
// side (A; B with the option) is imposed band by band on the carrier side.
// Two instances exist: one with four-pole band filters (the strong morph)
// and one with two-pole filters (the gentle one).
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"
#include "engine/CrossfaderBandSplitter.h"

class Crossfader_Algorithm_Vocoder final : public Crossfader::Algorithm
{
public:
    // sectionsPerBand: 2 for four-pole, 1 for two-pole band filters.
    explicit Crossfader_Algorithm_Vocoder(int sectionsPerBand);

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
    Crossfader::Glide m_modulatorDry, m_carrierDry, m_vocoded;
    Splitter m_modulator, m_carrier[2];
    double m_modulatorEnvelope[Splitter::kBands] = {};
    double m_carrierEnvelope[Splitter::kBands] = {};
};
