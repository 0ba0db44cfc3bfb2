/*
 * Records the input in a ring per channel and plays it back through two heads that run backwards,
 * the newer one fading in over the older. The deck's position arms the kernel and corrects the
 * beat phase, which process then advances sample by sample. The effect class hands knob, button,
 * tempo and position on to the kernel.
 */
#include "effects/BeatReverse.h"

#include <algorithm>
#include <cmath>

// Starts at 120 BPM until a tempo arrives, which at 48000 Hz is 1/24000 beat per sample. The rings
// hold four seconds, start silent and have at least one slot. Members are initialised in
// declaration order, so m_length must stay declared before the buffers and m_baseCoefficient
// before m_coefficient.
BeatReverseImp::BeatReverseImp(double sampleRate, EffectListener*, bool)
    : m_beatsPerSample(120.0 / (60.0 * sampleRate)), m_beatsPerSamplePerBpm(1.0 / (60.0 * sampleRate)),
      m_length(std::max(1, int(4.0 * sampleRate))), m_bufferLeft(new float[m_length]()),
      m_bufferRight(new float[m_length]()), m_baseCoefficient(8000.0 / sampleRate), m_coefficient(m_baseCoefficient)
{
}

void BeatReverseImp::setTempo(double tempo) noexcept
{
    // process divides by m_beatsPerSample, so it must stay above 0; a NaN fails this test too.
    if (tempo > 0.0)
        m_beatsPerSample = tempo * m_beatsPerSamplePerBpm;
}

void BeatReverseImp::setParameters(double align, bool highPass) noexcept
{
    m_align = align;
    // Without the button the filter runs at 1/200 of the coefficient and takes away only the very
    // lowest part of the sound.
    m_coefficient = highPass ? m_baseCoefficient : m_baseCoefficient * double(0.005f);
}

void BeatReverseImp::setPosition(double bars) noexcept
{
    // The same position again means that the deck stands still: the countdown pauses and process
    // fades to dry.
    if (bars == m_lastPosition) {
        m_positionUnchanged = true;
        return;
    }
    // Four beats to the bar, of which only the fraction counts: 2.3 bars are 9.2 beats, so a is
    // 0.2.
    const double a = std::fmod(bars * 4.0, 1.0);
    if (m_armState == 0) {
        m_armState = 1;
        // With a = 0.2 and an align of 0.5 the countdown is 0.8 + 1 + 0.5 = 2.3 beats.
        m_armCountdown = (1.0 - a) + 1.0 + m_align;
    } else if (m_armState == 1) {
        // Beats moved since the last position, across a beat border if needed: from 0.9 to 0.1 is
        // -0.8, which becomes 0.2.
        double d = a - std::fmod(m_lastPosition * 4.0, 1.0);
        if (d < 0.0)
            d += 1.0;
        m_armCountdown -= d;
        if (m_armCountdown <= 0.0)
            m_armState = 2;
    }
    m_lastPosition = bars;
    m_positionUnchanged = false;
    // A beat the deck reached a hair before the per-sample count did still
    // starts its run, with the next sample.
    m_phase = m_phase - a > 0.5 ? a + 1.0 : a;
}

