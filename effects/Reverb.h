#pragma once
// Rack effect type 1, "Reverb": a room reverberator. The knob ("Time") sets
// the room size, the button ("Freeze") holds the reverberation and stops
// feeding it; the rack's serial pass hands the master room size (the
// reverberator's damping) and width. The wet output is dry-free; its extra
// gain follows "/Constants/AdditionalGainReverb" (1.3 by default).
// Threads as Effect; the gain constant may change on any thread.

#include "effects/StereoEffect.h"
#include "effects/TSEReverb.h"
#include "state/Property.h"

class Reverb : public StereoEffect<TSEReverb>, public Property::Observer
{
public:
    static constexpr double DefaultGain = 1.3;

    Reverb(int deck, int slot, double sampleRate, EffectListener* listener);
    ~Reverb() override;

    // Audio thread: the master values, handed by the rack's serial pass.
    void setRoomSize(float value, bool update);
    void setWidth(float value, bool update);

    void stateChanged(Property* property) override;

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;

private:
    vyr::ref_ptr<Property> m_gainProperty;
};
