/*
 * Checks the message value type: its builders, constructors, hex text and byte operations. The
 * builders put the channel in the low four bits of the status byte and add the data bytes. Tables
 * compare whole byte lists, so a wrong length fails as well as a wrong value. Special input has
 * tests of its own: wheel positions out of range, bad channels, and null or negative lengths.
 */
#include "MidiBytes.h"
#include "tests/support/LogCapture.h"

#include "devices/vyrMidiMessage.h"

#include <gtest/gtest.h>

#include <limits>

using miditest::B;

// The pitch wheel maps 0 to 1 onto 14 bits, sent low seven bits first: 0.5 is 8192, giving 0x00
// 0x40, and 1 is 16383, giving 0x7F 0x7F. Masked builders keep seven bits, so 0x85 becomes 0x05,
// whereas noteOn passes 0x80 through unchanged. noteOff has just two bytes, with no velocity.
TEST(MidiMessageTest, BuildersMakeTheBytesOfTheTable)
{
    // The time defaults to 0, so only the constructor rows at the end need to give one.
    struct Case { const char* what; vyrMidiMessage m; std::vector<uint8_t> bytes; double time = 0.0; };
    const Case cases[] = {
        {"noteOff", vyrMidiMessage::noteOff(2, 60), B({0x82, 60})},
        {"noteOn", vyrMidiMessage::noteOn(0, 60, 127), B({0x90, 60, 127})},
        {"noteOn unmasked", vyrMidiMessage::noteOn(1, 0x80, 0x81), B({0x91, 0x80, 0x81})},
        {"controlChange", vyrMidiMessage::controlChange(15, 7, 100), B({0xBF, 7, 100})},
        {"pitchWheel 0", vyrMidiMessage::pitchWheel(0, 0.0f), B({0xE0, 0x00, 0x00})},
        {"pitchWheel 0.5", vyrMidiMessage::pitchWheel(0, 0.5f), B({0xE0, 0x00, 0x40})},
        {"pitchWheel 1", vyrMidiMessage::pitchWheel(3, 1.0f), B({0xE3, 0x7F, 0x7F})},
        {"modulationWheel", vyrMidiMessage::modulationWheel(0, 0.5f), B({0xB0, 1, 64})},
        {"polyAftertouch masked", vyrMidiMessage::polyAftertouch(4, 0xFF, 0x85), B({0xA4, 0x7F, 0x05})},
        {"programChange masked", vyrMidiMessage::programChange(5, 0x81), B({0xC5, 0x01})},
        {"channelPressure masked", vyrMidiMessage::channelPressure(6, 0x90), B({0xD6, 0x10})},
        {"midiClock", vyrMidiMessage::midiClock(), B({0xF8})},
        {"midiStart", vyrMidiMessage::midiStart(), B({0xFA})},
        {"midiContinue", vyrMidiMessage::midiContinue(), B({0xFB})},
        {"midiStop", vyrMidiMessage::midiStop(), B({0xFC})},
        {"one byte", vyrMidiMessage(uint8_t(0xFE), 1.5), B({0xFE}), 1.5},
        {"two bytes", vyrMidiMessage(0xC0, 0x05, 1.5), B({0xC0, 0x05}), 1.5},
        {"three bytes", vyrMidiMessage(0x90, 0x3C, 0x40, 1.5), B({0x90, 0x3C, 0x40}), 1.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.m.bytes, c.bytes) << c.what;
        EXPECT_EQ(c.m.time, c.time) << c.what;
    }
}

// Clamping has to come before the conversion to an integer, which is undefined in C++ for values
// such as 1e30 or infinity. NaN needs its own rule because every ordered comparison with it is
// false: pitch goes to the centre, modulation to 0.
TEST(MidiMessageTest, WheelPositionsOutsideTheirRangeAreClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* what; vyrMidiMessage m; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {"pitch above the top", vyrMidiMessage::pitchWheel(0, 2.0f), B({0xE0, 0x7F, 0x7F})},
        {"pitch far above", vyrMidiMessage::pitchWheel(0, 1e30f), B({0xE0, 0x7F, 0x7F})},
        {"pitch infinite", vyrMidiMessage::pitchWheel(0, inf), B({0xE0, 0x7F, 0x7F})},
        {"pitch below the bottom", vyrMidiMessage::pitchWheel(0, -0.5f), B({0xE0, 0x00, 0x00})},
        {"pitch minus infinite", vyrMidiMessage::pitchWheel(0, -inf), B({0xE0, 0x00, 0x00})},
        {"pitch undefined: the centre", vyrMidiMessage::pitchWheel(0, nan), B({0xE0, 0x00, 0x40})},
        {"modulation above the top", vyrMidiMessage::modulationWheel(0, 3.0f), B({0xB0, 1, 127})},
        {"modulation below the bottom", vyrMidiMessage::modulationWheel(0, -1.0f), B({0xB0, 1, 0})},
        {"modulation undefined: off", vyrMidiMessage::modulationWheel(0, nan), B({0xB0, 1, 0})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m.bytes, c.bytes) << c.what;
}

