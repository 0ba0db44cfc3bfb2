#pragma once
// One MIDI output port of an identified device: the port's name within the
// device and a weak reference to the port object, which a rescan may
// replace (the reference then reads empty). Made by the MIDI
// identification and not changed afterwards; lock() the device before use.

#include "devices/vyrMidiOutDevice.h"
#include "state/refcounted.h"

#include <QString>

class vyrIdentifiedMidiOutPort : public virtual vyr::refcounted
{
public:
    vyrIdentifiedMidiOutPort(const QString& name, vyrMidiOutDevice* device) : name(name), device(device) {}

    const QString name;
    // Empty when the manager had no output port of that name.
    const vyr::weak_ref<vyrMidiOutDevice> device;
};

using vyrIdentifiedMidiOutPortPtr = vyr::ref_ptr<vyrIdentifiedMidiOutPort>;
