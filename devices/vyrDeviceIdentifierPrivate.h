#pragma once
// The data behind vyrDeviceIdentifier: the known-device descriptions read
// once from the list file, the MIDI identification made from them, and the
// display names handed out so far. Owned by the identifier; the reader is a
// plain static function so that it can be used (and tested) on its own.

#include "devices/MidiDeviceIdentifier.h"
#include "devices/vyrDeviceDescription.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class vyrDeviceManager;

class vyrDeviceIdentifierPrivate
{
public:
    // A list larger than this is refused whole: the file comes from outside
    // and the real one is a few kilobytes.
    static constexpr qint64 MaxListBytes = 4 * 1024 * 1024;

    vyrDeviceIdentifierPrivate(vyrDeviceManager* manager, const QString& path);
    virtual ~vyrDeviceIdentifierPrivate();

    // Reads a known-devices list. Every problem is logged and leaves the
    // result empty; nothing is ever thrown.
    static std::vector<vyrDeviceDescriptionPtr> loadKnownDevices(const QString& path);

    std::unique_ptr<MidiDeviceIdentifier> midiIdentification;
    std::vector<vyrDeviceDescriptionPtr> descriptions;
    vyrDeviceManager* manager;

    // Display name -> the device name it was made from; only grows.
    mutable std::mutex namesLock;
    std::map<QString, QString> displayNames;
};
