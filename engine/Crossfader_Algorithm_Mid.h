#pragma once
// Exchanging the middle band: towards the middle of the fader side A keeps
// only its mids and side B loses them, so the two halves of the spectrum
// come from different decks. The option exchanges the sides' roles.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"

class Crossfader_Algorithm_Mid final : public Crossfader::Algorithm
{
public:
    Crossfader_Algorithm_Mid();

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void setPosition(double gainA, double gainB, bool immediate) override;
    void setOption(int8_t option) override { m_option = option; }
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

private:
    // The two roles: the side that keeps its band and the side that loses it.
    enum Role { Band = 0, Notch = 1 };
    struct RoleState
    {
        Crossfader::Glide highCoefficient, lowCoefficient, faded, dry;
        Crossfader::LowPassSection lower[2], band[2]; // per channel
    };

    void setRole(RoleState& role, double p, double weightGain) const noexcept;

    int8_t m_option = 0;
    bool m_swapped = false;
    double m_base = 0.0;
    double m_top = 0.0;
    double m_k = 0.0;
    RoleState m_roles[2];
};
