#pragma once
// The base of every effect that sits in a slot of a deck's effects rack: the
// parameter model (one knob, one button, one extra parameter, a dry/wet mix,
// send or insert mode, enable and kill), the dry/wet ramp with the send and
// insert mix laws around the effect's own kernel, the loop information the
// rack pushes each block, the kernel hand-off and the slot's label texts.
// StereoEffect<T> and DualMonoEffect<T> add the kernels; an effect derives
// from one of them (or from Effect, building its own KernelSet).
//
//   vyr::ref_ptr<Effect> fx(new Reverb(deck, slot, 48000.0, listener));   // main thread
//   fx->setParameterValue(0, 0.5); fx->setEnabled(true);                  // audio thread
//   fx->process(left, right, n, false);                                   // audio thread
//   fx->idle();                                                           // main thread, engine idle
//
// Threads. The constructor, idle(), setSource and setTripletMode run on the
// thread that fills the slot (the main thread); they touch only atomics and
// the kernel hand-off, never what the block uses. Everything else, the record
// setters included, belongs to the audio thread (or to one thread before the
// effect is published). No text is built on the audio thread: the setters
// mark the labels stale and idle() sends them, computed by updateLabels()
// from the atomic parameter values.
//
// Kernels. Switching on (and releasing the rack's bypass) starts from fresh
// kernels, and a new rate needs new ones, but the audio thread allocates
// nothing: idle() keeps a spare set built at the current rate; the audio
// thread swaps it in and hands the old set back, which the next idle()
// destroys. Until a spare at the right rate is there (the first idle after
// a rate change) the effect passes the audio through untouched.

#include "state/refcounted.h"

#include <QString>

#include <atomic>
#include <memory>

class EffectDeckSource;
class EffectListener;

class Effect : public virtual vyr::refcounted
{
public:
    // Scratch blocks every effect can take without allocating; grown by
    // allocateScratchBuffers to the engine's largest block.
    static constexpr int InitialScratchCapacity = 4096;

    Effect(int deck, int slot, double sampleRate, EffectListener* listener);
    ~Effect() override;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // --- Slot-filling (main) thread -----------------------------------------
    // The deck's playable source; ignored unless the effect plays the deck
    // itself. Hand it to the block through an atomic.
    virtual void setSource(EffectDeckSource* source);
    // The master "TripletMode" switch. Store it in an atomic the block reads.
    virtual void setTripletMode(bool triplets);
    // Destroys kernels the audio thread handed back, builds the spare set,
    // sends stale labels, then runs onIdle.
    void idle();
    QString name() const { return m_name; }

    // --- Audio thread ---------------------------------------------------------
    // A new rate: the effect passes audio through until fresh kernels at that
    // rate arrive. The same rate again changes nothing.
    virtual void setSampleRate(double rate);
    // Switching on swaps in fresh kernels first and, unless a tail kept the
    // effect processed, ramps the dry/wet mix in from 0 again, as at the
    // first switch-on; switching off only clears the flag (a tail keeps the
    // effect processed).
    virtual void setEnabled(bool on);
    virtual void setEnabledDirect(bool on);
    virtual void setTempo(double tempo);
    virtual void setBeatInfo(double position, double beat, double offset, bool flag);
    // The deck's position in bars of four beats, relative to the grid.
    virtual void setPosition(double bars);
    // One block in place on the deck's buffers: the dry/wet ramp and the send
    // or insert law around processKernel. add (send mode only) adds the wet
    // signal instead of replacing the buffers with it.
    virtual void process(double* left, double* right, int count, bool add);
    virtual void setSendMode(bool send);
    virtual void setExtraParameter(double value);
    // The rack's bypass. Its release brings back an enabled effect that it
    // kept from being processed as a switch-on does (the override included);
    // an effect a tail kept processed goes on from where it is.
    virtual void setKill(bool kill);
    void setParameterValue(int index, double value);
    void setParameterButton(int index, bool state);
    void setMix(double mix);
    void setTail(bool tail) noexcept { m_tail = tail; }
    void setLoopState(bool inLoop, double loopBars) noexcept;
    // (enabled and not killed) or playing out a tail.
    bool isActive() const noexcept { return (m_enabled && !m_kill) || m_tail; }

    // Read by the rack and by tests.
    bool isEnabled() const noexcept { return m_enabled; }
    bool isKilled() const noexcept { return m_kill; }
    bool hasTail() const noexcept { return m_tail; }
    double mix() const noexcept { return m_mix; }
    // True while the effect waits for kernels at its rate (audio passes).
    bool awaitsKernels() const noexcept { return m_kernelsPending; }
    int deck() const noexcept { return m_deck; }
    int slot() const noexcept { return m_slot; }

