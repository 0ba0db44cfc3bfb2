#pragma once
// A present device as the user sees it: one entry per physical device, with
// a display name, the name the device manager knows it by, its identified
// MIDI ports, its audio side, and what the known-devices list says about it.
//
//   for (const vyrIdentifiedDevicePtr& d : identifier.identify())
//       if (d->audioDevice()) list << d->name();
//
// The identification fills an object on its own thread before handing it
// out; afterwards it is only read, from any thread. Shared through
// vyr::ref_ptr; every identification makes new ones.

#include "devices/vyrDeviceDescription.h"
#include "devices/vyrIdentifiedAudioDevice.h"
#include "devices/vyrIdentifiedMidiInPort.h"
#include "devices/vyrIdentifiedMidiOutPort.h"
#include "state/refcounted.h"

#include <QString>

#include <vector>

class vyrIdentifiedDevice : public virtual vyr::refcounted
{
public:
    vyrIdentifiedDevice(QString displayName, QString deviceName);

    // The display name.
    virtual QString name() const { return m_name; }

    vyrIdentifiedAudioDevicePtr audioDevice() const { return m_audioDevice; }
    void setAudioDevice(const vyrIdentifiedAudioDevicePtr& device) { m_audioDevice = device; }

    QString deviceName;
    std::vector<vyrIdentifiedMidiInPortPtr> midiInPorts;
    std::vector<vyrIdentifiedMidiOutPortPtr> midiOutPorts;
    vyrDeviceDescription::PropertyMap info;
    vyrDeviceDescription::ClassPropertyMap classProperties;

private:
    QString m_name;
    vyrIdentifiedAudioDevicePtr m_audioDevice;
};

using vyrIdentifiedDevicePtr = vyr::ref_ptr<vyrIdentifiedDevice>;
using vyrIdentifiedDeviceList = std::vector<vyrIdentifiedDevicePtr>;
