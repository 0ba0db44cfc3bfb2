/*
 * Checks the text form and comparison of MIDI port ids, then the message length table and the
 * failure path of opening an output. Ids are built by kind, turned into text and parsed back; text
 * that does not parse gives an invalid id, whose own text is empty.
 */
#include "platform/MidiDriver.h"
#include "platform/MidiPortId.h"

#include <gtest/gtest.h>

using vyr::platform::MidiPortId;

TEST(MidiPortIdTest, TextRoundTripsForEveryBackend)
{
    // A colon inside a loopback name survives, so only the first one separates the kind from the
    // rest.
    const MidiPortId ids[] = {MidiPortId::alsa(20, 0), MidiPortId::alsa(128, 3), MidiPortId::loopbackPair("Loop A"),
                              MidiPortId::loopbackPair("x:y")};
    for (const MidiPortId& id : ids) {
        EXPECT_TRUE(id.isValid());
        EXPECT_EQ(MidiPortId::fromString(id.toString()), id) << id.toString();
    }
    EXPECT_EQ(MidiPortId::alsa(20, 0).toString(), "alsa:20:0");
    EXPECT_EQ(MidiPortId::loopbackPair("Loop").toString(), "loopback:Loop");
}

TEST(MidiPortIdTest, MalformedTextGivesInvalidId)
{
    // The kind is case-sensitive and both ALSA numbers are required. 128 is accepted above, while
    // 256 is refused here.
    for (const char* text : {"", "alsa:", "alsa:20", "alsa:20:", "alsa:x:0", "alsa:-1:0", "alsa:256:0",
                             "alsa:1234:0", "loopback:", "midi:20:0", "ALSA:20:0"}) {
        EXPECT_FALSE(MidiPortId::fromString(text).isValid()) << text;
        EXPECT_EQ(MidiPortId::fromString(text).toString(), "") << text;
    }
}

TEST(MidiPortIdTest, IdsCompareByAddressNotByName)
{
    EXPECT_NE(MidiPortId::alsa(20, 0), MidiPortId::alsa(20, 1));
    // The loopback name reads like the other id's text, yet the kinds differ and so do the ids.
    EXPECT_NE(MidiPortId::alsa(20, 0), MidiPortId::loopbackPair("alsa:20:0"));
    EXPECT_TRUE(MidiPortId::alsa(20, 0) < MidiPortId::alsa(20, 1));
}

TEST(MidiDriverTest, MessageLengthFollowsTheStatusByte)
{
    struct Case { int status; int length; };
    // Data bytes give 0. The channel does not matter below F0, and F0 counts only itself since a
    // SysEx has no fixed length.
    const Case cases[] = {{0x00, 0}, {0x7F, 0}, {0x80, 3}, {0x9F, 3}, {0xA5, 3}, {0xBF, 3}, {0xC0, 2},
                          {0xCF, 2}, {0xD3, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 1}, {0xF1, 2},
                          {0xF2, 3}, {0xF3, 2}, {0xF4, 1}, {0xF6, 1}, {0xF7, 1}, {0xF8, 1}, {0xFE, 1},
                          {0xFF, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(vyr::platform::midiMessageLength(uint8_t(c.status)), c.length) << std::hex << c.status;
}

TEST(MidiDriverTest, OpeningAnInvalidIdFails)
{
    int error = 0;
    EXPECT_EQ(vyr::platform::openMidiOutput(MidiPortId(), &error), nullptr);
    EXPECT_LT(error, 0);
    EXPECT_FALSE(vyr::platform::midiErrorText(error).empty());
}
