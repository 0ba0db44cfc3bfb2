#pragma once
// Hands what one input port delivers straight to one MIDI device, where no
// controller device handler stands between them (the tools, benchmarks and
// tests that drive a device of their own).
//
//   MIDIPortFeed feed(&device);
//   in->start(&feed);   ...   in->stop();    // before the device goes
//
// Called on the port's delivery thread, one message block at a time.

#include "controllers/MIDIDevice.h"
#include "devices/vyrMidiInDevice.h"
#include "devices/vyrMidiListener.h"
#include "devices/vyrMidiMessage.h"

class MIDIPortFeed : public vyrMidiListener
{
public:
    explicit MIDIPortFeed(MIDIDevice* device) : m_device(device) {}

    void deviceMessage(vyrDevice* port, int count, const vyrMidiMessage* messages) override
    {
        vyrMidiInDevice* in = dynamic_cast<vyrMidiInDevice*>(port);
        for (int i = 0; i < count; ++i)
            m_device->receive(in, messages[i]);
    }

private:
    MIDIDevice* const m_device;
};
