#pragma once
// Recognises the present devices: reads the known-devices list once, when
// it is made, then turns the device manager's MIDI ports and audio outputs
// into identified devices with display names, merging a device that offers
// both MIDI and audio into one entry.
//
//   vyrDeviceIdentifier identifier(manager, "vfs:/Devices/KnownDevices.xml");
//   for (const vyrIdentifiedDevicePtr& d : identifier.identify()) ...
//   QString device = identifier.deviceNameFor(chosenDisplayName);
//
// A list that cannot be read leaves the identifier working with no
// descriptions. Owned by the host; identify runs on the main thread or on
// the thread that reports a MIDI rescan, and a small lock keeps the display
// names and the last result whole between them.

#include "devices/vyrDeviceDescription.h"
#include "devices/vyrIdentifiedAudioDevice.h"
#include "devices/vyrIdentifiedDevice.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class vyrDeviceIdentifierPrivate;
class vyrDeviceManager;

class vyrDeviceIdentifier
{
public:
    vyrDeviceIdentifier(vyrDeviceManager* manager, const QString& knownDevicesPath);
    virtual ~vyrDeviceIdentifier();

    vyrDeviceIdentifier(const vyrDeviceIdentifier&) = delete;
    vyrDeviceIdentifier& operator=(const vyrDeviceIdentifier&) = delete;

    // MIDI devices first, then the audio outputs no MIDI device took over.
    vyrIdentifiedDeviceList identify();
    // The audio identification of the given device names alone.
    vyrIdentifiedDeviceList identifyNames(const QStringList& deviceNames);
    // The freshly identified device whose audio side runs the default output.
    vyrIdentifiedDevicePtr identifiedOutputDevice();
    // Selects the audio output behind device as the main device; false when
    // there is none or the manager refuses it.
    bool selectIdentifiedDevice(vyrIdentifiedAudioDevice* device);

    // The device name a display name was made from; the text itself when
    // no identification made it.
    QString deviceNameFor(const QString& displayName) const;
    // The real name of the first description with those ids; empty when none.
    QString realNameFor(uint32_t vendorId, uint32_t deviceId) const;

    vyrIdentifiedDeviceList lastIdentified() const;
    const std::vector<vyrDeviceDescriptionPtr>& descriptions() const;

private:
    QString displayNameOf(const QString& deviceName);

    std::unique_ptr<vyrDeviceIdentifierPrivate> d;
    vyrDeviceManager* const m_manager;
    mutable std::mutex m_lock; // guards m_lastIdentified
    vyrIdentifiedDeviceList m_lastIdentified;
};
