/*
 * Slows the sound to a stop like a braked turntable, and fades back to live when the button is
 * released. The input is recorded into a ring in every state; m_state is 1 for live, 2 for braking
 * and 3 for releasing, and the last two play from the ring at a falling speed. Button changes set
 * up the ramps that read then advances per sample. Rings for a new rate are built in onIdle and
 * taken over at the start of a block in processKernel.
 */
#include "effects/Brake.h"

#include "effects/EffectListener.h"
#include "state/StateMap.h"
#include "translators/Translator.h"

#include <algorithm>
#include <cmath>

// A negative time counts as 0, and even then one slot remains, since the positions always index
// into the ring. At 48000 Hz, 2 seconds take 96000 slots.
Brake::Rings::Rings(double r, double seconds)
    : rate(r), length(std::max(1, int(r * std::max(seconds, 0.0)))), left(new double[length]()),
      right(new double[length]())
{
}

Brake::Brake(int deck, int slot, double sampleRate, EffectListener* listener)
    : Effect(deck, slot, sampleRate, listener)
{
    setName("Brake");
    initKernels();
    // Without a listener or a state map both properties stay unset and the maximum duration keeps
    // its initial value.
    if (StateMap* map = listener ? listener->stateMap() : nullptr) {
        m_gainProperty = map->property("/Constants/AdditionalGainRepeat");
        m_maxDurationProperty = map->property("/Constants/BrakeMaxDuration");
        m_gainProperty->addObserver(this);
        m_maxDurationProperty->addObserver(this);
    }
    m_rings.install(std::make_unique<Rings>(sampleRate, m_maxDuration.load()));
    // Remembered so that the first onIdle does not build the same ring again.
    m_offeredRate = sampleRate;
    setParameterValue(0, 0.25);
    setMix(1.0);
    setGain(1.0);
    updateParameters();
    sendKnobLabel(QT_TRANSLATE_NOOP("ValueText", "Speed"));
    sendKnobToolTip("Speed");
    sendButtonLabel(QT_TRANSLATE_NOOP("ValueText", "Brake!"));
    sendButtonToolTip("Brake");
    updateLabels();
}

Brake::~Brake()
{
    // Done here, while the members that stateChanged uses still exist.
    stopObserving();
}

double Brake::durationFor(double knob, double maxDuration) noexcept
{
    // An exponential curve, so that equal knob steps change the time by equal factors. Knob 1
    // gives the full maximum and knob 0 about 1/200 of it: 10 s and 0.05 s for a maximum of 10 s.
    return maxDuration * std::exp(5.29832 * (knob - 1.0));
}

int Brake::ringLength() const noexcept
{
    return m_rings.current()->length;
}

std::unique_ptr<Effect::KernelSet> Brake::buildKernels(double rate)
{
    // The set carries only the rate, as the brake keeps its sound in the rings and its own
    // members.
    auto set = std::make_unique<KernelSet>();
    set->rate = rate;
    return set;
}

void Brake::setSampleRate(double rate)
{
    // The rings follow from the next idle; until then the base passes audio.
    Effect::setSampleRate(rate);
}

void Brake::onIdle()
{
    const double rate = sampleRate();
    // Compared with the last rate offered, not with the ring in use, so a ring still waiting to be
    // taken over is not offered again.
    if (rate != m_offeredRate) {
        m_offeredRate = rate;
        m_rings.offer(std::make_unique<Rings>(rate, m_maxDuration.load(std::memory_order_relaxed)));
    }
    m_rings.collect();
}

void Brake::stateChanged(Property* property)
{
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    if (!t)
        return;
    if (property == m_gainProperty.get()) {
        setGain(t->toFloat());
    } else if (property == m_maxDurationProperty.get()) {
        // A maximum that is not above 0 would leave no time to brake in.
        const double seconds = t->toFloat();
        // The negated test also catches NaN; infinity needs the second one.
        if (!(seconds > 0.0) || !std::isfinite(seconds))
            return;
        // Relaxed order is enough, because no other data is published along with this number.
        m_maxDuration.store(seconds, std::memory_order_relaxed);
        markLabelsStale();
    }
}

void Brake::updateParameters()
{
    m_duration = durationFor(knobValue(), m_maxDuration.load(std::memory_order_relaxed));
}

void Brake::updateLabels()
{
    // Worked out afresh instead of reading m_duration, so the text does not depend on
    // updateParameters having run.
    const double d = durationFor(knobValue(), m_maxDuration.load(std::memory_order_relaxed));
    sendKnobValueText(QString::number(d, 'f', 2) + " s");
}

