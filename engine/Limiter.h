#pragma once
// One output limiter of the mixer (the Device has one on the master and one
// on the headphones): it follows the limiter constants, hands them to its
// kernel when the sample rate changes, limits a stereo buffer in place, and
// on the main thread reports when the kernel starts or stops limiting, which
// lights the master or cue limiter indicator.
//
//   Limiter master(true, listener);      // main thread
//   master.setSampleRate(44100.0);       // from Device::prepare
//   master.process(left, right, n);      // audio thread
//   master.idle();                       // main thread, every engine idle pass
//
// The constants reach the kernel only through setSampleRate: a change while
// the engine runs takes effect at the next sample-rate change. Each time
// constant goes to the kernel parameter of its name (hold to hold, release
// to release).
// Threads: the property handler runs on the thread that changed a constant
// and stores atomics; setSampleRate and process belong to the audio thread;
// idle to the main thread.

#include "effects/TSELimiter.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>

class EngineListener;

class Limiter : public Property::Observer
{
public:
    // master selects the event the indicator hears (master or cue).
    Limiter(bool master, EngineListener* listener);
    ~Limiter() override;
    Limiter(const Limiter&) = delete;
    Limiter& operator=(const Limiter&) = delete;

    // Nothing when the rate is the one already set.
    void setSampleRate(double rate);
    void process(double* left, double* right, int count) noexcept;
    void idle();

    TSELimiter* kernel() const noexcept { return m_kernel.get(); }
    bool isMaster() const noexcept { return m_master; }

protected:
    void stateChanged(Property* property) override;

private:
    const bool m_master;
    vyr::weak_ref<EngineListener> m_listener;
    vyr::ref_ptr<TSELimiter> m_kernel;
    vyr::ref_ptr<Property> m_activeProperty;
    vyr::ref_ptr<Property> m_attackProperty;
    vyr::ref_ptr<Property> m_holdProperty;
    vyr::ref_ptr<Property> m_releaseProperty;
    vyr::ref_ptr<Property> m_thresholdProperty;
    // The constants as last read (times in ms, threshold in dB), kept in
    // single precision as the constants file gives them.
    std::atomic<bool> m_active{true};
    std::atomic<float> m_attack{0.0f};
    std::atomic<float> m_hold{2.0f};
    std::atomic<float> m_release{10.0f};
    std::atomic<float> m_threshold{-0.3f};
    // Audio thread.
    double m_sampleRate = 0.0;
};
