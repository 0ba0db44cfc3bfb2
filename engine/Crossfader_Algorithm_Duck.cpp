/*
 * Mixes the two sides while lowering one by the measured level of the other. setPosition fixes the
 * roles from the stored option and sets the gain targets; process tracks the ducking side with a
 * smoother and an envelope and derives the other side's gain from them.
 */
#include "engine/Crossfader_Algorithm_Duck.h"

using namespace Crossfader;

Crossfader_Algorithm_Duck::Crossfader_Algorithm_Duck()
{
    Crossfader_Algorithm_Duck::prepare(kDefaultSampleRate, 0);
}

void Crossfader_Algorithm_Duck::prepare(double sampleRate, int32_t)
{
    m_option = 0;
    m_k = perSample(100.0, sampleRate);
    m_smoothing = perSample(500.0, sampleRate);
    m_attack = perSample(1000.0, sampleRate);
    m_release = perSample(30.0, sampleRate);
    setPosition(1.0, 0.0, true);
}

void Crossfader_Algorithm_Duck::setPosition(double gainA, double gainB, bool immediate)
{
    m_swapped = m_option != 0;
    m_duckingGain.target = fullFromMiddle(m_swapped ? gainB : gainA);
    m_duckedGain.target = fullFromMiddle(m_swapped ? gainA : gainB);
    if (immediate) {
        m_duckingGain.jump();
        m_duckedGain.jump();
        // Drops the level history, so that a newly chosen style does not start out ducked by old
        // signal.
        m_detector = m_envelope = 0.0;
    }
}

void Crossfader_Algorithm_Duck::process(const double* const sideA[2], const double* const sideB[2],
                                        double* const out[2], int32_t count, double, double, bool)
{
    const double* const* ducking = m_swapped ? sideB : sideA;
    const double* const* ducked = m_swapped ? sideA : sideB;
    for (int32_t i = 0; i < count; ++i) {
        m_duckingGain.step(m_k);
        m_duckedGain.step(m_k);
        m_detector += (ducking[0][i] + ducking[1][i] + kDenormalGuard - m_detector) * m_smoothing;
        const double level = std::fabs(m_detector);
        m_envelope += (level > m_envelope ? m_attack : m_release) * (level - m_envelope);
        // With both gains at 1 an envelope of 0.4 gives 0.6. The detector sums two channels, so
        // the envelope can pass 1; at 1.3 the result would be -0.3 and invert the signal without
        // the floor.
        const double g = std::max(0.0, m_duckedGain.value * (1.0 - m_duckingGain.value * m_envelope));
        out[0][i] = g * ducked[0][i] + m_duckingGain.value * ducking[0][i];
        out[1][i] = g * ducked[1][i] + m_duckingGain.value * ducking[1][i];
    }
    m_duckingGain.snap();
    m_duckedGain.snap();
}
