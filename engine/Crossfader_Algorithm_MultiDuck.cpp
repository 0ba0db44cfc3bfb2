/*
 * Mixes two decks while lowering one of them, band by band, according to the level of the other,
 * the key. setPosition turns the fader gains into targets for three gains; process then glides
 * those gains frame by frame, splits both signals, compares their envelopes and adds the ducked
 * sum to the two dry signals. Both work from m_swapped, which setPosition takes from the option,
 * so that a new option does not exchange the roles in between.
 */
#include "engine/Crossfader_Algorithm_MultiDuck.h"

using namespace Crossfader;

void Crossfader_Algorithm_MultiDuck::setPosition(double gainA, double gainB, bool immediate)
{
    m_swapped = m_option != 0;
    const double duckedSideGain = m_swapped ? gainB : gainA;
    const double keyGain = m_swapped ? gainA : gainB;
    setGains(riseSecondHalf(duckedSideGain), fullFromMiddle(keyGain), triangle(keyGain), immediate);
}

void Crossfader_Algorithm_MultiDuck::process(const double* const sideA[2], const double* const sideB[2],
                                             double* const out[2], int32_t count, double, double, bool)
{
    const double* const* ducked = m_swapped ? sideB : sideA;
    const double* const* key = m_swapped ? sideA : sideB;
    for (int32_t i = 0; i < count; ++i) {
        stepGains();
        split((key[0][i] + key[1][i]) * 0.5, ducked[0][i], ducked[1][i]);

        double duckedL = 0.0, duckedR = 0.0;
        for (int n = 0; n < kRest; ++n) {
            double& ek = m_referenceEnvelope[n];
            double& es = m_channelEnvelope[n];
            follow(ek, m_reference[n]);
            follow(es, (m_channel[n][0] + m_channel[n][1]) * 0.5);
            // What of the band stands above the key's band survives.
            const double gain = safeRatio(std::max(0.0, es - ek), es);
            duckedL += m_channel[n][0] * gain;
            duckedR += m_channel[n][1] * gain;
        }
        double& er = m_referenceEnvelope[kRest];
        follow(er, m_reference[kRest]);
        // The remainder band uses no ratio of envelopes: it is scaled by 1 less the key's level,
        // so a level of 0.25 leaves 0.75 and a level of 1 or more leaves nothing.
        const double restGain = std::max(0.0, 1.0 - er);
        duckedL += m_channel[kRest][0] * restGain;
        duckedR += m_channel[kRest][1] * restGain;

        const double duckedDry = m_gains[DuckedDry].value, keyDry = m_gains[KeyDry].value;
        const double duckedGain = m_gains[Ducked].value;
        out[0][i] = ducked[0][i] * duckedDry + key[0][i] * keyDry + duckedL * duckedGain;
        out[1][i] = ducked[1][i] * duckedDry + key[1][i] * keyDry + duckedR * duckedGain;
    }
    snapGains();
}
