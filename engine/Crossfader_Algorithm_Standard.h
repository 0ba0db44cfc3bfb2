#pragma once
// The plain crossfader: one gain per side from a curve that runs from the
// constant-power law (curve 0) through min(2x, 1) (curve 0.5) to a sharp cut
// (curve 0.97 and above). Gains glide within about a millisecond.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"

class Crossfader_Algorithm_Standard final : public Crossfader::Algorithm
{
public:
    Crossfader_Algorithm_Standard();

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void setPosition(double gainA, double gainB, bool immediate) override;
    void setOption(int8_t) override {}
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

    // Curve 0..1; the last side gains are applied again under the new curve.
    void setCurve(double curve);

    double gainA() const noexcept { return m_gain[0].value; }
    double gainB() const noexcept { return m_gain[1].value; }

private:
    double law(double x) const noexcept;

    double m_slope = 2.0;
    double m_offset = 0.0;
    double m_lastA = 0.0;
    double m_lastB = 0.0;
    double m_k = 0.0;
    Crossfader::Glide m_gain[2];
};
