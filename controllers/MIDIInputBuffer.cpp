#include "controllers/MIDIInputBuffer.h"

#include <cstring>

namespace {

constexpr int32_t ControlChangeKeys = 0;
constexpr int32_t NoteOnKeys = 128;
constexpr int32_t NoteOffKeys = 256;
constexpr int32_t PitchWheelKey = 384;

} // namespace

MIDIInputBuffer::MIDIInputBuffer()
    : m_slots(new Record[SlotCount]),
      m_order(new int32_t[SlotCount]()),
      m_slotOrder(new int32_t[SlotCount]()),
      m_ring(new Record[RingSize])
{
}

void MIDIInputBuffer::reset()
{
    std::memset(m_order.get(), 0, sizeof(int32_t) * SlotCount);
    std::memset(m_slotOrder.get(), 0, sizeof(int32_t) * SlotCount);
    m_order[0] = EndMarker;
    m_orderLength = 0;
    m_readPosition = 0;
    m_ringRead = 0;
    m_ringWrite = 0;
    m_ringCount = 0;
}

int32_t MIDIInputBuffer::slotIndex(const vyrMidiMessage& message)
{
    // Every kind with a slot has two data bytes. A short or malformed message
    // gets none, so it never takes the place of a well-formed one.
    if (message.size() != 3 || (message.bytes[1] & 0x80) || (message.bytes[2] & 0x80))
        return -1;
    const uint8_t status = message.bytes[0];
    const int32_t base = int32_t(status & 0x0F) * KeysPerChannel;
    const int32_t data1 = message.bytes[1];
    const int32_t data2 = message.bytes[2];
    switch (status & 0xF0) {
    case 0xB0:
        return base + ControlChangeKeys + data1;
    case 0x90:
        return base + (data2 > 0 ? NoteOnKeys : NoteOffKeys) + data1;
    case 0x80:
        return base + NoteOffKeys + data1;
    case 0xE0:
        return base + PitchWheelKey;
    default:
        return -1;
    }
}

void MIDIInputBuffer::store(Record& record, const vyrMidiMessage& message)
{
    record.time = message.time;
    record.length = message.size();
    std::memcpy(record.bytes, message.bytes.data(), size_t(message.size()));
}

void MIDIInputBuffer::load(const Record& record, vyrMidiMessage& out)
{
    // assign keeps the message's storage, so a reader that reuses one
    // message allocates only for the first.
    out.bytes.assign(record.bytes, record.bytes + record.length);
    out.time = record.time;
}

int32_t MIDIInputBuffer::add(const vyrMidiMessage& message, bool keepAll)
{
    if (message.size() > MaxBytes || message.size() < 1)
        return Refused;
    if (keepAll) {
        // One entry stays free: the ring holds at most RingSize - 1 unread messages.
        if (m_ringCount >= RingSize - 1)
            return Refused;
        store(m_ring[m_ringWrite], message);
        ++m_ringCount;
        m_ringWrite = (m_ringWrite + 1) % RingSize;
        return Added;
    }

    const int32_t slot = slotIndex(message);
    // The last order entry holds the end marker.
    if (slot < 0 || slot >= SlotCount || m_orderLength >= SlotCount - 1)
        return Refused;

    int32_t result = Added;
    if (m_slotOrder[slot] >= 1) {
        // The unread message leaves its place: the slot moves to the end of the order.
        m_order[m_slotOrder[slot] - 1] = Superseded;
        result = Replaced;
    }
    store(m_slots[slot], message);
    m_order[m_orderLength] = slot;
    m_slotOrder[slot] = m_orderLength + 1;
    ++m_orderLength;
    m_order[m_orderLength] = EndMarker;
    return result;
}

bool MIDIInputBuffer::read(vyrMidiMessage& out)
{
    if (m_ringCount >= 1) {
        load(m_ring[m_ringRead], out);
        --m_ringCount;
        m_ringRead = (m_ringRead + 1) % RingSize;
        return true;
    }
    if (m_readPosition >= SlotCount)
        return false;
    while (m_order[m_readPosition] == Superseded && m_readPosition < SlotCount - 1)
        ++m_readPosition;
    const int32_t slot = m_order[m_readPosition];
    if (slot < 0)
        return false;
    load(m_slots[slot], out);
    ++m_readPosition;
    return true;
}
