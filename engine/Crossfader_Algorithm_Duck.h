#pragma once
// Ducking: side B is pushed down by side A's level (the option lets B duck
// A instead), as a voice-over ducks the music under it.
// Threads: as every crossfader algorithm (CrossfaderAlgorithm.h).

#include "engine/CrossfaderAlgorithm.h"

class Crossfader_Algorithm_Duck final : public Crossfader::Algorithm
{
public:
    Crossfader_Algorithm_Duck();

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void setPosition(double gainA, double gainB, bool immediate) override;
    void setOption(int8_t option) override { m_option = option; }
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double beatPhase, double beatsPerSample, bool triplet) override;

private:
    int8_t m_option = 0;
    bool m_swapped = false;
    double m_k = 0.0;
    double m_smoothing = 0.0;
    double m_attack = 0.0;
    double m_release = 0.0;
    Crossfader::Glide m_duckingGain, m_duckedGain;
    double m_detector = 0.0; // smoothed sum of the ducking side's channels
    double m_envelope = 0.0;
};
