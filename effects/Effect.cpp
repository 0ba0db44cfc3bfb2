#include "effects/Effect.h"

#include "effects/EffectListener.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

struct ScratchSet
{
    explicit ScratchSet(int n)
        : capacity(n), inLeft(new double[n]()), inRight(new double[n]()), wetLeft(new double[n]()),
          wetRight(new double[n]())
    {
    }
    const int capacity;
    std::unique_ptr<double[]> inLeft, inRight, wetLeft, wetRight;
};

// Sets only ever replace a smaller one; the smaller stays owned here until the
// process ends, since an audio thread may be inside a block that loaded it.
struct ScratchRegistry
{
    std::mutex mutex;
    std::vector<std::unique_ptr<ScratchSet>> sets;
    std::atomic<ScratchSet*> current{nullptr};
};

ScratchRegistry& scratch()
{
    static ScratchRegistry registry;
    return registry;
}

}  // namespace

Effect::Effect(int deck, int slot, double sampleRate, EffectListener* listener)
    : m_deck(deck), m_slot(slot), m_sampleRate(sampleRate), m_listener(listener)
{
    allocateScratchBuffers(InitialScratchCapacity);
    // Clears the slot's texts before the new effect's constructor sends its own.
    sendKnobLabel(QString());
    sendButtonLabel(QString());
}

Effect::~Effect()
{
    delete m_current;
    delete m_spare.exchange(nullptr);
    delete m_retired.exchange(nullptr);
}

void Effect::allocateScratchBuffers(int count)
{
    ScratchRegistry& r = scratch();
    std::lock_guard<std::mutex> lock(r.mutex);
    ScratchSet* current = r.current.load(std::memory_order_acquire);
    if (count <= 0 || (current && current->capacity >= count))
        return;
    r.sets.push_back(std::make_unique<ScratchSet>(count));
    r.current.store(r.sets.back().get(), std::memory_order_release);
}

int Effect::scratchCapacity() noexcept
{
    ScratchSet* s = scratch().current.load(std::memory_order_acquire);
    return s ? s->capacity : 0;
}

void Effect::setSource(EffectDeckSource*) {}
void Effect::setTripletMode(bool) {}
void Effect::setTempo(double) {}
void Effect::setBeatInfo(double, double, double, bool) {}
void Effect::setPosition(double) {}

void Effect::initKernels()
{
    const double rate = sampleRate();
    m_current = buildKernels(rate).release();
    m_spare.store(buildKernels(rate).release(), std::memory_order_release);
}

bool Effect::takeFreshKernels() noexcept
{
    // Only this thread fills the hand-back cell, so once it is seen empty it
    // stays empty until the store below.
    if (m_retired.load(std::memory_order_acquire))
        return false;
    KernelSet* fresh = m_spare.exchange(nullptr, std::memory_order_acq_rel);
    if (!fresh)
        return false;
    if (fresh->rate != sampleRate()) {
        m_retired.store(fresh, std::memory_order_release);
        return false;
    }
    m_retired.store(m_current, std::memory_order_release);
    m_current = fresh;
    m_kernelsPending = false;
    updateParameters();
    return true;
}

void Effect::serviceKernels()
{
    delete m_retired.exchange(nullptr, std::memory_order_acq_rel);
    const double rate = sampleRate();
    KernelSet* spare = m_spare.exchange(nullptr, std::memory_order_acq_rel);
    if (spare && spare->rate != rate) {
        delete spare;
        spare = nullptr;
    }
    if (!spare)
        spare = buildKernels(rate).release();
    m_spare.store(spare, std::memory_order_release);
}

void Effect::idle()
{
    serviceKernels();
    if (m_labelsStale.exchange(false, std::memory_order_acq_rel))
        updateLabels();
    onIdle();
}

void Effect::setSampleRate(double rate)
{
    if (!(rate > 0.0) || rate == sampleRate())
        return;
    m_sampleRate.store(rate, std::memory_order_relaxed);
    m_kernelsPending = !takeFreshKernels();
}

void Effect::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    if (on) {
        // Fresh kernels start from rest: a comb still filling, a notch still
        // gliding, an envelope still finding the level. The first switch-on
        // ramps the wet share in over that start; later ones would bring back
        // the share the last run ended on at once, and the start would step.
        // An effect still processed for its tail kept its share moving.
        if (!isActive())
            m_mix = 0.0;
        m_kernelsPending = !takeFreshKernels();
    }
    m_enabled = on;
}

void Effect::setEnabledDirect(bool on)
{
    setEnabled(on);
}

void Effect::setSendMode(bool send)
{
    m_sendMode.store(send, std::memory_order_relaxed);
    updateParameters();
    m_knobIndex = -1;
    markLabelsStale();
}

