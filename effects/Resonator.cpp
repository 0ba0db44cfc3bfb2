/*
 * Rings the input through a feedback delay line per channel, whose length sets the pitch. The
 * effect hands knob and button to setParameters, which derives delay, feedback target and wet gain
 * together. In process the feedback and the mix then glide to their targets, while a new delay
 * applies at once from the next block. Both channels share one write index.
 */
#include "effects/Resonator.h"

#include <algorithm>
#include <cmath>

ResonatorImp::ResonatorImp(double sampleRate, EffectListener*, bool)
    : m_maxLength(std::max(1, int(sampleRate * 0.02427))),
      m_fadeInLength(std::max(1, int(std::lround((sampleRate > 0.0 ? sampleRate : 44100.0) * 0.005))))
{
    // Set in the body because m_delay is declared before m_maxLength and would be initialised
    // ahead of it.
    m_delay = m_maxLength;
    m_delayLeft.assign(std::size_t(m_maxLength), 0.0f);
    m_delayRight.assign(std::size_t(m_maxLength), 0.0f);
}

void ResonatorImp::setParameters(bool longRing, double k)
{
    const int note = int(k * 32.0 + 0.5);
    // Each step shortens the delay by a semitone. At 44100 Hz the full line is 1070 samples, so k
    // = 0.5 gives note 16, ratio 0.397 and a delay of 424.
    const double ratio = std::exp(double(-0.0577622652053833f) * note);
    m_delay = std::clamp(int(ratio * m_maxLength), 1, m_maxLength);
    m_feedbackTarget = longRing ? 1.0 - ratio * 0.1 : 1.0 - ratio * 0.3;
    m_outputGain = m_feedbackTarget > double(0.8f) ? 0.5 : double(0.85f);
}

void ResonatorImp::process(const double* inL, const double* inR, double* outL, double* outR, int count, double m)
{
    // At full length the read index equals the write index, so the loop must fetch the old sample
    // before it stores the new one.
    int read = m_writeIndex - m_delay;
    if (read < 0)
        read += m_maxLength;
    const double offset = double(1e-8f);
    for (int i = 0; i < count; ++i) {
        m_mix += (m - m_mix) * 0.01;
        m_feedback += (m_feedbackTarget - m_feedback) * 0.01;
        const double dL = m_delayLeft[std::size_t(read)];
        const double dR = m_delayRight[std::size_t(read)];
        if (++read >= m_maxLength)
            read = 0;
        double in = 1.0;
        if (m_fadeInDone < m_fadeInLength) {
            in = 0.5 * (1.0 - std::cos(M_PI * double(m_fadeInDone) / double(m_fadeInLength)));
            ++m_fadeInDone;
        }
        // The small offset keeps a decaying line out of denormal numbers.
        m_delayLeft[std::size_t(m_writeIndex)] = float(dL * m_feedback + inL[i] * in + offset);
        m_delayRight[std::size_t(m_writeIndex)] = float(dR * m_feedback + inR[i] * in + offset);
        if (++m_writeIndex >= m_maxLength)
            m_writeIndex = 0;
        outL[i] = inL[i] + (dL * m_outputGain - inL[i]) * m_mix;
        outR[i] = inR[i] + (dR * m_outputGain - inR[i]) * m_mix;
    }
}

Resonator::Resonator(int deck, int slot, double sampleRate, EffectListener* listener)
    : StereoEffect(deck, slot, sampleRate, listener)
{
    setName(QStringLiteral("Resonator"));
    updateParameters();
    sendButtonLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "S/L")));
    sendButtonToolTip(QStringLiteral("Short/Long"));
    sendKnobLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Pitch")));
    sendKnobToolTip(QStringLiteral("Pitch"));
    updateLabels();
}

QString Resonator::noteText(double knob)
{
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Rounds as setParameters does, then adds four semitones to start at E: knob 0.5 gives 20,
    // shown as G#1.
    const int idx = std::max(0, int(knob * 32.0 + 4.5));
    return QString::fromLatin1(names[idx % 12]) + QString::number(idx / 12);
}

void Resonator::updateParameters()
{
    kernel()->setParameters(buttonState(), knobValue());
}

void Resonator::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    kernel()->process(inL, inR, outL, outR, count, targetMix());
}

void Resonator::updateLabels()
{
    sendKnobValueText(noteText(knobValue()));
}
