#pragma once
// Lists the machine's MIDI ports as port objects, inputs first, then
// outputs, named "Midi::In::" or "Midi::Out::" followed by the port's name
// (a name seen before gets " 1", " 2", ... so every name is unique). When
// the hot-plug detector reports a change, the ports are listed again: every
// port object is new afterwards, so callers look ports up again by name.
//
//   vyr::ref_ptr<MidiDeviceEnumerator> midi(new MidiDeviceEnumerator(plugger));
//   vyrMidiDevicePtr port = midi->findDevice("Midi::In::X");
//
// Construction and rescans run on the main thread (the hot-plug detector
// reports there). The port list is swapped under a small lock, so
// getDevices and findDevice may be called from any thread.

#include "devices/vyrDeviceEnumerator.h"
#include "devices/vyrDeviceHotPlugger.h"
#include "devices/vyrDeviceHotPluggerObserver.h"
#include "devices/vyrMidiDevice.h"
#include "platform/MidiDriver.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class MidiDeviceEnumerator : public vyrDeviceEnumerator, public vyrDeviceHotPluggerObserver
{
public:
    // Where the ports come from: the system's listing unless a test gives
    // its own.
    using PortLister =
        std::function<std::vector<vyr::platform::MidiPortInfo>(vyr::platform::MidiDirection)>;

    // hotPlugger may be null: the ports are then listed once.
    explicit MidiDeviceEnumerator(const vyrDeviceHotPluggerPtr& hotPlugger, PortLister lister = PortLister());
    ~MidiDeviceEnumerator() override;

    std::vector<vyrDevicePtr> getDevices() const override;
    int getEnumeratorType() const override { return MidiEnumerator; }
    vyrAudioDevicePtr getDefaultDevice(int) const override { return vyrAudioDevicePtr(); }
    // The port of exactly that name; none for a name outside "Midi::".
    virtual vyrMidiDevicePtr findDevice(const QString& name) const;

    // Lists the ports again (sends no event); true when any port was made.
    bool enumerate();
    void hotPlugEvent(int event) override;

    // prefix + each name, a repeated name made unique with " 1", " 2", ...
    static QStringList uniqueNames(const QString& prefix, const std::vector<std::string>& names);

private:
    struct Listed
    {
        vyr::platform::MidiPortId id;
        QString name;
    };
    std::vector<Listed> listPorts(vyr::platform::MidiDirection direction) const;

    PortLister m_lister;
    vyrDeviceHotPluggerPtr m_hotPlugger;
    mutable std::mutex m_lock; // guards m_ports
    std::vector<vyrDevicePtr> m_ports;
};

using MidiDeviceEnumeratorPtr = vyr::ref_ptr<MidiDeviceEnumerator>;
