#pragma once
// What vesklin-devices prints: the devices of a device manager, identified,
// and, when there is nothing to list, why and what to do about it. The null
// device that "Audio::Default" plays into when the machine has no sound
// card is listed too, since that is where the program's sound goes.
//
//   DeviceListingOptions options;
//   options.sequencerProblem = why;   // empty when the ALSA sequencer opened
//   writeDeviceListing(out, *manager, identifier, options);
//
// Main thread only, like the manager's look-ups.

#include <QString>

class QTextStream;
class vyrDeviceIdentifier;
class vyrDeviceManager;

struct DeviceListingOptions
{
    bool all = false;         // every device by type before the identified ones
    QString sequencerProblem; // why the ALSA sequencer could not be opened; empty when it could
};

void writeDeviceListing(QTextStream& out, const vyrDeviceManager& manager, vyrDeviceIdentifier& identifier,
                        const DeviceListingOptions& options);
