#pragma once
// One MIDI input port of an identified device: the port's name within the
// device and a weak reference to the port object, which a rescan may
// replace (the reference then reads empty). Made by the MIDI
// identification and not changed afterwards; lock() the device before use.

#include "devices/vyrMidiInDevice.h"
#include "state/refcounted.h"

#include <QString>

class vyrIdentifiedMidiInPort : public virtual vyr::refcounted
{
public:
    vyrIdentifiedMidiInPort(const QString& name, vyrMidiInDevice* device) : name(name), device(device) {}

    const QString name;
    // Empty when the manager had no input port of that name.
    const vyr::weak_ref<vyrMidiInDevice> device;
};

using vyrIdentifiedMidiInPortPtr = vyr::ref_ptr<vyrIdentifiedMidiInPort>;
