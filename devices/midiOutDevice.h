#pragma once
// A MIDI output port over the program's MIDI driver layer (ALSA sequencer or
// loopback pair). It opens itself when made and counts as open only when
// that worked; stop (or destruction) closes it for good.
//
//   vyr::ref_ptr<midiOutDevice> out(new midiOutDevice(id, "Midi::Out::X"));
//   out->send(vyrMidiMessage::noteOn(0, 60, 127));
//
// send and stop may come from different threads: they are serialised on a
// small lock, so a port is never closed under a send. Messages of up to three
// bytes go out as short messages; longer ones as a long buffer that send
// waits for, and never gives up while the driver still holds it.

#include "devices/vyrMidiOutDevice.h"
#include "platform/MidiDriver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class midiOutDevice : public vyrMidiOutDevice
{
public:
    midiOutDevice(const vyr::platform::MidiPortId& id, const QString& name);
    ~midiOutDevice() override;

    QString getName() const override { return m_name; }
    QString getQualifiedName() const override { return QString(); }
    vyr::platform::MidiPortId getPortId() const override { return m_id; }
    bool stop() override;
    bool send(const vyrMidiMessage& message) override;

    bool isOpen() const { return m_open.load(); }
    // How long send waits for a long buffer: pauses of `pause`, at most
    // `pauses` of them (2000 x 1 ms unless changed).
    void setLongMessageWait(int pauses, std::chrono::microseconds pause);

private:
    void reportError(int line, int code) const;

    const vyr::platform::MidiPortId m_id;
    const QString m_name;
    std::atomic<bool> m_open{false};
    std::mutex m_lock; // guards m_connection between send and stop
    std::unique_ptr<vyr::platform::MidiOutputConnection> m_connection;
    std::atomic<int> m_waitPauses{2000};
    std::atomic<int64_t> m_pauseUs{1000};
};
