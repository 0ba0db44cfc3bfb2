#pragma once
// One half of a MIDI device's double input buffer. The receiving thread adds
// channel messages while the device's worker reads the other half; a swap
// exchanges them. For each channel and key (controller number, note-on note,
// note-off note, pitch wheel) only the newest unread message is kept, so a
// fader that sends fifty positions while the worker is busy costs one
// assignment run. Keep-all messages (relative encoders, jog wheels) go to a
// ring that keeps every one of them in arrival order and is read first.
//
//   buffer.reset();
//   buffer.add(message, false);            // 1 new, 2 replaced an unread one, 0 refused
//   vyrMidiMessage m;
//   while (buffer.read(m)) dispatch(m);
//
// Not thread-safe: the device guards the write half with its buffer mutex
// and only the worker reads the read half. Everything is allocated by the
// constructor; add copies at most three bytes and never allocates.

#include "devices/vyrMidiMessage.h"

#include <cstdint>
#include <memory>

class MIDIInputBuffer
{
public:
    static constexpr int32_t Channels = 16;
    // Per channel: 128 controller numbers, 128 note-on notes, 128 note-off
    // notes, the pitch wheel.
    static constexpr int32_t KeysPerChannel = 3 * 128 + 1;
    static constexpr int32_t SlotCount = Channels * KeysPerChannel;
    static constexpr int32_t RingSize = 4096;
    // The most bytes a stored message may have.
    static constexpr int32_t MaxBytes = 3;

    enum AddResult : int32_t { Refused = 0, Added = 1, Replaced = 2 };

    // Reset before the first use.
    MIDIInputBuffer();
    MIDIInputBuffer(const MIDIInputBuffer&) = delete;
    MIDIInputBuffer& operator=(const MIDIInputBuffer&) = delete;

    // Forgets every unread message (the slot records keep their bytes).
    void reset();
    // The slot of a channel message, -1 for a message without one (program
    // change, aftertouch, channel pressure, system messages, and any message
    // that is not three bytes with two data bytes below 0x80).
    static int32_t slotIndex(const vyrMidiMessage& message);
    // Refused: no slot (without keepAll), a full ring or order list, or more
    // than MaxBytes bytes. The caller then dispatches the message itself.
    int32_t add(const vyrMidiMessage& message, bool keepAll);
    // The next unread message: ring messages first, then slot messages in the
    // order of their latest arrival. False when nothing is left.
    bool read(vyrMidiMessage& out);

private:
    struct Record
    {
        double time = 0.0;
        int32_t length = 0;
        uint8_t bytes[4] = {0, 0, 0, 0};
    };
    static constexpr int32_t Superseded = -1;
    static constexpr int32_t EndMarker = -2;

    static void store(Record& record, const vyrMidiMessage& message);
    static void load(const Record& record, vyrMidiMessage& out);

    std::unique_ptr<Record[]> m_slots;
    std::unique_ptr<int32_t[]> m_order;     // slot numbers in arrival order, Superseded, EndMarker
    std::unique_ptr<int32_t[]> m_slotOrder; // 1 + the order position of the slot's latest message, 0 when none
    int32_t m_orderLength = 0;
    int32_t m_readPosition = 0;
    std::unique_ptr<Record[]> m_ring;
    int32_t m_ringRead = 0;
    int32_t m_ringWrite = 0;
    int32_t m_ringCount = 0;
};
