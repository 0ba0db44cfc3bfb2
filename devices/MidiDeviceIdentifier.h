#pragma once
// Turns the loose MIDI ports of the device manager into identified devices,
// one per physical controller, each with its input and output ports. Ports
// whose names contain the driver-name pattern of a known device are matched
// first; the rest are grouped by the common beginnings of their names, so
// that the ports of a controller no list knows still end up together.
//
//   MidiDeviceIdentifier midi(QString(), manager, midiDescriptions);
//   for (const vyrIdentifiedDevicePtr& d : midi.identifyMidiDevices()) ...
//
// Owned by the device identifier. identifyMidiDevices runs wholly on the
// calling thread; the object itself is not changed by it. The text steps are
// static so they can be used on their own. Texts compare case-sensitively.

#include "devices/vyrDeviceDescription.h"
#include "devices/vyrIdentifiedDevice.h"

#include <QString>
#include <QStringList>

#include <vector>

class vyrDeviceManager;

class MidiDeviceIdentifier
{
public:
    MidiDeviceIdentifier(const QString& text, vyrDeviceManager* manager,
                         std::vector<vyrDeviceDescriptionPtr> descriptions);
    virtual ~MidiDeviceIdentifier();

    MidiDeviceIdentifier(const MidiDeviceIdentifier&) = delete;
    MidiDeviceIdentifier& operator=(const MidiDeviceIdentifier&) = delete;

    // The identified MIDI devices, in the order found; empty without a manager.
    vyrIdentifiedDeviceList identifyMidiDevices() const;

    // Shortens a candidate device name in place: trims, drops a "2- "
    // numbering and the suffixes IN, OUT, MIDI and USB.
    static void normalizeDeviceName(QString& name);
    // Candidate device names shared by pairs of port ids, in byte order.
    static QStringList collectCandidates(const QStringList& portIds, bool inputsOnly);
    // The candidates thinned out by their common beginnings.
    static QStringList groupCandidates(const QStringList& portIds, bool inputsOnly);

    // Matches port ids against descriptions, appends new identified devices
    // to result and answers the ids it matched.
    QStringList matchDescriptions(const QStringList& portIds,
                                  const std::vector<vyrDeviceDescriptionPtr>& descriptions,
                                  vyrIdentifiedDeviceList& result) const;
    // Makes a description of every candidate and matches with those.
    QStringList matchCandidates(const QStringList& portIds, const QStringList& candidates,
                                vyrIdentifiedDeviceList& result) const;

    const std::vector<vyrDeviceDescriptionPtr>& descriptions() const noexcept { return m_descriptions; }

private:
    const QString m_text;
    vyrDeviceManager* const m_manager;
    const std::vector<vyrDeviceDescriptionPtr> m_descriptions;
};
