#pragma once
// A turntable brake: while the button is held the deck's sound slows to a
// stop over the knob's time (0.5 % to 100 % of "/Constants/BrakeMaxDuration"
// seconds, on an exponential scale); releasing it fades back to the live
// sound within a millisecond. The sound is read from a history ring at a
// falling speed.
//
//   vyr::ref_ptr<Brake> fx(new Brake(deck, slot, 44100.0, listener));  // main thread
//   fx->setEnabled(true); fx->setParameterButton(0, true);             // audio thread
//
// Threads as Effect. The rings keep their contents and the brake its state
// across switch-on; a new rate gets new rings, built by idle() and handed
// over through a busy word (a block that meets the hand-over passes dry).
// It shares its extra gain, "/Constants/AdditionalGainRepeat", with Repeat.

#include "effects/BusyHandOff.h"
#include "effects/Effect.h"
#include "state/Property.h"

class Brake : public Effect, public Property::Observer
{
public:
    Brake(int deck, int slot, double sampleRate, EffectListener* listener);
    ~Brake() override;

    void setSampleRate(double rate) override;

    // Read by tests: 1 pass, 2 braking, 3 releasing; the read speed.
    int state() const noexcept { return m_state; }
    double speed() const noexcept { return m_speed; }
    int ringLength() const noexcept;
    // Tests: holds the rings as a reallocation would.
    void holdRingsForTest() { m_rings.lock(); }
    void releaseRingsForTest() { m_rings.unlock(); }

    // The brake time for a knob value and a maximum, in seconds.
    static double durationFor(double knob, double maxDuration) noexcept;

protected:
    std::unique_ptr<KernelSet> buildKernels(double rate) override;
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void buttonChanged() override;
    void updateLabels() override;
    void onIdle() override;
    void stateChanged(Property* property) override;

private:
    struct Rings
    {
        Rings(double rate, double seconds);
        double rate;
        int length;
        std::unique_ptr<double[]> left, right;
    };

    void startBraking();
    void startReleasing();
    void read(Rings& r, const double* inL, const double* inR, double* outL, double* outR, int count);

    vyr::ref_ptr<Property> m_gainProperty;
    vyr::ref_ptr<Property> m_maxDurationProperty;
    std::atomic<double> m_maxDuration{10.0};

    // Audio thread.
    int m_state = 1;
    double m_duration = 1.0;
    double m_speed = 1.0;
    double m_stopGain = 1.0;
    double m_speedStep = 0.0;
    double m_stopGainStep = 0.0;
    double m_releaseFade = 0.0;
    double m_releaseFadeStep = 0.0;
    int m_writeIndex = 0;
    double m_readPosition = 0.0;
    bool m_lastButton = false;

    BusyHandOff<Rings> m_rings;
    double m_offeredRate = 0.0;  // main thread
};
