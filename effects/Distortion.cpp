#include "effects/Distortion.h"

#include <algorithm>
#include <cmath>

Distortion::Distortion(int deck, int slot, double sampleRate, EffectListener* listener)
    : DualMonoEffect(deck, slot, sampleRate, listener), m_settings(listener)
{
    m_settings.watch("/Constants/AdditionalGainRepeat", EffectSettings::Number, [this](double v) { setGain(v); });
    m_preFilter = new DualFilter(deck, slot, sampleRate, listener);
    setGain(1.0);
    m_preFilter->setEnabled(true);
    updateParameters();
    sendButtonLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Mode")));
    sendButtonToolTip(QStringLiteral("Mode"));
    updateLabels();
}

Distortion::~Distortion()
{
    m_settings.stopObserving();
}

void Distortion::setEnabled(bool on)
{
    if (on && !enabled())
        m_preFilterStale = true;
    DualMonoEffect::setEnabled(on);
}

void Distortion::setBassEmphasis(bool on) noexcept
{
    leftKernel()->setBassEmphasis(on);
    rightKernel()->setBassEmphasis(on);
}

void Distortion::updateParameters()
{
    const double k = knobValue();
    // The slot's extra parameter is a 0..1 control for this effect.
    const double e = std::clamp(extraParameter(), 0.0, 1.0);
    const bool sampleRateMode = buttonState();
    leftKernel()->setParameters(k, k, e, sampleRateMode);
    rightKernel()->setParameters(k, k, e, sampleRateMode);
    m_preFilter->setParameterButton(0, false);
    m_preFilter->setParameterValue(0, e == 0.0 ? double(0.4999f) : 0.5 - 0.25 * e);
}

void Distortion::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    if (buttonState()) {
        leftKernel()->process(inL, outL, count);
        rightKernel()->process(inR, outR, count);
        m_preFilterStale = true;
        return;
    }
    if (m_preFilterStale || m_preFilter->awaitsKernels()) {
        // Histories left from another stretch of the signal ring near the
        // top of the band for a few samples, far above what the music steps.
        // Fresh kernels begin on the input and glide into the filter.
        m_preFilter->setEnabled(false);
        m_preFilter->setEnabled(true);
        m_preFilterStale = false;
    }
    if (m_preFilter->awaitsKernels()) {
        // No fresh pair yet (two restarts within one idle pass): the input
        // passes, as fresh kernels begin, until the pair is there.
        std::copy(inL, inL + count, outL);
        std::copy(inR, inR + count, outR);
    } else {
        m_preFilter->processKernelWide(inL, inR, outL, outR, count);
    }
    leftKernel()->process(outL, outL, count);
    rightKernel()->process(outR, outR, count);
}

void Distortion::updateLabels()
{
    // The pre-filter's stale text goes first, so the slot ends on this one.
    m_preFilter->idle();
    const bool sampleRateMode = buttonState();
    if (m_labelButton != int(sampleRateMode)) {
        m_labelButton = int(sampleRateMode);
        sendKnobLabel(sampleRateMode ? QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "SRATE"))
                                     : QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Drive")));
        sendKnobToolTip(sampleRateMode ? QStringLiteral("Sample Rate") : QStringLiteral("Drive"));
    }
    const double k = knobValue();
    if (sampleRateMode) {
        // The kernels' effective rate, from the values they were given.
        const double rate = sampleRate();
        const int effective = static_cast<int>(rate / std::pow(rate * 0.01, k));
        sendKnobValueText(QString::number(effective) + QStringLiteral(" Hz"));
    } else {
        sendKnobValueText(QString::number(static_cast<int>(k * 100.0)) + QStringLiteral("%"));
    }
}

void Distortion::onIdle()
{
    m_preFilter->idle();
}
