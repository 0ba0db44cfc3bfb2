#pragma once
// One MIDI message: its bytes, status byte first, and a time in seconds
// (the driver's time since the port started for short input messages, 0 for
// system-exclusive input and for built messages). A plain value: copy it
// to keep it; not to be changed from two threads at once.
//
//   vyrMidiMessage m = vyrMidiMessage::controlChange(0, 7, 100);   // B0 07 64
//   vyrMidiMessage s = buildSysExMessage(bytes, n);                 // F0 ... F7
//
// The channel builders refuse a channel outside 0 to 15 with an empty
// message (which no port sends) and a warning.

#include <QString>

#include <cstdint>
#include <vector>

class vyrMidiMessage
{
public:
    vyrMidiMessage() = default;
    vyrMidiMessage(const uint8_t* bytes, int count, double time);
    // Byte values are taken as ints (stored as their low 8 bits) so that a
    // literal 0 for the first byte is never read as a null pointer.
    vyrMidiMessage(int b0, double time);
    vyrMidiMessage(int b0, int b1, double time);
    vyrMidiMessage(int b0, int b1, int b2, double time);

    int size() const { return int(bytes.size()); }
    bool isEmpty() const { return bytes.empty(); }
    // Null when empty.
    const uint8_t* data() const { return bytes.empty() ? nullptr : bytes.data(); }
    void append(const uint8_t* from, int count);
    // Size 0; the time stays.
    void clear() { bytes.clear(); }
    // "0xf0 0x7e 0xf7 ": every byte as 0x and two lower-case digits, then a blank.
    QString toHex() const;

    static vyrMidiMessage noteOff(int channel, int note);
    static vyrMidiMessage noteOn(int channel, int note, int velocity);
    static vyrMidiMessage controlChange(int channel, int number, int value);
    static vyrMidiMessage pitchWheel(int channel, float position);
    static vyrMidiMessage modulationWheel(int channel, float position);
    static vyrMidiMessage polyAftertouch(int channel, int note, int pressure);
    static vyrMidiMessage programChange(int channel, int program);
    static vyrMidiMessage channelPressure(int channel, int pressure);
    static vyrMidiMessage midiClock();
    static vyrMidiMessage midiStart();
    static vyrMidiMessage midiContinue();
    static vyrMidiMessage midiStop();

    bool operator==(const vyrMidiMessage& o) const { return bytes == o.bytes && time == o.time; }

    std::vector<uint8_t> bytes;
    double time = 0.0;
};

// F0, the count bytes in order, F7, time 0; count 0 (bytes may be null)
// gives F0 F7. A negative count counts as 0.
vyrMidiMessage buildSysExMessage(const uint8_t* bytes, int count);
