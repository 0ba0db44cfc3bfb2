/*
 * Amplifies a stereo pair, follows the louder channel with one envelope and scales both channels
 * by the same gain, which keeps the stereo balance. Knob and button become envelope coefficients
 * when parameters change, while the mix arrives with each block and steers the drive. Drive and
 * envelope carry over between blocks.
 */
#include "effects/Compressor.h"

#include <algorithm>
#include <cmath>

CompressorImp::CompressorImp(double sampleRate, EffectListener*, bool) : m_inverseRate(1.0 / sampleRate) {}

void CompressorImp::setParameters(bool fastAttack, double k)
{
    m_attack = fastAttack ? 1.0 : 1.0 - std::exp(-1500.0 * m_inverseRate);
    // A higher knob releases more slowly: k = 0 gives a rate of exp(2.4), about 11 per second (91
    // ms), and k = 1 about 0.55 per second (1.8 s).
    m_release = 1.0 - std::exp(-m_inverseRate * std::exp(2.4 - 3.0 * k));
}

void CompressorImp::process(const double* inL, const double* inR, double* outL, double* outR, int count, double mix)
{
    const double target = 7.0 * mix * mix + 1.0;
    for (int i = 0; i < count; ++i) {
        m_drive += (target - m_drive) * 0.01;
        const double l = m_drive * inL[i];
        const double r = m_drive * inR[i];
        // The 0.5 floor also holds the envelope at 0.5 or above, so the gain for quiet input
        // settles near 0.48.
        const double peak = std::max({std::fabs(l), std::fabs(r), 0.5});
        m_envelope += (peak > m_envelope ? m_attack : m_release) * (peak - m_envelope);
        // The two laws meet at 1/3 for an envelope of 1.5.
        const double g = m_envelope < 1.5 ? 0.5 - m_envelope * m_envelope * 0.07407407407407407 : 0.5 / m_envelope;
        outL[i] = l * g;
        outR[i] = r * g;
    }
}

Compressor::Compressor(int deck, int slot, double sampleRate, EffectListener* listener)
    : StereoEffect(deck, slot, sampleRate, listener)
{
    setName(QStringLiteral("Compressor"));
    updateParameters();
    sendButtonLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Attack")));
    sendButtonToolTip(QStringLiteral("Fast Attack"));
    sendKnobLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Release")));
    sendKnobToolTip(QStringLiteral("Release"));
    updateLabels();
}

void Compressor::updateParameters()
{
    kernel()->setParameters(buttonState(), knobValue());
}

void Compressor::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    kernel()->process(inL, inR, outL, outR, count, targetMix());
}

void Compressor::updateLabels()
{
    sendKnobValueText(QString::number(int(knobValue() * 100.0)) + QLatin1Char('%'));
}
