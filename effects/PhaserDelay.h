#pragma once
// Rack effect "Phaser" (PhaserDelay): a six-stage phaser whose notch the knob
// sets ("Freq") or a triangle oscillator sweeps (button "LFO"), followed by
// a sixteenth-of-a-beat echo whose mix and feedback the extra parameter sets.
// Phaser is the same phaser without the echo stage (the rack never makes it).
//
//   vyr::ref_ptr<Effect> p(new PhaserDelay(deck, slot, 44100.0, listener));
//   p->setTempo(120.0);            // stored; the echo retunes at the next parameter change
//   p->setExtraParameter(0.5);     // echo mix 0.5, feedback 1/3, 31.25 ms
//
// Follows "/Engine/Master/PhaserDepth", "PhaserResonance", "PhaserStereoDepth",
// "PhaserSweep" (only the resonance is heard: the feedback, at most 0.99)
// and "/Constants/AdditionalGainPhaser" (the output gain from its first
// change on; it starts at 1.6). The wet gain applies to the phaser's output
// and once more to the echo. Threads as Effect; the observers store atomics
// and the audio thread re-runs the parameter step before its next block.

#include "effects/Effect.h"
#include "effects/EffectSettings.h"
#include "effects/StereoEffect.h"
#include "effects/TSEDelay.h"
#include "effects/TSEPhaser.h"

#include <atomic>

// The master values and the gain constant both phasers follow.
class PhaserSettings
{
public:
    PhaserSettings(EffectListener* listener, std::function<void(double)> gain);
    ~PhaserSettings();
    void setParameters(TSEPhaser* kernel, double knob, bool lfoOn) const noexcept;
    bool takeChanged() noexcept { return m_settings.takeChanged(); }

private:
    std::atomic<double> m_depth{0.5};
    std::atomic<double> m_resonance{0.0};
    std::atomic<double> m_stereoDepth{0.4};
    std::atomic<double> m_sweep{100.0};
    EffectSettings m_settings;
};

// The value text of both phasers: the oscillator's rate or the manual
// frequency.
QString phaserValueText(double knob, bool lfoOn);

class PhaserDelay : public Effect
{
public:
    PhaserDelay(int deck, int slot, double sampleRate, EffectListener* listener);
    ~PhaserDelay() override;

    void setTempo(double tempo) override;
    void process(double* left, double* right, int count, bool add) override;

    // Audio thread.
    TSEPhaser* phaser() const noexcept { return kernels()->phaser.get(); }
    TSEDelay* leftDelay() const noexcept { return kernels()->left.get(); }
    double delayMix() const noexcept { return m_delayMix; }

protected:
    std::unique_ptr<KernelSet> buildKernels(double rate) override;
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;

private:
    struct Kernels : KernelSet
    {
        vyr::ref_ptr<TSEPhaser> phaser;
        vyr::ref_ptr<TSEDelay> left, right;
    };
    Kernels* kernels() const noexcept { return static_cast<Kernels*>(currentKernels()); }
    void delayStage(double* left, double* right, int count, bool add) noexcept;

    double m_tempo = -1.0;     // audio thread
    double m_delayMix = 0.0;   // audio thread
    int m_labelButton = -1;    // main thread
    PhaserSettings m_settings;
};

class Phaser : public StereoEffect<TSEPhaser>
{
public:
    Phaser(int deck, int slot, double sampleRate, EffectListener* listener);
    ~Phaser() override;

    void setTempo(double tempo) override;
    void process(double* left, double* right, int count, bool add) override;

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;

private:
    double m_tempo = -1.0;   // audio thread; kept, not used
    int m_labelButton = -1;  // main thread
    PhaserSettings m_settings;
};
