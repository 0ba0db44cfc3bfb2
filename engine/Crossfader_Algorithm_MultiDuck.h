#pragma once
// Band-wise ducking: towards the middle of the fader side A is ducked band
// by band wherever side B (the key) is loud, so the two decks share the
// spectrum instead of masking each other. The option exchanges the sides.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderBandAlgorithm.h"

class Crossfader_Algorithm_MultiDuck final : public Crossfader::BandAlgorithm
{
public:
    Crossfader_Algorithm_MultiDuck() : BandAlgorithm(2) {}

    void setPosition(double gainA, double gainB, bool immediate) override;
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

private:
    // The three gains, in m_gains.
    enum { DuckedDry = 0, KeyDry = 1, Ducked = 2 };
};
