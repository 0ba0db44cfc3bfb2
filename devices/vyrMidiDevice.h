#pragma once
// The interface of every MIDI port, so that the device manager, the host
// and the controller mapping never see the platform behind it. A port is
// made for one platform address (getPortId), which stays the same across
// rescans, and is held through vyr::ref_ptr, never copied.

#include "devices/vyrDevice.h"
#include "platform/MidiPortId.h"

class vyrMidiDevice : public vyrDevice
{
public:
    // Closes the port; answers true.
    virtual bool stop() = 0;
    virtual vyr::platform::MidiPortId getPortId() const = 0;
};

using vyrMidiDevicePtr = vyr::ref_ptr<vyrMidiDevice>;
