#pragma once
// What devices call: the combined device's audio thread once per device
// period with its channel buffers, MIDI input ports once per message (as
// their vyrMidiListener). The host is the one implementation (see
// vyrHostCallback).
//
// audioDeviceIOCallback runs on the audio thread and must not lock,
// allocate, log or wait; deviceMessage runs on the port's callback thread;
// audioDeviceAboutToStart runs on the control side while no period of the
// announcing device is in progress, so that the callback can size what it
// needs before the audio thread uses it.

#include "devices/vyrMidiListener.h"

class vyrAudioDevice;

class vyrDeviceCallback : public vyrMidiListener
{
public:
    ~vyrDeviceCallback() override = default;

    // One buffer of frames samples per channel, not interleaved; inputs is
    // null when numInputs is 0. device is the output whose period this is.
    virtual void audioDeviceIOCallback(vyrAudioDevice* device, int numInputs,
                                       const float* const* inputs, int numOutputs,
                                       float* const* outputs, int frames) = 0;

    // count message records at messages, owned by the port and valid only
    // during the call.
    void deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages) override = 0;

    // The largest channel counts the coming periods will have.
    virtual void audioDeviceAboutToStart(int numInputs, int numOutputs) {}
};