    // Any thread.
    double sampleRate() const noexcept { return m_sampleRate.load(std::memory_order_relaxed); }
    double knobValue() const noexcept { return m_knobValue.load(std::memory_order_relaxed); }
    bool buttonState() const noexcept { return m_buttonState.load(std::memory_order_relaxed); }
    double extraParameter() const noexcept { return m_extraParameter.load(std::memory_order_relaxed); }
    bool isSendMode() const noexcept { return m_sendMode.load(std::memory_order_relaxed); }
    double targetMix() const noexcept { return m_targetMix.load(std::memory_order_relaxed); }
    double gain() const noexcept { return m_gain.load(std::memory_order_relaxed); }

    // Main thread, before the stream starts or grows: makes the shared
    // scratch blocks at least count frames long. The blocks only ever grow
    // and are never freed while the process runs, so no rack's teardown can
    // pull them from under another.
    static void allocateScratchBuffers(int count);
    static int scratchCapacity() noexcept;

protected:
    // Everything an effect builds anew on switch-on and on a rate change.
    struct KernelSet
    {
        virtual ~KernelSet() = default;
        double rate = 0.0;
    };

    // Main thread (or the constructor): a complete set at the given rate.
    virtual std::unique_ptr<KernelSet> buildKernels(double rate) = 0;
    // Audio thread (and the constructor): kernel parameters from the knob,
    // button, extra parameter, send mode, tempo and loop fields. No text.
    virtual void updateParameters() = 0;
    // Audio thread: the effect's wet signal for one block.
    virtual void processKernel(const double* inLeft, const double* inRight, double* outLeft,
                               double* outRight, int count) = 0;
    // Audio thread, after a button change has been applied.
    virtual void buttonChanged() {}
    // Main thread: send the knob value text and whatever else the effect
    // shows, from the atomic values (never from the kernels).
    virtual void updateLabels() = 0;
    // Main thread, at the end of idle(); touch only atomics.
    virtual void onIdle() {}

    // Builds the current set and a spare; every constructor that owns
    // kernels calls it once (the templates do).
    void initKernels();
    // The set the block uses (audio thread, or the constructor).
    KernelSet* currentKernels() const noexcept { return m_current; }
    // Marks the labels for the next idle() (any thread).
    void markLabelsStale() noexcept { m_labelsStale.store(true, std::memory_order_release); }
    void setGain(double gain) noexcept { m_gain.store(gain, std::memory_order_relaxed); }
    void setName(const QString& name) { m_name = name; }
    vyr::ref_ptr<EffectListener> lockListener() const;

    // Main thread. Dropped when the slot is -1 or the listener is gone.
    void sendKnobLabel(const QString& text) const;
    void sendKnobToolTip(const QString& text) const;
    void sendKnobValueText(const QString& text) const;
    void sendButtonLabel(const QString& text) const;
    void sendButtonToolTip(const QString& text) const;

    bool enabled() const noexcept { return m_enabled; }
    bool inLoop() const noexcept { return m_inLoop; }
    double loopBars() const noexcept { return m_loopBars; }
    // The knob or button being changed while updateParameters runs, else -1.
    int m_buttonIndex = -1;
    int m_knobIndex = -1;

private:
    bool takeFreshKernels() noexcept;
    void serviceKernels();
    template <class Fn>
    void send(Fn fn, const QString& text) const;

    const int m_deck;
    const int m_slot;
    std::atomic<double> m_sampleRate;
    bool m_enabled = false;
    bool m_tail = false;
    bool m_kill = false;
    std::atomic<bool> m_buttonState{false};
    std::atomic<double> m_knobValue{0.0};
    std::atomic<double> m_extraParameter{0.0};
    std::atomic<double> m_gain{1.0};
    bool m_inLoop = false;
    double m_loopBars = -1.0;
    QString m_name;
    std::atomic<bool> m_sendMode{false};
    std::atomic<double> m_targetMix{0.0};
    double m_mix = 0.0;
    vyr::weak_ref<EffectListener> m_listener;

    std::atomic<bool> m_labelsStale{false};
    KernelSet* m_current = nullptr;              // audio thread
    bool m_kernelsPending = false;               // audio thread
    std::atomic<KernelSet*> m_spare{nullptr};    // main builds, audio takes
    std::atomic<KernelSet*> m_retired{nullptr};  // audio hands back, main destroys
};
