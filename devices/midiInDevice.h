#pragma once
// A MIDI input port over the program's MIDI driver layer (ALSA sequencer or
// loopback pair). Made closed; start opens it and hands every message to the
// listener on the driver's delivery thread; stop closes it again.
//
//   vyr::ref_ptr<midiInDevice> in(new midiInDevice(id, "Midi::In::X"));
//   in->start(&host);   ...   in->stop();
//
// start and stop come from one controlling thread (the main thread). The
// delivery thread only reads the open flag and the listener (both atomic)
// and owns the system-exclusive accumulator; when stop returns no delivery
// is running any more. A listener that stops its own port from inside the
// call is allowed; one that destroys it there is not.

#include "devices/vyrMidiInDevice.h"
#include "devices/vyrMidiMessage.h"
#include "platform/MidiDriver.h"

#include <atomic>
#include <cstddef>
#include <memory>

class midiInDevice : public vyrMidiInDevice, private vyr::platform::MidiInputHandler
{
public:
    // A system-exclusive message that grows beyond this without its end is
    // dropped, so a sender that never ends one cannot use up memory.
    static constexpr size_t MaxSysExBytes = 64 * 1024;

    midiInDevice(const vyr::platform::MidiPortId& id, const QString& name);
    ~midiInDevice() override;

    QString getName() const override { return m_name; }
    QString getQualifiedName() const override { return QString(); }
    vyr::platform::MidiPortId getPortId() const override { return m_id; }
    bool start(vyrMidiListener* listener) override;
    bool stop() override;
    bool isAvailable() const override { return true; }

    bool isOpen() const { return m_open.load(); }
    // Bytes of an unfinished system-exclusive message waiting for its end.
    size_t pendingSysExBytes() const { return m_pendingSysEx.load(); }

private:
    void midiShortMessage(uint32_t packed, uint32_t timeMs) override;
    void midiLongData(const uint8_t* bytes, size_t size) override;
    void clearSysEx();
    void reportError(int line, int code) const;

    const vyr::platform::MidiPortId m_id;
    const QString m_name;
    std::atomic<bool> m_open{false};
    std::atomic<vyrMidiListener*> m_listener{nullptr};
    std::unique_ptr<vyr::platform::MidiInputConnection> m_connection;
    // A connection stopped from inside its own delivery: destroyed later,
    // from another thread.
    std::unique_ptr<vyr::platform::MidiInputConnection> m_stale;

    // Delivery thread only (and start/stop while no delivery runs).
    vyrMidiMessage m_sysEx;
    bool m_sysExDropping = false; // skipping to the end of a dropped message
    std::atomic<size_t> m_pendingSysEx{0};
};
