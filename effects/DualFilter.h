#pragma once
// Rack effect "Dual-Filter": one knob sweeps a low-pass from closed (20 Hz)
// up to open at the centre, then a high-pass from open up to the frequency
// limit; with the button ("BPF") on, the knob moves a band-pass across the
// spectrum. The extra parameter raises the resonance. Large or centre-
// crossing knob moves make the coefficients jump, small ones glide.
//
//   vyr::ref_ptr<DualFilter> f(new DualFilter(deck, slot, 44100.0, listener));
//   f->setParameterValue(0, 0.25);   // a low-pass near 447 Hz
//
// Follows "/Engine/Master/DualFilterBandWidthRatio", ".../DualFilterResonanceRatio"
// and "/Constants/DualFilterHighFrequencyLimit": the observer stores atomics
// and the audio thread re-runs the parameter step before its next block.
// Threads as Effect.

#include "effects/DualMonoEffect.h"
#include "effects/EffectSettings.h"
#include "effects/TSEDualFilter.h"

#include <atomic>

class DualFilter : public DualMonoEffect<TSEDualFilter>
{
public:
    DualFilter(int deck, int slot, double sampleRate, EffectListener* listener);
    ~DualFilter() override;

    void process(double* left, double* right, int count, bool add) override;
    // The kernels on their own with the wider snap window 0.1 to 0.9 (the
    // distortion's pre-filter). Audio thread.
    void processKernelWide(const double* inL, const double* inR, double* outL, double* outR, int count);
    // Re-runs the parameter step when a followed value changed (audio thread;
    // process does it itself).
    void applyChangedSettings();

    // The frequency the value text shows, Hz (any thread).
    double displayFrequency() const noexcept { return m_displayFrequency.load(std::memory_order_relaxed); }
    // The current kernels, for inspection on the audio thread.
    TSEDualFilter* left() const noexcept { return leftKernel(); }
    TSEDualFilter* right() const noexcept { return rightKernel(); }

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;

private:
    void runKernels(const double* inL, const double* inR, double* outL, double* outR, int count, double low,
                    double high);

    std::atomic<double> m_bandWidthRatio{0.2};
    std::atomic<double> m_resonanceRatio{40.0};
    std::atomic<double> m_highFrequencyLimit{20000.0};
    std::atomic<double> m_displayFrequency{0.0};
    double m_lastKnob = 0.0;      // audio thread
    double m_previousKnob = 0.0;  // audio thread
    EffectSettings m_settings;
};
