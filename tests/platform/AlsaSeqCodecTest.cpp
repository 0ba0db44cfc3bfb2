/*
 * Checks the translation between raw MIDI bytes and ALSA sequencer events in both directions.
 * Encoding passes finished events one by one to a callback, whose result decides whether it goes
 * on; decoding turns one event into packed short messages or a SysEx block. The events are built
 * in memory, not read from a sequencer.
 */
#include "platform/AlsaSeqCodec.h"

#include <gtest/gtest.h>

#include <vector>

using vyr::platform::AlsaSeqCodec;

namespace {

// Suits short messages only: copying an event copies just the pointer to SysEx data, not the bytes
// behind it. If no event arrives, the cleared one is returned and the count check records a
// failure.
snd_seq_event_t eventFromBytes(AlsaSeqCodec& codec, std::vector<uint8_t> bytes)
{
    snd_seq_event_t out;
    snd_seq_ev_clear(&out);
    int n = 0;
    codec.encode(bytes.data(), bytes.size(), [&](snd_seq_event_t& ev) {
        out = ev;
        ++n;
        return 0;
    });
    EXPECT_EQ(n, 1);
    return out;
}

} // namespace

// The status byte sits lowest with the data bytes above it: 0x90, 0x3C, 0x40 becomes 0x90 + 0x3C00
// + 0x400000 = 0x00403C90.
TEST(AlsaSeqCodecTest, ShortMessagesDecodeToPackedBytesWithStatus)
{
    struct Case { std::vector<uint8_t> bytes; uint32_t packed; };
    const Case cases[] = {
        {{0x90, 0x3C, 0x40}, 0x00403C90u}, // note on
        {{0x80, 0x3C, 0x00}, 0x00003C80u}, // note off
        {{0xB2, 0x07, 0x64}, 0x006407B2u}, // control change, channel 3
        {{0xC5, 0x11}, 0x000011C5u},       // program change: two bytes
        {{0xE0, 0x00, 0x40}, 0x004000E0u}, // pitch wheel centre
        {{0xF8}, 0x000000F8u},             // clock
    };
    AlsaSeqCodec encoder, decoder;
    ASSERT_TRUE(encoder.isValid());
    for (const Case& c : cases) {
        snd_seq_event_t ev = eventFromBytes(encoder, c.bytes);
        const AlsaSeqCodec::Incoming in = decoder.decode(ev);
        ASSERT_EQ(in.shortMessages.size(), 1u) << std::hex << int(c.bytes[0]);
        EXPECT_EQ(in.shortMessages[0], c.packed);
        EXPECT_EQ(in.sysEx, nullptr);
    }
}

TEST(AlsaSeqCodecTest, RealTimeStampBecomesMilliseconds)
{
    AlsaSeqCodec codec;
    snd_seq_event_t ev = eventFromBytes(codec, {0xC0, 0x05});
    ev.flags = (ev.flags & ~SND_SEQ_TIME_STAMP_MASK) | SND_SEQ_TIME_STAMP_REAL;
    ev.time.time.tv_sec = 2;
    // Whole milliseconds are kept and the rest is cut off: 2000 + 345 gives 2345, where rounding
    // 345.68 would give 2346.
    ev.time.time.tv_nsec = 345678901;
    EXPECT_EQ(codec.decode(ev).timeMs, 2345u);
}

TEST(AlsaSeqCodecTest, SysExEventIsHandedOverAsOneChunk)
{
    std::vector<uint8_t> data = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_sysex(&ev, data.size(), data.data());
    AlsaSeqCodec codec;
    const AlsaSeqCodec::Incoming in = codec.decode(ev);
    EXPECT_TRUE(in.shortMessages.empty());
    ASSERT_EQ(in.sysExSize, data.size());
    EXPECT_EQ(std::vector<uint8_t>(in.sysEx, in.sysEx + in.sysExSize), data);
}

TEST(AlsaSeqCodecTest, EventsWithoutMidiBytesDecodeToNothing)
{
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    ev.type = SND_SEQ_EVENT_PORT_SUBSCRIBED;
    AlsaSeqCodec codec;
    const AlsaSeqCodec::Incoming in = codec.decode(ev);
    EXPECT_TRUE(in.shortMessages.empty());
    EXPECT_EQ(in.sysEx, nullptr);
}

// 600 bytes split into 256 + 256 + 88. The callback joins the chunks again to show that nothing is
// added or lost at the seams. The filler 0x11 is a legal data byte, being below 0x80.
TEST(AlsaSeqCodecTest, LongSysExIsEncodedInDriverSizedChunks)
{
    std::vector<uint8_t> data(600, 0x11);
    data.front() = 0xF0;
    data.back() = 0xF7;
    AlsaSeqCodec codec;
    std::vector<size_t> sizes;
    std::vector<uint8_t> joined;
    const int r = codec.encode(data.data(), data.size(), [&](snd_seq_event_t& ev) {
        EXPECT_EQ(ev.type, SND_SEQ_EVENT_SYSEX);
        sizes.push_back(ev.data.ext.len);
        auto* p = static_cast<const uint8_t*>(ev.data.ext.ptr);
        joined.insert(joined.end(), p, p + ev.data.ext.len);
        return 0;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(sizes, (std::vector<size_t>{256, 256, 88}));
    EXPECT_EQ(joined, data);
}

// Status bytes mark where messages begin: a three-byte controller, a one-byte clock, a three-byte
// note on.
TEST(AlsaSeqCodecTest, ByteStreamBecomesOneEventPerMessage)
{
    const std::vector<uint8_t> data = {0xB0, 0x01, 0x02, 0xF8, 0x90, 0x3C, 0x7F};
    AlsaSeqCodec codec;
    std::vector<int> types;
    codec.encode(data.data(), data.size(), [&](snd_seq_event_t& ev) {
        types.push_back(ev.type);
        return 0;
    });
    EXPECT_EQ(types, (std::vector<int>{SND_SEQ_EVENT_CONTROLLER, SND_SEQ_EVENT_CLOCK, SND_SEQ_EVENT_NOTEON}));
}

// A negative result from the callback ends the run and becomes the result of encode, so two of the
// three clocks are not emitted.
TEST(AlsaSeqCodecTest, EmitFailureStopsEncoding)
{
    const std::vector<uint8_t> data = {0xF8, 0xF8, 0xF8};
    AlsaSeqCodec codec;
    int calls = 0;
    const int r = codec.encode(data.data(), data.size(), [&](snd_seq_event_t&) {
        ++calls;
        return -EIO;
    });
    EXPECT_EQ(r, -EIO);
    EXPECT_EQ(calls, 1);
}