// A channel above 15 doesn't fit into four bits: 0x90 + 16 would be 0xA0, a different kind of
// message. A refused call returns an empty message, which callers can detect with isEmpty().
TEST(MidiMessageTest, ChannelOutsideZeroToFifteenIsRefused)
{
    LogCapture log;
    for (int channel : {16, 17, 255, -1}) {
        EXPECT_TRUE(vyrMidiMessage::noteOn(channel, 60, 1).isEmpty()) << channel;
        EXPECT_TRUE(vyrMidiMessage::noteOff(channel, 60).isEmpty()) << channel;
        EXPECT_TRUE(vyrMidiMessage::controlChange(channel, 1, 1).isEmpty()) << channel;
        EXPECT_TRUE(vyrMidiMessage::pitchWheel(channel, 0.5f).isEmpty()) << channel;
        EXPECT_TRUE(vyrMidiMessage::modulationWheel(channel, 0.5f).isEmpty()) << channel;
        EXPECT_TRUE(vyrMidiMessage::polyAftertouch(channel, 1, 1).isEmpty()) << channel;
        EXPECT_TRUE(vyrMidiMessage::programChange(channel, 1).isEmpty()) << channel;
        EXPECT_TRUE(vyrMidiMessage::channelPressure(channel, 1).isEmpty()) << channel;
    }
    // Four channels times eight builders makes 32 refusals, each logged at least once.
    EXPECT_GE(log.count("refused channel"), 32);
}

// The builder adds the start and end bytes itself, so four bytes become six. A null pointer with
// length 0 and a negative length both give the bare frame of two bytes.
TEST(MidiMessageTest, SysExBuilderWrapsTheBytes)
{
    EXPECT_EQ(buildSysExMessage(nullptr, 0).bytes, B({0xF0, 0xF7}));
    const uint8_t id[] = {0x7E, 0x7F, 0x06, 0x01};
    const vyrMidiMessage m = buildSysExMessage(id, 4);
    EXPECT_EQ(m.bytes, B({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(m.time, 0.0);
    EXPECT_EQ(buildSysExMessage(id, -3).bytes, B({0xF0, 0xF7}));
}

// The blank also follows the last byte, and an empty message gives an empty string. The last
// constructor argument is the time, which is why it doesn't show up in the text.
TEST(MidiMessageTest, HexTextHasTwoLowerCaseDigitsAndABlankPerByte)
{
    EXPECT_EQ(vyrMidiMessage(0xF0, 0x7E, 0xF7, 0).toHex(), QString("0xf0 0x7e 0xf7 "));
    EXPECT_EQ(vyrMidiMessage(0x00, 0x0A, 0).toHex(), QString("0x00 0x0a "));
    EXPECT_EQ(vyrMidiMessage().toHex(), QString());
}

// An empty message has a null data() pointer, so size() has to be checked before reading. A null
// source adds nothing whatever length is given, both in append, where the size stays 5, and in the
// constructor.
TEST(MidiMessageTest, ByteOperations)
{
    vyrMidiMessage m;
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.size(), 0);
    const uint8_t bytes[] = {1, 2, 3};
    vyrMidiMessage n(bytes, 3, 2.5);
    EXPECT_EQ(n.size(), 3);
    n.append(bytes, 2);
    EXPECT_EQ(n.bytes, B({1, 2, 3, 1, 2}));
    n.append(nullptr, 5);
    EXPECT_EQ(n.size(), 5);
    n.clear();
    EXPECT_EQ(n.size(), 0);
    EXPECT_EQ(n.time, 2.5); // clear keeps the time
    EXPECT_EQ(vyrMidiMessage(nullptr, 4, 0).size(), 0);
}
