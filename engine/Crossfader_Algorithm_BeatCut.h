#pragma once
// The beat cut: towards the middle of the fader the signal cuts between the
// sides in time with the beat. Variant 0 gives side A the first half of
// each beat, variant 1 its first quarter, variant 2 the first half of each
// half beat; in triplet mode the divisions are thirds. The option gives side
// B the first part instead. At the ends of the fader nothing is cut.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"

class Crossfader_Algorithm_BeatCut final : public Crossfader::Algorithm
{
public:
    explicit Crossfader_Algorithm_BeatCut(int variant);

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void setPosition(double gainA, double gainB, bool immediate) override;
    void setOption(int8_t option) override { m_option = option; }
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

private:
    const int m_variant;
    int8_t m_option = 0;
    bool m_swapped = false;
    double m_k = 0.0;
    Crossfader::Glide m_gainA, m_gainB;
    double m_gap = 0.0;       // the share that the gates hand back and forth
    double m_gateOn = 1.0;    // running share of the side that opens each division
    double m_gateOff = 0.0;   // running share of the other side
};
