#pragma once
// Rack effect "Distortion". Drive mode (button off): the knob blends the deck
// signal into a waveshaper behind a low-pass pre-filter (a whole DualFilter)
// that the extra parameter closes. Sample-rate mode (button on): the knob
// lowers the effective sample rate from the device's down to 100 Hz, the
// extra parameter the bit depth down to 4 levels.
//
//   vyr::ref_ptr<Distortion> d(new Distortion(deck, slot, 44100.0, listener));
//   d->setBassEmphasis(true);   // the rack, each serial pass (audio thread)
//
// The pre-filter has the same deck and slot, so its value text ("LPF: ...")
// reaches the slot too, as the Distortion's own does after its own changes.
// The pre-filter keeps the rate it was built with, and starts afresh, like
// the effect's own kernels, whenever drive mode resumes: at a switch-on and
// after sample-rate mode. Follows
// "/Constants/AdditionalGainRepeat" as its output gain (from the first change
// on; it starts at 1). Threads as Effect.

#include "effects/DualFilter.h"
#include "effects/DualMonoEffect.h"
#include "effects/EffectSettings.h"
#include "effects/TSEDistortion.h"

class Distortion : public DualMonoEffect<TSEDistortion>
{
public:
    Distortion(int deck, int slot, double sampleRate, EffectListener* listener);
    ~Distortion() override;

    // Audio thread.
    void setEnabled(bool on) override;
    void setBassEmphasis(bool on) noexcept;

    TSEDistortion* left() const noexcept { return leftKernel(); }
    TSEDistortion* right() const noexcept { return rightKernel(); }
    DualFilter* preFilter() const noexcept { return m_preFilter.get(); }

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;
    void onIdle() override;

private:
    vyr::ref_ptr<DualFilter> m_preFilter;
    bool m_preFilterStale = false;  // audio thread: the pre-filter last ran before an off or a hold
    int m_labelButton = -1;  // main thread: the button state the knob label shows
    EffectSettings m_settings;
};
