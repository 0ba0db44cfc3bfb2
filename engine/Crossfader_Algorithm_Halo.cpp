/*
 * Mixes the inputs as sum and difference signals, with a gliding weight for each signal of each
 * input. setPosition sets the four targets from the gains; process applies them and converts back
 * to left and right.
 */
#include "engine/Crossfader_Algorithm_Halo.h"

using namespace Crossfader;

namespace {
// The cap is 0.5 because 0.5 * (L + R) + 0.5 * (L - R) gives back exactly L.
double upToHalf(double x) noexcept
{
    return std::clamp(x, 0.0, 0.5);
}
} // namespace

Crossfader_Algorithm_Halo::Crossfader_Algorithm_Halo()
{
    Crossfader_Algorithm_Halo::prepare(kDefaultSampleRate, 0);
}

void Crossfader_Algorithm_Halo::prepare(double sampleRate, int32_t)
{
    m_option = 0;
    m_k = perSample(50.0, sampleRate);
    setPosition(1.0, 1.0, true);
}

void Crossfader_Algorithm_Halo::setPosition(double gainA, double gainB, bool immediate)
{
    // Gain 0.47 gives a mid weight of 0.2 and a side weight of 0.47; at 0.3 the mid is gone.
    m_midA.target = upToHalf(10.0 * gainA - 4.5);
    m_sideA.target = upToHalf(gainA);
    m_midB.target = upToHalf(10.0 * gainB - 4.5);
    m_sideB.target = upToHalf(gainB);
    if (immediate) {
        for (Glide* g : {&m_midA, &m_sideA, &m_midB, &m_sideB})
            g->jump();
    }
}

void Crossfader_Algorithm_Halo::process(const double* const sideA[2], const double* const sideB[2],
                                        double* const out[2], int32_t count, double, double, bool)
{
    for (int32_t i = 0; i < count; ++i) {
        for (Glide* g : {&m_midA, &m_sideA, &m_midB, &m_sideB})
            g->step(m_k);
        const double aL = sideA[0][i], aR = sideA[1][i], bL = sideB[0][i], bR = sideB[1][i];
        const double mid = m_midA.value * (aL + aR) + m_midB.value * (bL + bR);
        const double side = m_sideA.value * (aL - aR) + m_sideB.value * (bL - bR);
        out[0][i] = mid + side;
        out[1][i] = mid - side;
    }
    for (Glide* g : {&m_midA, &m_sideA, &m_midB, &m_sideB})
        g->snap();
}
