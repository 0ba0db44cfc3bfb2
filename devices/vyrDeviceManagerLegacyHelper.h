#pragma once
// Lists of device names of one kind, taken from a device manager, for the
// host, the identification and the controller mapping. The MIDI lists hold
// the complete names, prefix included, in the manager's order: inputs,
// then outputs; callers rely on the positions.
//
//   QStringList ins = vyrDeviceManagerLegacyHelper::getMidiInDeviceIds(manager);
//
// Each call reads the manager's lists through their copying accessors, so
// any thread may call; a null manager gives empty answers.

#include "devices/vyrAudioDevice.h"

#include <QString>
#include <QStringList>

class vyrDeviceManager;

class vyrDeviceManagerLegacyHelper
{
public:
    virtual ~vyrDeviceManagerLegacyHelper() = default;

    static QStringList getMidiDeviceIds(const vyrDeviceManager* manager);
    static QStringList getMidiInDeviceIds(const vyrDeviceManager* manager);
    static QStringList getMidiOutDeviceIds(const vyrDeviceManager* manager);
    static QStringList getAudioOutputDeviceIds(const vyrDeviceManager* manager);
    // The first audio output of that exact name, or null. A counted
    // reference, so that a rescan cannot take the device away mid-use.
    static vyrAudioDevicePtr findAudioOutputDevice(const vyrDeviceManager* manager, const QString& name);
    // The device's channel count when it is an audio input, else 0.
    static int inputChannelCount(const vyrDevice* device);
};
