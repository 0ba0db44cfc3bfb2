/*
 * Connects a flanger kernel to the rack's knob and button and to values in the state map. Changed
 * limits are stored in atomics and raise a flag; the audio thread takes that flag ahead of a block
 * and hands the kernel its new parameters. The label code works from the knob and button alone and
 * touches no kernel.
 */
#include "effects/Flanger.h"

#include <cmath>

Flanger::Flanger(int deck, int slot, double sampleRate, EffectListener* listener)
    : StereoEffect(deck, slot, sampleRate, listener), m_settings(listener)
{
    m_settings.watch("/Constants/AdditionalGainFlanger", EffectSettings::Number, [this](double v) { setGain(v); });
    m_settings.watch("/Engine/Master/FlangerLowFeedbackLimit", EffectSettings::Position,
                     [this](double v) { m_lowFeedbackLimit.store(v, std::memory_order_relaxed); });
    m_settings.watch("/Engine/Master/FlangerHighFeedbackLimit", EffectSettings::Position,
                     [this](double v) { m_highFeedbackLimit.store(v, std::memory_order_relaxed); });
    m_settings.takeChanged();
    // Set after the watch calls, so it replaces a gain that arrived while they were registered.
    setGain(1.2);
    Effect::setExtraParameter(1.0);
    sendButtonLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "LFO")));
    sendButtonToolTip(QStringLiteral("Enable LFO"));
    updateLabels();
}

Flanger::~Flanger()
{
    // The watch functions call setGain and store into members, so watching ends while the object
    // is still whole.
    m_settings.stopObserving();
}

void Flanger::process(double* left, double* right, int count, bool add)
{
    if (m_settings.takeChanged())
        updateParameters();
    StereoEffect::process(left, right, count, add);
}

void Flanger::updateParameters()
{
    // (high - low) + low, as the limits are combined: the high limit.
    const double low = m_lowFeedbackLimit.load(std::memory_order_relaxed);
    const double high = m_highFeedbackLimit.load(std::memory_order_relaxed);
    kernel()->setParameters(buttonState(), knobValue(), (high - low) + low);
}

void Flanger::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    kernel()->process(inL, inR, outL, outR, count, isSendMode());
}

void Flanger::updateLabels()
{
    const bool lfo = buttonState();
    // m_labelButton starts at -1, so the first call sends the captions too; later calls do so only
    // when the mode switches.
    if (m_labelButton != int(lfo)) {
        m_labelButton = int(lfo);
        sendKnobLabel(lfo ? QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Rate"))
                          : QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Delay")));
        sendKnobToolTip(lfo ? QStringLiteral("LFO Rate") : QStringLiteral("Delay"));
    }
    const double k = knobValue();
    // A period of 4 gives "0.25 Hz". The manual frequency is cut to a whole number, and 1e-9 keeps
    // a value a rounding error below 500 from showing as 499.
    if (lfo)
        sendKnobValueText(QString::number(1.0 / TSEFlanger::lfoPeriodAt(k), 'f', 2) + QStringLiteral(" Hz"));
    else
        sendKnobValueText(QString::number(static_cast<int>(TSEFlanger::manualFrequency(k) + 1e-9)) +
                          QStringLiteral(" Hz"));
}
