#include "effects/Shuffle.h"

#include <algorithm>
#include <cmath>

ShuffleImp::ShuffleImp(double sampleRate, EffectListener*, bool)
    : m_perMinute(1.0 / (sampleRate * 60.0)), m_phaseStep(120.0 * m_perMinute),
      m_length(std::max(1, int(sampleRate * 4.0))), m_historyLeft(new float[m_length]()),
      m_historyRight(new float[m_length]())
{
}

void ShuffleImp::setParameters(bool sixteenths, double k) noexcept
{
    const double p = k * k;
    m_mask = p > 0.4 ? 7u : p > 0.2 ? 3u : 1u;
    m_threshold = p * 32767.0;
    m_sixteenths = sixteenths;
}

void ShuffleImp::setTempo(double tempo) noexcept
{
    if (tempo > 0.0)
        m_phaseStep = tempo * 2.0 * m_perMinute;
}

void ShuffleImp::setPosition(double bars) noexcept
{
    if (bars == m_lastPosition) {
        m_frozen = true;
        return;
    }
    m_lastPosition = bars;
    m_frozen = false;
    // A hundredth of a bar early, so each cut lands just ahead of its beat.
    const double y = (bars + double(0.01f)) * 8.0;
    double phase = std::fmod(y, 1.0);
    int slice = int(std::fmod(std::trunc(y), 8.0));
    if (phase < 0.0)
        phase += 1.0;
    if (slice < 0)
        slice += 8;
    // The deck reached a new slice a hair before the per-sample count did:
    // its cut comes with the next sample instead of being skipped.
    if (slice == (m_slice + 1) % 8 && m_phase > 0.5) {
        m_phase = phase + 1.0;
        return;
    }
    m_phase = phase;
    m_slice = slice;
}

void ShuffleImp::cut(int r) noexcept
{
    m_crossfade = 0.0;
    m_previousReadIndex = m_readIndex;
    const int n = int(1.0 / m_phaseStep);
    int offset = 0;
    // The first slice of every half bar always plays live.
    if (m_slice % 4 != 0 && r < m_threshold)
        offset = int(unsigned(r) & m_mask) * n;
    if (offset >= m_length)
        offset = 0;
    m_readIndex = m_writeIndex - offset;
    if (m_readIndex < 0)
        m_readIndex += m_length;
}

Shuffle::Shuffle(int deck, int slot, double sampleRate, EffectListener* listener)
    : StereoEffect(deck, slot, sampleRate, listener)
{
    setName("Re-Order");
    updateParameters();
    sendButtonLabel(QT_TRANSLATE_NOOP("ValueText", "8th/16th"));
    sendKnobLabel(QT_TRANSLATE_NOOP("ValueText", "Probability"));
    updateLabels();
}

void Shuffle::updateParameters()
{
    kernel()->setParameters(buttonState(), knobValue());
    // A kernel taken in on switch-on starts at the deck's tempo, not 120 BPM.
    if (m_tempo > 0.0)
        kernel()->setTempo(m_tempo);
}

void Shuffle::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    kernel()->process(inL, inR, outL, outR, count, targetMix(), [this] { return draw(); });
}

void Shuffle::setTempo(double tempo)
{
    if (!(tempo > 0.0))
        return;
    m_tempo = tempo;
    kernel()->setTempo(tempo);
}

void Shuffle::setPosition(double bars)
{
    kernel()->setPosition(bars);
}

void Shuffle::buttonChanged()
{
    markLabelsStale();
}

void Shuffle::updateLabels()
{
    sendKnobLabel(QT_TRANSLATE_NOOP("ValueText", "Probability"));
    sendKnobValueText("Probability: " + QString::number(percentFor(knobValue())) + " %");
}

int Shuffle::draw() noexcept
{
    // The classic C library's linear congruential step, per effect.
    m_random = m_random * 1103515245u + 12345u;
    return int((m_random >> 16) & 0x7fffu);
}
