#pragma once
// Morphing: towards the middle of the fader the spectrum of the modulator
// side (A; B with the option) is imposed band by band on the carrier side.
// Two instances exist: one with four-pole band filters (the strong morph)
// and one with two-pole filters (the gentle one).
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderBandAlgorithm.h"

class Crossfader_Algorithm_Vocoder final : public Crossfader::BandAlgorithm
{
public:
    // sectionsPerBand: 2 for four-pole, 1 for two-pole band filters.
    explicit Crossfader_Algorithm_Vocoder(int sectionsPerBand) : BandAlgorithm(sectionsPerBand) {}

    void setPosition(double gainA, double gainB, bool immediate) override;
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

private:
    template <int Sections>
    void run(const double* const* modulator, const double* const* carrier, double* const out[2],
             int32_t count) noexcept;

    // The three gains, in m_gains.
    enum { ModulatorDry = 0, CarrierDry = 1, Vocoded = 2 };
};
