#pragma once
// What MIDI devices reach of the beat clock: the transport and clock ticks
// of an incoming clock, and the output that receives the generated clock.
// Implemented by Sequencer; handed to the controller-device handler.
// transport and clockTick run on the receiving device's MIDI thread,
// setClockSender on the main thread.

#include "state/refcounted.h"

class MidiBeatClockSender;

class MidiBeatClockHandler : public virtual vyr::refcounted
{
public:
    // kind: 0 start, 1 stop, 2 continue, 3 reset.
    virtual void transport(int kind) = 0;
    // One clock tick received at time (seconds).
    virtual void clockTick(double time, double unused) = 0;
    // Attaches (or, with null, detaches) the output of the generated clock.
    virtual void setClockSender(MidiBeatClockSender* sender) = 0;

protected:
    ~MidiBeatClockHandler() override = default;
};
