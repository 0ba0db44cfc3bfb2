#pragma once
// The program's MIDI driver layer: input and output connections to one port,
// over the ALSA sequencer or an in-process loopback pair (see MidiLoopback).
//
//   auto out = openMidiOutput(MidiPortId::loopbackPair("Loop"), &error);
//   if (out) out->sendShort(0x00403C90);          // note on, key 60
//
// Errors are negative errno values; midiErrorText() turns them into text.
// Input arrives on the connection's own delivery thread, one call at a time,
// through a MidiInputHandler. Output calls come from whichever thread sends;
// one connection is not meant to be used by two threads at once.

#include "platform/MidiPortId.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vyr::platform {

// Length of a MIDI message by its status byte, as the MIDI 1.0 standard
// gives it (the SysEx start 0xF0 counts as one byte). A byte below 0x80 is
// not a status and gives 0.
int midiMessageLength(uint8_t status) noexcept;

// What an input connection hands over, on its delivery thread.
class MidiInputHandler
{
public:
    virtual ~MidiInputHandler() = default;
    // A short message: byte 0 in bits 0-7, byte 1 in bits 8-15, byte 2 in
    // bits 16-23, unused bytes zero; timeMs counts from the connection's start.
    virtual void midiShortMessage(uint32_t packed, uint32_t timeMs) = 0;
    // A chunk of a system-exclusive message as the driver received it; the
    // chunk that ends the message ends with 0xF7. The bytes are valid only
    // during the call.
    virtual void midiLongData(const uint8_t* bytes, size_t size) = 0;
    // The driver dropped an invalid or incomplete system-exclusive buffer.
    virtual void midiLongError() {}
};

class MidiInputConnection
{
public:
    virtual ~MidiInputConnection() = default; // stops first
    // Begins delivering; message times count from here.
    virtual int start() = 0;
    // Ends delivery. When it returns, no handler call is running or will
    // follow, except when it is called from the handler itself.
    virtual int stop() = 0;
};

// A long message handed to the driver. Like the header of a long buffer it
// lives with the sender, usually on its stack: the driver reads `data` until
// it sets `done`, and the sender must not release either before that.
struct MidiLongBuffer
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::atomic<bool> done{false};
};

class MidiOutputConnection
{
public:
    virtual ~MidiOutputConnection() = default; // gives back every long buffer first
    // Sends the message packed as in MidiInputHandler::midiShortMessage; its
    // length follows from the status byte.
    virtual int sendShort(uint32_t packed) = 0;
    // Hands buffer to the driver; it is done when buffer.done becomes true.
    virtual int sendLong(MidiLongBuffer& buffer) = 0;
    // Takes every long buffer back from the driver: when it returns, each
    // buffer handed over is done and no longer read.
    virtual void reset() = 0;
};

enum class MidiDirection { Input, Output };

// One port the program can open, as a listing shows it.
struct MidiPortInfo
{
    MidiPortId id;
    std::string name;       // the port's own name
    std::string clientName; // the ALSA client's name, or the loopback pair's
};

// Opens a connection to id; null with *error set on failure.
std::unique_ptr<MidiInputConnection> openMidiInput(const MidiPortId& id, MidiInputHandler* handler,
                                                   int* error);
std::unique_ptr<MidiOutputConnection> openMidiOutput(const MidiPortId& id, int* error);

// The ports of one direction: the ALSA sequencer's (without its system
// ports, "Midi Through" and the program's own ports) followed by the
// loopback pairs. *error reports a sequencer that could not be read; the
// loopback pairs are listed all the same.
std::vector<MidiPortInfo> listMidiPorts(MidiDirection direction, int* error = nullptr);

std::string midiErrorText(int error);

} // namespace vyr::platform
