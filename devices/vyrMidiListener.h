#pragma once
// What a MIDI input port calls for every message it receives: the port, the
// message count (always 1) and the message, which lives only for the call.
// It runs on the port's delivery thread and must be quick: take what is
// needed and hand it on. The host's device callback is meant to implement
// this (its deviceMessage has the same shape), so ports stay unaware of it.

class vyrDevice;
class vyrMidiMessage;

class vyrMidiListener
{
public:
    virtual ~vyrMidiListener() = default;
    virtual void deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages) = 0;
};
