#pragma once
// Rack effect "Flanger": a short modulated delay with feedback, the delay
// set by the knob ("Delay") or swept by a sine oscillator when the button
// ("LFO") is on, the knob then setting the sweep rate.
//
//   vyr::ref_ptr<Effect> f(new Flanger(deck, slot, 44100.0, listener));
//
// The feedback is "/Engine/Master/FlangerHighFeedbackLimit" (0.9 by default):
// the rack pushes every slot's extra parameter, 0 unless a control sets one,
// so placing the feedback between the low and high limits by it would move
// every flanger to the low limit. Follows "/Constants/AdditionalGainFlanger"
// as its output gain from the first change on (it starts at 1.2). Threads as
// Effect; the observers store atomics and the audio thread re-runs the
// parameter step before its next block.

#include "effects/EffectSettings.h"
#include "effects/StereoEffect.h"
#include "effects/TSEFlanger.h"

#include <atomic>

class Flanger : public StereoEffect<TSEFlanger>
{
public:
    Flanger(int deck, int slot, double sampleRate, EffectListener* listener);
    ~Flanger() override;

    void process(double* left, double* right, int count, bool add) override;
    // The feedback the kernel gets (any thread).
    double feedback() const noexcept { return m_highFeedbackLimit.load(std::memory_order_relaxed); }
    TSEFlanger* currentKernel() const noexcept { return kernel(); }

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;

private:
    std::atomic<double> m_lowFeedbackLimit{0.2};
    std::atomic<double> m_highFeedbackLimit{0.9};
    int m_labelButton = -1;  // main thread
    EffectSettings m_settings;
};
