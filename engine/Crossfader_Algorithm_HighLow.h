#pragma once
// Crossfading through filters: the outgoing side thins out through a rising
// high-pass while the incoming side comes in through a low-pass that opens
// as the fader moves on. The option exchanges the roles: side B takes the
// high-pass and side A the low-pass.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"

class Crossfader_Algorithm_HighLow final : public Crossfader::Algorithm
{
public:
    Crossfader_Algorithm_HighLow();

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void setPosition(double gainA, double gainB, bool immediate) override;
    void setOption(int8_t option) override { m_option = option; }
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

private:
    double coefficient(double p) const noexcept;

    int8_t m_option = 0;
    bool m_swapped = false; // the option as the last setPosition saw it
    double m_base = 0.0;
    double m_k = 0.0;
    // The high-pass role's and the low-pass role's filter coefficients.
    Crossfader::Glide m_highCoefficient, m_lowCoefficient;
    Crossfader::Glide m_highFiltered, m_highDry, m_lowFiltered, m_lowDry;
    Crossfader::LowPassSection m_highSection[2];
    Crossfader::LowPassSection m_lowSections[2][2];
};
