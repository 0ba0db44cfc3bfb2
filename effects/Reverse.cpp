/*
 * Turns button and kill changes into reader speed calls on the deck's source, which is synced only
 * while the button is held and the effect is not killed, and reset otherwise.
 */
#include "effects/Reverse.h"

#include "effects/EffectDeckSource.h"
#include "effects/EffectListener.h"
#include "state/StateMap.h"
#include "translators/Translator.h"

Reverse::Reverse(int deck, int slot, double sampleRate, EffectListener* listener)
    : Effect(deck, slot, sampleRate, listener)
{
    setName("Reverse");
    // Called from this constructor because a virtual call made in Effect's own could not reach
    // this class's buildKernels.
    initKernels();
    if (StateMap* map = listener ? listener->stateMap() : nullptr) {
        m_gainProperty = map->property("/Constants/AdditionalGainReverse");
        m_gainProperty->addObserver(this);
    }
    setGain(1.0);
    sendKnobLabel(QString());
    sendKnobToolTip(QString());
    sendButtonLabel(QT_TRANSLATE_NOOP("ValueText", "Reverse!"));
    sendButtonToolTip("Reverse");
    sendKnobValueText(QString());
}

Reverse::~Reverse()
{
    // Done whatever the button's state, so the deck cannot stay reversed once nothing is left to
    // reset it.
    if (m_source)
        m_source->resetReaderSpeed();
    stopObserving();
}

std::unique_ptr<Effect::KernelSet> Reverse::buildKernels(double rate)
{
    auto set = std::make_unique<KernelSet>();
    set->rate = rate;
    return set;
}

void Reverse::setSource(EffectDeckSource* source)
{
    m_source = source;
}

void Reverse::setEnabled(bool)
{
    // Stays off: only the button acts, on the deck rather than the signal.
}

void Reverse::setKill(bool kill)
{
    Effect::setKill(kill);
    // With the button up, its release has already reset the speed.
    if (!buttonState() || !m_source)
        return;
    if (kill)
        m_source->resetReaderSpeed();
    else
        m_source->syncReaderSpeed();
}

void Reverse::buttonChanged()
{
    if (!m_source)
        return;
    // A press while killed resets too; setKill(false) starts the reverse later if the button is
    // still held.
    if (!buttonState() || isKilled())
        m_source->resetReaderSpeed();
    else
        m_source->syncReaderSpeed();
}

void Reverse::stateChanged(Property* property)
{
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    if (t && property == m_gainProperty.get())
        setGain(t->toFloat());
}
