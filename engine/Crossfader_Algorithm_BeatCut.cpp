/*
 * Gives each side a steady share of the gain and passes the remainder between them in time with
 * the beat. setPosition computes the shares and the remainder, m_gap; process glides towards them
 * and switches the two gates. An option stored by setOption takes effect at the next setPosition.
 */
#include "engine/Crossfader_Algorithm_BeatCut.h"

using namespace Crossfader;

Crossfader_Algorithm_BeatCut::Crossfader_Algorithm_BeatCut(int variant) : m_variant(variant)
{
    Crossfader_Algorithm_BeatCut::prepare(kDefaultSampleRate, 0);
}

void Crossfader_Algorithm_BeatCut::prepare(double sampleRate, int32_t)
{
    m_option = 0;
    m_k = perSample(200.0, sampleRate);
    m_gainA.target = m_gainA.value = 0.0;
    m_gainB.target = m_gainB.value = 0.0;
    m_gateOn = 1.0;
    m_gateOff = 0.0;
}

void Crossfader_Algorithm_BeatCut::setPosition(double gainA, double gainB, bool immediate)
{
    m_swapped = m_option != 0;
    const double a = riseSecondHalf(gainA);
    const double b = riseSecondHalf(gainB);
    m_gainA.target = a + kDenormalGuard;
    m_gainB.target = b + kDenormalGuard;
    // The shares and the gap add up to 1 apart from the guards, so the settled gains of both sides
    // do too.
    m_gap = 1.0 - (a + b) + kDenormalGuard;
    if (immediate) {
        m_gainA.jump();
        m_gainB.jump();
    }
}

void Crossfader_Algorithm_BeatCut::process(const double* const sideA[2], const double* const sideB[2],
                                           double* const out[2], int32_t count, double beatPhase,
                                           double beatsPerSample, bool triplet)
{
    double division;
    double rate = 1.0; // divisions per beat
    switch (m_variant) {
    case 0: division = triplet ? 0.666667 : 0.5; break;
    case 1: division = triplet ? 0.333333 : 0.25; break;
    default:
        division = 0.5;
        // At beat phase 0.6 without triplets this gives 0.6 * 2 + 0.02 = 1.22, so phase 0.22,
        // inside the first half.
        rate = triplet ? 3.0 : 2.0;
        break;
    }
    // Running 0.02 of a division ahead lets the gates' glide arrive on the
    // division instead of after it.
    double phase = std::fmod(beatPhase * rate + 0.02, 1.0);
    // fmod keeps the sign of its first argument.
    if (phase < 0.0)
        phase += 1.0;
    const double step = beatsPerSample * rate;

    for (int32_t i = 0; i < count; ++i) {
        m_gainA.step(m_k);
        m_gainB.step(m_k);
        const double on = phase < division ? 1.0 : 0.0;
        // Both gates use the same factor, so once their sum has settled at m_gap it stays there
        // through a cut, which becomes a short crossfade without a dip.
        m_gateOn += (on * m_gap - m_gateOn) * m_k;
        m_gateOff += ((1.0 - on) * m_gap - m_gateOff) * m_k;
        const double gA = m_gainA.value + (m_swapped ? m_gateOff : m_gateOn);
        const double gB = m_gainB.value + (m_swapped ? m_gateOn : m_gateOff);
        out[0][i] = gA * sideA[0][i] + gB * sideB[0][i];
        out[1][i] = gA * sideA[1][i] + gB * sideB[1][i];
        phase += step;
        if (phase > 1.0)
            phase -= 1.0;
    }
    // The gates keep gliding across buffers; only the side gains snap.
    m_gainA.snap();
    m_gainB.snap();
}
