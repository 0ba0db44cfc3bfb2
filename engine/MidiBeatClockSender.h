#pragma once
// The output that receives the generated MIDI beat clock: implemented by a
// MIDI output device and attached to the clock with
// MidiBeatClockHandler::setClockSender. Called on the clock's threads; an
// implementation only queues the message for its port.

class MidiBeatClockSender
{
public:
    virtual ~MidiBeatClockSender() = default;
    virtual void sendClock() = 0;   // 0xF8
    virtual void sendStart() = 0;   // 0xFA
    virtual void sendStop() = 0;    // 0xFC
};