void BeatReverseImp::process(const double* inL, const double* inR, double* outL, double* outR, int count,
                             double target) noexcept
{
    for (int i = 0; i < count; ++i) {
        // The reversed sound glides in from nothing once the kernel is armed,
        // as it does when a stopped deck moves again: a dry signal switched
        // straight to a backward run would jump.
        const bool heard = m_armState == 2 && !m_positionUnchanged;
        m_wet += ((heard ? target : 0.0) - m_wet) * 0.01;
        // Each sample covers a hundredth of the remaining way, so a fade needs about 459 samples
        // to pass 0.99. A beat due earlier waits with its phase above 1.
        m_fade += (1.0 - m_fade) * 0.01;
        m_phase += m_beatsPerSample;
        // A new backward run at most once a beat, never inside the last fade.
        if (m_phase >= 1.0 && m_fade > double(0.99f)) {
            m_phase -= 1.0;
            // The run heard so far becomes the old one just as the fade returns to 0, so the sound
            // continues without a jump.
            m_oldHead = m_newHead;
            m_fade = 0.0;
            // Align in samples: 0.5 beat at 120 BPM and 48000 Hz is 12000. The cap keeps the head
            // within one wrap of the ring at slow tempos.
            const int back = int(std::min(m_align / m_beatsPerSample, double(m_length - 1)));
            m_newHead = m_writeIndex - back;
            if (m_newHead < 0)
                m_newHead += m_length;
        }
        const double oldL = m_bufferLeft[m_oldHead], newL = m_bufferLeft[m_newHead];
        const double oldR = m_bufferRight[m_oldHead], newR = m_bufferRight[m_newHead];
        if (--m_newHead < 0)
            m_newHead += m_length;
        if (--m_oldHead < 0)
            m_oldHead += m_length;
        const double revL = oldL + m_fade * (newL - oldL);
        const double revR = oldR + m_fade * (newR - oldR);
        // A low-pass that is subtracted below to leave the highs. The tiny constant keeps its
        // state from sinking into denormal numbers during silence.
        m_highPassLeft += (revL - m_highPassLeft + 1e-8) * m_coefficient;
        m_highPassRight += (revR - m_highPassRight + 1e-8) * m_coefficient;
        const double hpL = revL - m_highPassLeft;
        const double hpR = revR - m_highPassRight;
        m_bufferLeft[m_writeIndex] = float(inL[i]);
        m_bufferRight[m_writeIndex] = float(inR[i]);
        if (++m_writeIndex >= m_length)
            m_writeIndex = 0;
        // m_wet stays 0 until the kernel is armed, so the change to the mixed branch starts from
        // the dry signal.
        if (m_armState == 2) {
            outL[i] = inL[i] + m_wet * (hpL - inL[i]);
            outR[i] = inR[i] + m_wet * (hpR - inR[i]);
        } else {
            outL[i] = inL[i];
            outR[i] = inR[i];
        }
    }
}

BeatReverse::BeatReverse(int deck, int slot, double sampleRate, EffectListener* listener)
    : StereoEffect(deck, slot, sampleRate, listener)
{
    setName("Beat-Reverse");
    updateParameters();
    sendButtonLabel(QT_TRANSLATE_NOOP("ValueText", "HPF"));
    sendButtonToolTip("Highpass");
    sendKnobLabel(QT_TRANSLATE_NOOP("ValueText", "Align"));
    sendKnobToolTip("Align");
    updateLabels();
}

void BeatReverse::updateParameters()
{
    kernel()->setParameters(knobValue(), buttonState());
    // A kernel taken in on switch-on starts at the deck's tempo, not 120 BPM.
    if (m_tempo > 0.0)
        kernel()->setTempo(m_tempo);
}

void BeatReverse::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    kernel()->process(inL, inR, outL, outR, count, targetMix());
}

void BeatReverse::setTempo(double tempo)
{
    // Written as a negation so that NaN is refused as well.
    if (!(tempo > 0.0))
        return;
    m_tempo = tempo;
    kernel()->setTempo(tempo);
}

void BeatReverse::setPosition(double bars)
{
    kernel()->setPosition(bars);
}

void BeatReverse::buttonChanged()
{
    // The button itself reaches the kernel through updateParameters; only the labels are dealt
    // with here.
    markLabelsStale();
}

void BeatReverse::updateLabels()
{
    sendKnobLabel(QT_TRANSLATE_NOOP("ValueText", "Align"));
    sendKnobToolTip("Align");
    // The conversion cuts off the fraction, so 0.999 shows as 99 %.
    sendKnobValueText(QString::number(int(knobValue() * 100.0)) + " %");
}
