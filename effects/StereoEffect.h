#pragma once
// An effect with one kernel of class T for both channels. T derives from
// vyr::refcounted and is built as T(sampleRate, listener, true) on the main
// thread (the listener gives it the state map and may be null); the effect
// reaches it through kernel() on the audio thread. Threads as Effect.
//
//   class Reverb : public StereoEffect<TSEReverb> { ... kernel()->process(...) ... };

#include "effects/Effect.h"
#include "effects/EffectListener.h"

template <class T>
class StereoEffect : public Effect
{
public:
    StereoEffect(int deck, int slot, double sampleRate, EffectListener* listener)
        : Effect(deck, slot, sampleRate, listener)
    {
        initKernels();
    }

protected:
    struct Kernels : KernelSet
    {
        vyr::ref_ptr<T> kernel;
    };

    // The kernel of the current set: audio thread, or the constructor.
    T* kernel() const noexcept { return static_cast<Kernels*>(currentKernels())->kernel.get(); }

    std::unique_ptr<KernelSet> buildKernels(double rate) override
    {
        auto set = std::make_unique<Kernels>();
        set->rate = rate;
        vyr::ref_ptr<EffectListener> listener = lockListener();
        set->kernel = new T(rate, listener.get(), true);
        return set;
    }
};