void Effect::setExtraParameter(double value)
{
    m_extraParameter.store(value, std::memory_order_relaxed);
    updateParameters();
}

void Effect::setKill(bool kill)
{
    const bool wasActive = isActive();
    m_kill = kill;
    // While the bypass held it, an enabled effect was not processed: its
    // kernels stopped on what the track played then, and would resume from
    // there, at the full wet share. Its release comes in as a switch-on does,
    // through the override, so an effect's own restart runs too.
    if (!wasActive && isActive()) {
        m_enabled = false;
        setEnabled(true);
    }
}

void Effect::setParameterValue(int index, double value)
{
    m_knobValue.store(value, std::memory_order_relaxed);
    m_knobIndex = index;
    updateParameters();
    m_knobIndex = -1;
    markLabelsStale();
}

void Effect::setParameterButton(int index, bool state)
{
    m_buttonIndex = index;
    m_buttonState.store(state, std::memory_order_relaxed);
    updateParameters();
    buttonChanged();
    m_buttonIndex = -1;
    markLabelsStale();
}

void Effect::setMix(double mix)
{
    m_targetMix.store(mix, std::memory_order_relaxed);
    updateParameters();
    m_knobIndex = -1;
    markLabelsStale();
}

void Effect::setLoopState(bool inLoop, double loopBars) noexcept
{
    if (inLoop != m_inLoop || loopBars != m_loopBars) {
        m_inLoop = inLoop;
        m_loopBars = loopBars;
    }
}

void Effect::process(double* left, double* right, int count, bool add)
{
    if (count <= 0)
        return;
    const double target = targetMix();
    const double d = target - m_mix;
    double step = 0.0;
    if (std::fabs(d) < 0.001)
        m_mix = target;
    else
        step = count > 1000 ? d / count : d * 0.001;

    if (!isActive())
        return;
    if (m_kernelsPending && !takeFreshKernels())
        return;
    ScratchSet* s = scratch().current.load(std::memory_order_acquire);
    if (!s || count > s->capacity)
        return;  // the engine sizes the scratch ahead; a longer block passes
    double* inL = s->inLeft.get();
    double* inR = s->inRight.get();
    double* wetL = s->wetLeft.get();
    double* wetR = s->wetRight.get();
    const double g = gain();

    if (isSendMode()) {
        for (int i = 0; i < count; ++i) {
            m_mix += step;
            inL[i] = left[i] * m_mix;
            inR[i] = right[i] * m_mix;
        }
        processKernel(inL, inR, wetL, wetR, count);
        // A tail keeps running inside the kernel but is not heard from a send.
        if (m_kill || !m_enabled)
            return;
        if (add) {
            for (int i = 0; i < count; ++i) {
                left[i] += wetL[i] * g;
                right[i] += wetR[i] * g;
            }
        } else {
            for (int i = 0; i < count; ++i) {
                left[i] = wetL[i] * g;
                right[i] = wetR[i] * g;
            }
        }
        return;
    }

    std::copy(left, left + count, inL);
    std::copy(right, right + count, inR);
    processKernel(inL, inR, wetL, wetR, count);
    // A disabled effect playing out its tail comes without its extra gain.
    const double wetGain = m_enabled ? g : 1.0;
    if (m_kill)
        return;
    for (int i = 0; i < count; ++i) {
        m_mix += step;
        left[i] = wetGain * m_mix * wetL[i] + (1.0 - m_mix) * left[i];
        right[i] = wetGain * m_mix * wetR[i] + (1.0 - m_mix) * right[i];
    }
}

vyr::ref_ptr<EffectListener> Effect::lockListener() const
{
    return m_listener.lock();
}

template <class Fn>
void Effect::send(Fn fn, const QString& text) const
{
    if (m_slot == -1)
        return;
    if (vyr::ref_ptr<EffectListener> listener = m_listener.lock())
        ((*listener).*fn)(m_deck, m_slot, text.toStdString());
}

void Effect::sendKnobLabel(const QString& text) const
{
    send(&EffectListener::effectKnobLabelChanged, text);
}

void Effect::sendKnobToolTip(const QString& text) const
{
    send(&EffectListener::effectKnobToolTipChanged, text);
}

void Effect::sendKnobValueText(const QString& text) const
{
    send(&EffectListener::effectKnobValueChanged, text);
}

void Effect::sendButtonLabel(const QString& text) const
{
    send(&EffectListener::effectButtonLabelChanged, text);
}

void Effect::sendButtonToolTip(const QString& text) const
{
    send(&EffectListener::effectButtonToolTipChanged, text);
}
