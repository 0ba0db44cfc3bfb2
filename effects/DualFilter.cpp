/*
 * Runs a low-pass and a high-pass setting per channel, both derived from one knob, so that either
 * one side closes or the two enclose a band. Setting callbacks only store atomics; the next block
 * notices the change, recomputes the frequencies and then filters. The parameter step may ask the
 * kernels to snap, and that request is withdrawn after a block once the knob lies inside the
 * caller's window.
 */
#include "effects/DualFilter.h"

#include <algorithm>
#include <cmath>

DualFilter::DualFilter(int deck, int slot, double sampleRate, EffectListener* listener)
    : DualMonoEffect(deck, slot, sampleRate, listener), m_settings(listener)
{
    m_settings.watch("/Engine/Master/DualFilterBandWidthRatio", EffectSettings::Position,
                     [this](double v) { m_bandWidthRatio.store(v, std::memory_order_relaxed); });
    m_settings.watch("/Engine/Master/DualFilterResonanceRatio", EffectSettings::Display,
                     [this](double v) { m_resonanceRatio.store(v, std::memory_order_relaxed); });
    m_settings.watch("/Constants/DualFilterHighFrequencyLimit", EffectSettings::Number,
                     [this](double v) { m_highFrequencyLimit.store(v, std::memory_order_relaxed); });
    // Changes flagged so far are consumed here because updateParameters() reads the stored values
    // next; the first block need not repeat that work.
    m_settings.takeChanged();
    updateParameters();
    sendKnobLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Freq")));
    sendKnobToolTip(QStringLiteral("Freq"));
    sendButtonLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "BPF")));
    sendButtonToolTip(QStringLiteral("Band Pass"));
    updateLabels();
}

DualFilter::~DualFilter()
{
    // The callbacks capture this and write its atomics, so observation has to end before those
    // members are destroyed.
    m_settings.stopObserving();
}

void DualFilter::applyChangedSettings()
{
    if (m_settings.takeChanged()) {
        updateParameters();
        markLabelsStale();
    }
}

void DualFilter::process(double* left, double* right, int count, bool add)
{
    applyChangedSettings();
    DualMonoEffect::process(left, right, count, add);
}

void DualFilter::updateParameters()
{
    const double k = knobValue();
    const bool band = buttonState();
    // The slot's extra parameter is a 0..1 control for this effect.
    const double e = std::clamp(extraParameter(), 0.0, 1.0);
    const double width = m_bandWidthRatio.load(std::memory_order_relaxed) + 1.0;
    const double qScale = m_resonanceRatio.load(std::memory_order_relaxed) * 0.1;
    const double limit = m_highFrequencyLimit.load(std::memory_order_relaxed);
    TSEDualFilter* kernels[2] = {leftKernel(), rightKernel()};

    // Far or centre-crossing moves, and the ends of the knob, jump.
    const double p = m_previousKnob;
    // p is the distinct knob value before m_lastKnob, not the latest one. After moves 0.45, 0.52,
    // 0.55, the call for 0.55 still compares with 0.45 and snaps again; a following 0.6 compares
    // with 0.52 and does not.
    if (std::fabs(p - k) > 0.4 || (k > 0.5 && p < 0.5) || (p > 0.5 && k < 0.5) || k < 0.2 || k > 0.8)
        for (TSEDualFilter* f : kernels)
            f->setSnap(true);
    if (k != m_lastKnob)
        m_previousKnob = m_lastKnob;
    m_lastKnob = k;

    double low, high, display;
    if (band) {
        // The high-pass edge lies below the displayed centre and the low-pass edge above it. With
        // width 1.2 and k = 0.5 they are about 266 Hz and 833 Hz around 447 Hz; near the top of
        // the knob the upper edge is capped.
        high = 20.0 * std::pow(500.0, k / width);
        low = std::min(20.0 * std::pow(500.0, k * width), 20000.0);
        display = 20.0 * std::pow(500.0, k);
    } else if (k < 0.5) {
        // With a limit of 20000, k = 0.25 gives 20 * sqrt(1000), about 632 Hz. Towards 0.5 this
        // reaches the limit, where the other branch starts with both filters open, so the sweep
        // has no step at the centre.
        low = 20.0 * std::pow(limit / 20.0, 2.0 * k);
        high = 20.0;
        display = low;
    } else {
        high = 20.0 * std::pow(limit / 20.0, 2.0 * k - 1.0);
        low = limit;
        display = high;
    }
    m_displayFrequency.store(display, std::memory_order_relaxed);
    for (TSEDualFilter* f : kernels) {
        f->setQ(qScale * e);
        f->setLowPassFrequency(low);
        f->setHighPassFrequency(high);
        f->updateCoefficients();
    }
}

void DualFilter::runKernels(const double* inL, const double* inR, double* outL, double* outR, int count,
                            double low, double high)
{
    leftKernel()->process(inL, outL, count);
    rightKernel()->process(inR, outR, count);
    const double k = knobValue();
    // Clearing comes after both kernels have run, so a requested snap lasts for at least one
    // block. At or beyond the window's edges it stays set.
    if (k > low && k < high) {
        leftKernel()->setSnap(false);
        rightKernel()->setSnap(false);
    }
}

void DualFilter::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    runKernels(inL, inR, outL, outR, count, 0.2, 0.8);
}

void DualFilter::processKernelWide(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    // This entry bypasses process(), so it must pick up changed settings itself.
    applyChangedSettings();
    runKernels(inL, inR, outL, outR, count, 0.1, 0.9);
}

void DualFilter::updateLabels()
{
    // The tests match updateParameters(): exactly 0.5 counts as high-pass.
    const char* prefix = buttonState() ? "BPF: " : knobValue() < 0.5 ? "LPF: " : "HPF: ";
    sendKnobValueText(QString::fromLatin1(prefix) + QString::number(static_cast<long long>(displayFrequency())) +
                      QStringLiteral(" Hz"));
}
