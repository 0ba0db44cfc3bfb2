#pragma once
// An effect with two independent kernels of class T, one per channel. T
// derives from vyr::refcounted and is built as T(sampleRate, listener, true)
// on the main thread (the listener may be null); the effect reaches them
// through leftKernel() and rightKernel() on the audio thread. Threads as
// Effect.
//
//   class Distortion : public DualMonoEffect<TSEDistortion> { ... };

#include "effects/Effect.h"
#include "effects/EffectListener.h"

template <class T>
class DualMonoEffect : public Effect
{
public:
    DualMonoEffect(int deck, int slot, double sampleRate, EffectListener* listener)
        : Effect(deck, slot, sampleRate, listener)
    {
        initKernels();
    }

protected:
    struct Kernels : KernelSet
    {
        vyr::ref_ptr<T> left;
        vyr::ref_ptr<T> right;
    };

    // The kernels of the current set: audio thread, or the constructor.
    T* leftKernel() const noexcept { return static_cast<Kernels*>(currentKernels())->left.get(); }
    T* rightKernel() const noexcept { return static_cast<Kernels*>(currentKernels())->right.get(); }

    std::unique_ptr<KernelSet> buildKernels(double rate) override
    {
        auto set = std::make_unique<Kernels>();
        set->rate = rate;
        vyr::ref_ptr<EffectListener> listener = lockListener();
        set->left = new T(rate, listener.get(), true);
        set->right = new T(rate, listener.get(), true);
        return set;
    }
};
