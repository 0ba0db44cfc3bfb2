#pragma once
// A MIDI output port: usable from construction until stop; send blocks its
// caller until the driver has finished with the message.

#include "devices/vyrMidiDevice.h"
#include "devices/vyrMidiMessage.h"

class vyrMidiOutDevice : public vyrMidiDevice
{
public:
    int getType() const override { return MidiOut; }
    // True when the message reached the driver without error.
    virtual bool send(const vyrMidiMessage& message) = 0;
};

using vyrMidiOutDevicePtr = vyr::ref_ptr<vyrMidiOutDevice>;
