#pragma once
// A MIDI input port: started with a listener that receives every message on
// the port's delivery thread, stopped from the thread that started it.

#include "devices/vyrMidiDevice.h"
#include "devices/vyrMidiListener.h"

class vyrMidiInDevice : public vyrMidiDevice
{
public:
    int getType() const override { return MidiIn; }
    // Opens and starts the port; true when it was open already (the old
    // listener stays) or when it started.
    virtual bool start(vyrMidiListener* listener) = 0;
    virtual bool isAvailable() const = 0;
};

using vyrMidiInDevicePtr = vyr::ref_ptr<vyrMidiInDevice>;