void Brake::buttonChanged()
{
    const bool on = buttonState();
    // Only a real change counts; a repeated "on" would restart the brake at full speed.
    if (on == m_lastButton)
        return;
    m_lastButton = on;
    // Must come before startBraking, which derives its speed step from m_duration.
    updateParameters();
    if (on)
        startBraking();
    else
        startReleasing();
}

void Brake::startBraking()
{
    const double rate = m_rings.current()->rate;
    m_state = 2;
    // This slot receives the next block's first sample, and processKernel records before it reads,
    // so braking continues from the live sound without a gap.
    m_readPosition = m_writeIndex;
    m_speed = 1.0;
    // The speed falls evenly from 1 to 0: for 2 s at 48000 Hz it takes 48000 * 2.001 = 96048
    // samples. The added millisecond keeps the divisor above 0.
    m_speedStep = 1.0 / (rate * (m_duration + 0.001));
    m_stopGain = 1.0;
    // A fade of one millisecond, 48 samples at 48000 Hz.
    m_stopGainStep = 1000.0 / rate;
}

void Brake::startReleasing()
{
    // Speed and read position are left alone, so the braked sound carries on beneath the fade to
    // live.
    m_state = 3;
    m_releaseFade = 0.0;
    m_releaseFadeStep = 1000.0 / m_rings.current()->rate;
}

void Brake::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    if (!m_rings.tryEnter()) {
        // When the rings cannot be entered the block passes dry and is not recorded.
        std::copy(inL, inL + count, outL);
        std::copy(inR, inR + count, outR);
        return;
    }
    if (m_rings.adopt()) {
        const Rings& r = *m_rings.current();
        // A shorter ring restarts both positions; a longer one keeps them.
        if (m_writeIndex >= r.length || m_readPosition >= r.length) {
            m_writeIndex = 0;
            m_readPosition = 0.0;
        }
        // Both fades last one millisecond, so their steps follow the new ring's rate.
        m_releaseFadeStep = 1000.0 / r.rate;
        m_stopGainStep = 1000.0 / r.rate;
    }
    Rings& r = *m_rings.current();
    // The whole block is stored before any of it is read, as the read position may start at the
    // block's first slot.
    for (int i = 0; i < count; ++i) {
        r.left[m_writeIndex] = inL[i];
        r.right[m_writeIndex] = inR[i];
        if (++m_writeIndex >= r.length)
            m_writeIndex = 0;
    }
    if (m_state == 1) {
        std::copy(inL, inL + count, outL);
        std::copy(inR, inR + count, outR);
    } else {
        read(r, inL, inR, outL, outR, count);
    }
    m_rings.leave();
}

void Brake::read(Rings& r, const double* inL, const double* inR, double* outL, double* outR, int count)
{
    for (int n = 0; n < count; ++n) {
        const int i = int(m_readPosition);
        const int j = (i + 1) % r.length;
        const double f = m_readPosition - i;
        // Blends the two neighbouring slots: position 10.25 takes 0.75 of slot 10 and 0.25 of slot
        // 11.
        double l = f * r.left[j] + (1.0 - f) * r.left[i];
        double rr = f * r.right[j] + (1.0 - f) * r.right[i];
        m_readPosition += m_speed;
        // One subtraction is enough, since the speed never exceeds 1.
        if (m_readPosition >= r.length)
            m_readPosition -= r.length;
        m_speed -= m_speedStep;
        // A stopped head would repeat one sample as a constant level, so that level is faded to
        // silence.
        if (m_speed <= 0.0) {
            m_speed = 0.0;
            l *= m_stopGain;
            rr *= m_stopGain;
            m_stopGain = std::max(0.0, m_stopGain - m_stopGainStep);
        }
        if (m_state == 3) {
            l = (1.0 - m_releaseFade) * l + m_releaseFade * inL[n];
            rr = (1.0 - m_releaseFade) * rr + m_releaseFade * inR[n];
            m_releaseFade += m_releaseFadeStep;
            if (m_releaseFade >= 1.0) {
                m_releaseFade = 1.0;
                // processKernel looks at the state once per block, so the remaining frames have to
                // be filled here.
                m_state = 1;
                // The rest of the block is live.
                for (int k = n + 1; k < count; ++k) {
                    outL[k] = inL[k];
                    outR[k] = inR[k];
                }
                outL[n] = l;
                outR[n] = rr;
                return;
            }
        }
        outL[n] = l;
        outR[n] = rr;
    }
}
