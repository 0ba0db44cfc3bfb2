/*
 * Keeps an echo length in beats and converts it to milliseconds for a pair of delay kernels.
 * Tempo, tap, mode and knob changes raise m_dirty; the next block clears it and retunes once,
 * however many changes came in. Until a tempo has been accepted, blocks are copied through
 * unchanged. A quantised tap travels back through m_reportBeats, which onIdle() empties and passes
 * to the listener.
 */
#include "effects/DualMonoDelay.h"

#include "effects/EffectListener.h"

#include <algorithm>
#include <cmath>

// Only the low byte of typeWord selects triplet mode: 0x100 leaves it off, 0x101 turns it on.
DualMonoDelay::DualMonoDelay(int deck, int slot, double sampleRate, EffectListener* listener, int typeWord)
    : DualMonoEffect(deck, slot, sampleRate, listener), m_tripletMode((typeWord & 0xff) != 0), m_settings(listener)
{
    m_settings.watch("/Constants/AdditionalGainDelay", EffectSettings::Number, [this](double v) { setGain(v); });
    m_settings.watch("/Constants/DelayQuantizeValue", EffectSettings::Number,
                     [this](double v) { m_quantizeValue.store(v, std::memory_order_relaxed); });
    // A length already in beats: half a beat.
    Effect::setExtraParameter(-0.5);
    setGain(1.0);
    m_dirty.store(true, std::memory_order_release);
    sendKnobLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "FBK")));
    sendKnobToolTip(QStringLiteral("Feedback"));
    sendButtonLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Tap")));
    sendButtonToolTip(QStringLiteral("Tap Tempo"));
    updateLabels();
}

DualMonoDelay::~DualMonoDelay()
{
    m_settings.stopObserving();
}

void DualMonoDelay::setTempo(double tempo)
{
    // Compared with the tempo last applied, so jitter is ignored but slow drift adds up until it
    // counts: at 120, 120.8 is dropped and 121.5 accepted. The initial -1 lets any positive tempo
    // in.
    if (tempo > 0.0 && tempo != m_appliedTempo && std::fabs(tempo - m_appliedTempo) > 1.0) {
        m_pendingTempo = tempo;
        m_dirty.store(true, std::memory_order_release);
    }
}

void DualMonoDelay::setExtraParameter(double value)
{
    if (!std::isfinite(value))
        return;
    m_dirty.store(true, std::memory_order_release);
    // A negative value is a length in beats, and the stored -1 tells retune() that no tap is
    // waiting. Otherwise m_delayBeats becomes invalid until retune() works it out; a plain 0 ends
    // up as one beat.
    if (value < 0.0) {
        m_delayBeats = -value;
        Effect::setExtraParameter(-1.0);
    } else {
        Effect::setExtraParameter(value);
        m_delayBeats = -1.0;
    }
}

void DualMonoDelay::setTripletMode(bool triplets)
{
    m_tripletMode.store(triplets, std::memory_order_relaxed);
    m_dirty.store(true, std::memory_order_release);
}

void DualMonoDelay::updateParameters()
{
    if (!m_retuning)
        m_dirty.store(true, std::memory_order_release);
}

void DualMonoDelay::retune()
{
    m_appliedTempo = m_pendingTempo;
    // A tap made before any tempo stays in the extra parameter and is quantised once setTempo()
    // marks the effect dirty again.
    if (m_appliedTempo <= 0.0)
        return;
    const double beatMs = 60000.0 / m_appliedTempo;
    const double tap = extraParameter();
    if (tap > 0.0) {
        double steps = m_quantizeValue.load(std::memory_order_relaxed);
        if (m_tripletMode.load(std::memory_order_relaxed))
            steps *= 1.5;
        if (steps > 0.0) {
            // At 120 BPM a beat is 500 ms and 16 steps per bar give 125 ms each; a 300 ms tap is
            // 2.4 steps, rounded to 2, or 0.5 beats. Triplet mode has 24 steps of 83.3 ms, so the
            // same tap becomes 4 steps, 0.667 beats.
            const double stepMs = beatMs * 4.0 / steps;
            const double n = std::nearbyint(tap / stepMs);
            m_delayBeats = stepMs * n / beatMs;
            m_reportBeats.store(m_delayBeats, std::memory_order_release);
        }
        // The tap is used up, so later tempo changes keep the beats instead of quantising old
        // milliseconds again. The flag stops updateParameters() from raising m_dirty if the base
        // setter calls it, which would cause another retune in the next block.
        m_retuning = true;
        Effect::setExtraParameter(-1.0);
        m_retuning = false;
    }
    if (!(m_delayBeats > 0.0))
        m_delayBeats = 1.0;
    const double feedback = knobValue() * 4.0 / 3.0;
    leftKernel()->setFeedback(feedback);
    rightKernel()->setFeedback(feedback);
    double d = m_delayBeats;
    // A triplet length left over from triplet mode snaps to quarter beats.
    if (!m_tripletMode.load(std::memory_order_relaxed) && std::nearbyint(d * 60.0) == 10.0 * std::nearbyint(d * 6.0))
        d = std::nearbyint(m_delayBeats * 4.0) / 4.0;
    // Only the local d was snapped (0.667 beats becomes 0.75), so returning to triplet mode
    // restores the stored length. The cap matters at slow tempos: one beat at 20 BPM would be 3000
    // ms.
    const double ms = std::min(d / m_appliedTempo * 60000.0, MaximumMs);
    leftKernel()->setDelayTime(false, ms, 0.0);
    rightKernel()->setDelayTime(false, ms, 0.0);
}

void DualMonoDelay::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    // Taken before the test because || would skip the call when m_dirty is set, leaving the change
    // to trigger a second retune.
    const bool settingsChanged = m_settings.takeChanged();
    if (m_dirty.exchange(false, std::memory_order_acq_rel) || settingsChanged)
        retune();
    if (m_appliedTempo <= 0.0) {
        std::copy(inL, inL + count, outL);
        std::copy(inR, inR + count, outR);
        return;
    }
    leftKernel()->process(inL, outL, count);
    rightKernel()->process(inR, outR, count);
}

void DualMonoDelay::updateLabels()
{
    sendKnobValueText(QString::number(static_cast<int>(knobValue() * 4.0 / 3.0 * 100.0)) + QStringLiteral("%"));
}

void DualMonoDelay::onIdle()
{
    // The exchange sends each report once; of several taps between two idle passes only the last
    // is told. With slot -1 the value is dropped.
    const double beats = m_reportBeats.exchange(-1.0, std::memory_order_acq_rel);
    if (beats < 0.0 || slot() == -1)
        return;
    if (vyr::ref_ptr<EffectListener> listener = lockListener())
        listener->effectDelayLengthChanged(deck(), slot(), beats);
}
