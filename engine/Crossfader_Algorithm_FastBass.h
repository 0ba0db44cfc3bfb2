#pragma once
// A fast bass swap: the bass of each side switches within a few percent of
// fader travel around the middle, so two bass lines never play together,
// while everything above about 320 Hz fades as the plain min(2x, 1) law.
// It has no option.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"

class Crossfader_Algorithm_FastBass final : public Crossfader::Algorithm
{
public:
    Crossfader_Algorithm_FastBass();

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void setPosition(double gainA, double gainB, bool immediate) override;
    void setOption(int8_t) override {}
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

private:
    void resetFilters() noexcept;

    double m_k = 0.0;
    double m_coefficient = 0.0;
    Crossfader::Glide m_bass[2], m_top[2];        // per side
    Crossfader::LowPassSection m_filters[2][2]; // per side and channel
};
