/*
 * Builds MIDI messages as plain byte vectors, from raw bytes or from musical values. The channel
 * builders first check the channel, then combine it with the message kind in one status byte and
 * add the data bytes. The wheel builders also turn a position of 0 to 1 into whole steps.
 */
#include "devices/vyrMidiMessage.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// The channel is ORed into the status nibble as given, so anything outside
// 0 to 15 would turn one kind of message into another.
bool channelOk(int channel, const char* builder)
{
    if (channel >= 0 && channel <= 15)
        return true;
    qWarning().noquote() << "vyrMidiMessage:" << builder << "refused channel" << channel
                         << "(channels are 0 to 15)";
    return false;
}

// The nibble must have its low four bits clear, so that the OR only fills in the channel: 0x90
// with channel 3 gives 0x93.
uint8_t status(int nibble, int channel)
{
    return uint8_t(nibble | channel);
}

// A wheel position of 0 to 1 as a whole number of steps 0 to top; positions
// outside come in clamped (converting them unclamped is undefined), and an
// undefined one sends the wheel to rest.
int wheelSteps(float position, int top, float rest)
{
    if (std::isnan(position))
        position = rest;
    // The conversion to int cuts off the fraction, so adding 0.5 rounds to the nearest step. With
    // top 16383, position 0.5 gives 8191.5 + 0.5 = 8192, and position 1 still ends at 16383.
    return int(std::clamp(position, 0.0f, 1.0f) * float(top) + 0.5f);
}

} // namespace

vyrMidiMessage::vyrMidiMessage(const uint8_t* from, int count, double t) : time(t)
{
    // A null pointer or a count of 0 or less leaves the message empty, with its time set.
    if (from && count > 0)
        bytes.assign(from, from + count);
}

vyrMidiMessage::vyrMidiMessage(int b0, double t) : bytes{uint8_t(b0)}, time(t) {}
vyrMidiMessage::vyrMidiMessage(int b0, int b1, double t) : bytes{uint8_t(b0), uint8_t(b1)}, time(t) {}
vyrMidiMessage::vyrMidiMessage(int b0, int b1, int b2, double t)
    : bytes{uint8_t(b0), uint8_t(b1), uint8_t(b2)}, time(t)
{
}

// The source must not lie inside this message's own bytes, because growing the vector can move
// them during the insert.
void vyrMidiMessage::append(const uint8_t* from, int count)
{
    if (from && count > 0)
        bytes.insert(bytes.end(), from, from + count);
}

QString vyrMidiMessage::toHex() const
{
    static const char digits[] = "0123456789abcdef";
    QString out;
    // Five characters per byte: the prefix, two digits and the blank.
    out.reserve(int(bytes.size()) * 5);
    for (uint8_t b : bytes) {
        out += QLatin1String("0x");
        // High nibble first: 0x7E gives 7, then e.
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0x0F]);
        out += QLatin1Char(' ');
    }
    return out;
}

vyrMidiMessage vyrMidiMessage::noteOff(int channel, int note)
{
    if (!channelOk(channel, "noteOff"))
        return vyrMidiMessage();
    return vyrMidiMessage(status(0x80, channel), uint8_t(note), 0.0);
}

vyrMidiMessage vyrMidiMessage::noteOn(int channel, int note, int velocity)
{
    if (!channelOk(channel, "noteOn"))
        return vyrMidiMessage();
    return vyrMidiMessage(status(0x90, channel), uint8_t(note), uint8_t(velocity), 0.0);
}

vyrMidiMessage vyrMidiMessage::controlChange(int channel, int number, int value)
{
    if (!channelOk(channel, "controlChange"))
        return vyrMidiMessage();
    return vyrMidiMessage(status(0xB0, channel), uint8_t(number), uint8_t(value), 0.0);
}

vyrMidiMessage vyrMidiMessage::pitchWheel(int channel, float position)
{
    if (!channelOk(channel, "pitchWheel"))
        return vyrMidiMessage();
    const int v = wheelSteps(position, 16383, 0.5f); // at rest in the centre
    // The low seven bits go first, then the high seven, because MIDI data bytes keep their top bit
    // clear. The centre, 8192, is sent as 0x00 0x40.
    return vyrMidiMessage(status(0xE0, channel), uint8_t(v & 0x7F), uint8_t((v >> 7) & 0x7F), 0.0);
}

vyrMidiMessage vyrMidiMessage::modulationWheel(int channel, float position)
{
    // The wheel is controller 1. The channel check is left to controlChange, so a refusal is
    // logged under that name. Position 0.5 gives 64.
    return controlChange(channel, 1, wheelSteps(position, 127, 0.0f));
}

vyrMidiMessage vyrMidiMessage::polyAftertouch(int channel, int note, int pressure)
{
    if (!channelOk(channel, "polyAftertouch"))
        return vyrMidiMessage();
    // The masks wrap values instead of clamping them: a pressure of 130 is sent as 2.
    return vyrMidiMessage(status(0xA0, channel), uint8_t(note & 0x7F), uint8_t(pressure & 0x7F), 0.0);
}

vyrMidiMessage vyrMidiMessage::programChange(int channel, int program)
{
    if (!channelOk(channel, "programChange"))
        return vyrMidiMessage();
    return vyrMidiMessage(status(0xC0, channel), uint8_t(program & 0x7F), 0.0);
}

vyrMidiMessage vyrMidiMessage::channelPressure(int channel, int pressure)
{
    if (!channelOk(channel, "channelPressure"))
        return vyrMidiMessage();
    return vyrMidiMessage(status(0xD0, channel), uint8_t(pressure & 0x7F), 0.0);
}

// These real-time messages are a single status byte without a channel, so there is nothing to
// check and they are never empty.
vyrMidiMessage vyrMidiMessage::midiClock() { return vyrMidiMessage(0xF8, 0.0); }
vyrMidiMessage vyrMidiMessage::midiStart() { return vyrMidiMessage(0xFA, 0.0); }
vyrMidiMessage vyrMidiMessage::midiContinue() { return vyrMidiMessage(0xFB, 0.0); }
vyrMidiMessage vyrMidiMessage::midiStop() { return vyrMidiMessage(0xFC, 0.0); }

vyrMidiMessage buildSysExMessage(const uint8_t* bytes, int count)
{
    vyrMidiMessage m;
    m.time = 0.0;
    // A negative count is replaced before the cast, which would otherwise turn it into a huge
    // size. The 2 makes room for the framing bytes.
    m.bytes.reserve(size_t(count > 0 ? count : 0) + 2);
    m.bytes.push_back(0xF0);
    if (bytes && count > 0)
        m.bytes.insert(m.bytes.end(), bytes, bytes + count);
    m.bytes.push_back(0xF7);
    return m;
}
