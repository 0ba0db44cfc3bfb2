#pragma once
// Rack effect "Delay": a tempo-synchronised echo whose length is a number of
// beats. A tapped interval (milliseconds, as the extra parameter) is
// quantised to a grid of "/Constants/DelayQuantizeValue" steps per bar (one
// and a half times as many in triplet mode); a negative extra parameter sets
// the length in beats directly. The knob sets the feedback up to 4/3, where
// the echo saturates.
//
//   vyr::ref_ptr<Effect> d(new DualMonoDelay(deck, slot, 44100.0, listener, typeWord));
//   d->setTempo(120.0);            // the rack, every block
//   d->setExtraParameter(300.0);   // a tap: half a beat at 120 BPM
//
// Setters only store and mark the effect dirty; the retune that touches the
// kernels runs at the start of the next block. A quantised tap is reported
// with effectDelayLengthChanged from the next idle(). Threads as Effect;
// setTripletMode and the constant observers store atomics.

#include "effects/DualMonoEffect.h"
#include "effects/EffectSettings.h"
#include "effects/TSEDelay.h"

#include <atomic>

class DualMonoDelay : public DualMonoEffect<TSEDelay>
{
public:
    static constexpr double MaximumMs = 2730.0;

    DualMonoDelay(int deck, int slot, double sampleRate, EffectListener* listener, int typeWord);
    ~DualMonoDelay() override;

    void setTempo(double tempo) override;
    void setExtraParameter(double value) override;
    void setTripletMode(bool triplets) override;

    // Audio thread (or one thread in tests).
    double delayBeats() const noexcept { return m_delayBeats; }
    double appliedTempo() const noexcept { return m_appliedTempo; }
    TSEDelay* left() const noexcept { return leftKernel(); }
    TSEDelay* right() const noexcept { return rightKernel(); }

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;
    void onIdle() override;

private:
    void retune();

    std::atomic<double> m_quantizeValue{16.0};
    std::atomic<bool> m_tripletMode{false};
    std::atomic<bool> m_dirty{true};
    // A quantised length waiting for the next idle to be reported, or < 0.
    std::atomic<double> m_reportBeats{-1.0};
    double m_appliedTempo = -1.0;  // audio thread
    double m_pendingTempo = -1.0;  // audio thread
    double m_delayBeats = 0.5;     // audio thread
    bool m_retuning = false;       // audio thread
    EffectSettings m_settings;
};
