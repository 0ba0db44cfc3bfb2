#pragma once
// Crossing over through the stereo image: a side at full gain passes
// unchanged; as it fades its centre vanishes first (between gains 0.5 and
// 0.45) and its stereo difference fades linearly. The laws are the same for
// both sides, so exchanging the sides (the option) changes nothing audible.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"

class Crossfader_Algorithm_Halo final : public Crossfader::Algorithm
{
public:
    Crossfader_Algorithm_Halo();

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void setPosition(double gainA, double gainB, bool immediate) override;
    void setOption(int8_t option) override { m_option = option; }
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

private:
    int8_t m_option = 0;
    double m_k = 0.0;
    Crossfader::Glide m_midA, m_sideA, m_midB, m_sideB;
};
