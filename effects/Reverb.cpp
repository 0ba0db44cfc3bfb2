/*
 * Adapts a TSEReverb kernel to the rack: knob and button reach it through updateParameters, the
 * master values through setRoomSize and setWidth, while an observed constant sets the effect's
 * gain outside the kernel.
 */
#include "effects/Reverb.h"

#include "state/StateMap.h"
#include "translators/Translator.h"

Reverb::Reverb(int deck, int slot, double sampleRate, EffectListener* listener)
    : StereoEffect(deck, slot, sampleRate, listener)
{
    setName(QStringLiteral("Reverb"));
    // The default first: registering applies the constant's value at once.
    setGain(DefaultGain);
    if (StateMap* map = listener ? listener->stateMap() : nullptr) {
        // Stored before addObserver, because the call that registering triggers lands in
        // stateChanged, which ignores a property other than m_gainProperty.
        m_gainProperty = map->property("/Constants/AdditionalGainReverb");
        m_gainProperty->addObserver(this);
    }
    updateParameters();
    sendKnobLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Time")));
    sendKnobToolTip(QStringLiteral("Time"));
    sendButtonLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Freeze")));
    sendButtonToolTip(QStringLiteral("Freeze"));
    updateLabels();
}

Reverb::~Reverb()
{
    stopObserving();
}

void Reverb::stateChanged(Property* property)
{
    if (property != m_gainProperty.get())
        return;
    // A property without a translator leaves the gain as it was.
    if (vyr::ref_ptr<Translator> t = property->translator())
        setGain(t->toFloat());
}

void Reverb::setRoomSize(float value, bool update)
{
    kernel()->setDamping(value, update);
}

void Reverb::setWidth(float value, bool update)
{
    kernel()->setWidth(value, update);
}

void Reverb::updateParameters()
{
    kernel()->setParameters(knobValue(), buttonState());
}

void Reverb::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    kernel()->process(inL, inR, outL, outR, count);
}

void Reverb::updateLabels()
{
    // Cut off, not rounded: a knob at 0.999 shows 99%.
    sendKnobValueText(QString::number(int(knobValue() * 100.0)) + QLatin1Char('%'));
}
