/*
 * Feeds raw messages into an in-process loopback pair and checks what the input port hands to its
 * listener. A typical test starts the port, injects, calls flush() and only then reads the
 * recorder, because messages may still be under way before the flush. Short messages are cut to
 * the length their status byte implies and timed from start(). SysEx chunks are collected inside
 * the port across calls until the end byte arrives, and pendingSysExBytes() shows how much is
 * held.
 */
#include "MidiBytes.h"
#include "tests/support/LogCapture.h"
#include "MidiListenerRecorder.h"

#include "devices/midiInDevice.h"
#include "devices/midiOutDevice.h"
#include "platform/MidiLoopback.h"

#include <gtest/gtest.h>

using miditest::B;
using vyr::platform::MidiLoopback;
using vyr::platform::MidiPortId;

namespace {

// Needs a size of at least 2: with 1 the end byte overwrites the start byte, and with 0 there is
// no first or last element. The fill must stay below 0x80 to count as data.
std::vector<uint8_t> sysEx(size_t size, uint8_t fill)
{
    std::vector<uint8_t> m(size, fill);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}

// An input port on a loopback pair whose clock the test sets.
class MidiInDeviceTest : public ::testing::Test
{
protected:
    // The pair takes its name from the running test, so tests don't share one. It is created
    // before the port that refers to it by that name.
    void SetUp() override
    {
        name = std::string("in-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        pair = MidiLoopback::create(name);
        pair->setClock([this] { return now.load(); });
        in = vyr::make_ref<midiInDevice>(MidiPortId::loopbackPair(name), QString::fromStdString("Midi::In::" + name));
    }
    // The port goes first, while the pair it is connected to still exists. The clock is then
    // removed because its lambda reads a member of this fixture.
    void TearDown() override
    {
        in = nullptr;
        pair->setClock(nullptr);
    }

    LogCapture log; // first: outlives the port's closing lines
    std::string name;
    // Milliseconds. Atomic, because the clock may be read on a different thread from the one that
    // sets it.
    std::atomic<int64_t> now{10000};
    std::shared_ptr<MidiLoopback> pair;
    MidiListenerRecorder listener;
    vyr::ref_ptr<midiInDevice> in;
};

} // namespace

// The lowest byte of a packed message is its status, so 0x0000407F starts with 0x7F, which has no
// status bit. The good message at the end, 0x00403C90, unpacks to 90 3C 40 and shows that the port
// still delivers after the drops.
TEST_F(MidiInDeviceTest, ActiveSensingAndBytesWithoutStatusAreDropped)
{
    ASSERT_TRUE(in->start(&listener));
    for (uint32_t packed : {0x000000FEu, 0x00000040u, 0x00000000u, 0x0000407Fu})
        pair->injectShort(packed);
    pair->injectShort(0x00403C90u);
    pair->flush();
    const auto got = listener.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, B({0x90, 0x3C, 0x40}));
}

TEST_F(MidiInDeviceTest, ShortMessagesArriveWithTheirLengthAndTime)
{
    ASSERT_TRUE(in->start(&listener));
    struct Case { uint32_t packed; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {0x00AA05C3u, B({0xC3, 0x05})},       // program change: 2 bytes, rest ignored
        {0x000011D0u, B({0xD0, 0x11})},       // channel pressure
        {0x004000E0u, B({0xE0, 0x00, 0x40})}, // pitch wheel: 3 bytes
        {0x00FFFFF8u, B({0xF8})},             // clock: 1 byte
        {0x000012F3u, B({0xF3, 0x12})},       // song select
        {0x00403C80u, B({0x80, 0x3C, 0x40})},
    };
    // Set after start(), since times count from there: (10250 - 10000) / 1000 = 0.25 s.
    now = 10250; // 250 ms after start
    for (const Case& c : cases)
        pair->injectShort(c.packed);
    pair->flush();
    const auto got = listener.messages();
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bytes, cases[i].bytes) << i;
        EXPECT_DOUBLE_EQ(got[i].time, 0.25) << i;
        EXPECT_EQ(listener.devices[i], in.get());
        // Each short message comes in a call of its own, which also lets counts share the index of
        // the messages.
        EXPECT_EQ(listener.counts[i], 1);
    }
}

// Output and input open the same pair by name, so what one sends the other receives. Channel 9
// gives status 0xC9, and 11500 - 10000 ms gives 1.5 s.
TEST_F(MidiInDeviceTest, ProgramChangeFromAnOutputPortArrivesAsTwoBytesWithItsTime)
{
    vyr::ref_ptr<midiOutDevice> out = vyr::make_ref<midiOutDevice>(MidiPortId::loopbackPair(name), "Midi::Out::x");
    ASSERT_TRUE(in->start(&listener));
    now = 11500;
    ASSERT_TRUE(out->send(vyrMidiMessage::programChange(9, 42)));
    pair->flush();
    const auto got = listener.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, B({0xC9, 42}));
    EXPECT_DOUBLE_EQ(got[0].time, 1.5);
}

TEST_F(MidiInDeviceTest, LongSysExArrivesOnceWholeAfterItsParts)
{
    vyr::ref_ptr<midiOutDevice> out = vyr::make_ref<midiOutDevice>(MidiPortId::loopbackPair(name), "Midi::Out::x");
    ASSERT_TRUE(in->start(&listener));
    // Ten seconds after start, so the time of 0.0 expected below can't be mistaken for a measured
    // one: SysEx is delivered without a time.
    now = 20000;
    const std::vector<uint8_t> data = sysEx(600, 0x2A);
    ASSERT_TRUE(out->send(vyrMidiMessage(data.data(), int(data.size()), 0)));
    pair->flush();
    const auto got = listener.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, data);
    EXPECT_EQ(got[0].time, 0.0);
    // Two partial chunks are logged before the one that completes the message, yet the listener
    // gets a single message of 600 bytes.
    EXPECT_EQ(log.count("Received part of SysEx: "), 2);
    EXPECT_EQ(log.count("Received full SysEx: "), 1);
    EXPECT_EQ(in->pendingSysExBytes(), 0u);
}

// A device that never sends the end byte must not make the port collect forever. One chunk opens
// the message and the rest only continue it, up to four times the cap.
TEST_F(MidiInDeviceTest, UnterminatedSysExDoesNotGrowWithoutBound)
{
    ASSERT_TRUE(in->start(&listener));
    std::vector<uint8_t> chunk(256, 0x01);
    chunk[0] = 0xF0;
    pair->injectLong(chunk);
    chunk[0] = 0x01;
    const size_t chunks = 4 * midiInDevice::MaxSysExBytes / chunk.size(); // four times the cap
    size_t largest = 0;
    for (size_t i = 0; i < chunks; ++i) {
        pair->injectLong(chunk);
        // Flushing every 64 chunks, which is 16384 bytes, lets the port catch up so that the size
        // it holds can be sampled while the message is still growing.
        if (i % 64 == 0) {
            pair->flush();
            largest = std::max(largest, in->pendingSysExBytes());
        }
    }
    pair->flush();
    EXPECT_LE(largest, midiInDevice::MaxSysExBytes);
    EXPECT_EQ(in->pendingSysExBytes(), 0u); // given up
    EXPECT_GE(log.count("Dropped SysEx longer than"), 1);
    // The end byte of a message already given up must not deliver anything, nor spoil the message
    // that starts after it.
    pair->injectLong(B({0x01, 0xF7}));          // the end of the dropped message
    pair->injectLong(B({0xF0, 0x42, 0xF7}));    // and a good one after it
    pair->flush();
    const auto got = listener.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, B({0xF0, 0x42, 0xF7}));
}

// A start byte while another message is open discards the three bytes collected so far; they are
// neither delivered nor put in front of the new message.
TEST_F(MidiInDeviceTest, NewSysExStartDropsTheUnfinishedOne)
{
    ASSERT_TRUE(in->start(&listener));
    pair->injectLong(B({0xF0, 0x01, 0x02}));
    pair->injectLong(B({0xF0, 0x03, 0xF7}));
    pair->flush();
    const auto got = listener.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, B({0xF0, 0x03, 0xF7}));
}

TEST_F(MidiInDeviceTest, SysExCutByStopDoesNotHeadTheNextOne)
{
    ASSERT_TRUE(in->start(&listener));
    pair->injectLong(B({0xF0, 0x01, 0x02}));
    // Without this flush the three bytes might not have reached the port yet, and the stop would
    // have nothing to cut.
    pair->flush();
    EXPECT_EQ(in->pendingSysExBytes(), 3u);
    in->stop();
    EXPECT_EQ(in->pendingSysExBytes(), 0u);
    ASSERT_TRUE(in->start(&listener));
    pair->injectLong(B({0x03, 0xF7})); // the tail of the cut message: no start, dropped
    pair->injectLong(B({0xF0, 0x04, 0xF7}));
    pair->flush();
    const auto got = listener.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, B({0xF0, 0x04, 0xF7}));
    EXPECT_EQ(log.count("Dropped part of SysEx that has no start"), 1);
}

// Neither an error report nor a chunk of no bytes may reach the listener.
TEST_F(MidiInDeviceTest, LongErrorAndEmptyChunksDeliverNothing)
{
    ASSERT_TRUE(in->start(&listener));
    pair->injectLongError();
    pair->injectLong({});
    pair->flush();
    EXPECT_TRUE(listener.messages().empty());
}

// The second start answers true but changes nothing, so success doesn't mean that the given
// listener is in use.
TEST_F(MidiInDeviceTest, StartOnAnOpenPortKeepsTheFirstListener)
{
    MidiListenerRecorder second;
    ASSERT_TRUE(in->start(&listener));
    EXPECT_TRUE(in->start(&second));
    pair->injectShort(0x000000F8u);
    pair->flush();
    EXPECT_EQ(listener.messages().size(), 1u);
    EXPECT_TRUE(second.messages().empty());
}

TEST_F(MidiInDeviceTest, StopAndStartOnClosedAndOpenPorts)
{
    // Closed: stop answers true with its two lines.
    EXPECT_TRUE(in->stop());
    EXPECT_EQ(log.count("Stopping input device "), 1);
    EXPECT_EQ(log.count("Device doesn't need to be stopped as it's not initialized."), 1);
    EXPECT_FALSE(in->isOpen());

    // Open: stop closes, nothing arrives afterwards, start opens again with
    // the new listener.
    ASSERT_TRUE(in->start(&listener));
    EXPECT_TRUE(in->isOpen());
    EXPECT_TRUE(in->stop());
    EXPECT_FALSE(in->isOpen());
    // Sent while the port is closed. It must also not be kept for later: after the restart the
    // second listener gets one message, not two.
    pair->injectShort(0x000000F8u);
    pair->flush();
    EXPECT_TRUE(listener.messages().empty());
    // The log is never cleared here, so a count still at 1 shows that stopping the open port
    // didn't write this line.
    EXPECT_EQ(log.count("Device doesn't need to be stopped as it's not initialized."), 1);

    MidiListenerRecorder second;
    ASSERT_TRUE(in->start(&second));
    pair->injectShort(0x000000F8u);
    pair->flush();
    EXPECT_TRUE(listener.messages().empty());
    EXPECT_EQ(second.messages().size(), 1u);
}

// No pair of this name was created, so opening fails. The failure is logged once, and stop() still
// answers true on a port that never opened.
TEST_F(MidiInDeviceTest, StartOnAMissingPortFailsAndLeavesItClosed)
{
    vyr::ref_ptr<midiInDevice> missing =
        vyr::make_ref<midiInDevice>(MidiPortId::loopbackPair("no-such-pair"), "Midi::In::none");
    EXPECT_FALSE(missing->start(&listener));
    EXPECT_FALSE(missing->isOpen());
    EXPECT_EQ(log.count("MIDIIn ( Line: "), 1);
    EXPECT_EQ(log.count("no such MIDI port"), 1);
    EXPECT_TRUE(missing->stop());
}

// Stopping from inside the callback must neither hang nor let the second message, already
// injected, through. The total of 2 at the end is 0xF8 and, after the restart, 0xFC.
TEST_F(MidiInDeviceTest, ListenerMayStopItsOwnPort)
{
    listener.onMessage = [this] { in->stop(); };
    ASSERT_TRUE(in->start(&listener));
    pair->injectShort(0x000000F8u);
    pair->injectShort(0x000000FAu);
    pair->flush();
    EXPECT_EQ(listener.messages().size(), 1u);
    EXPECT_FALSE(in->isOpen());
    // Removed before the restart, or the next message would stop the port again.
    listener.onMessage = nullptr;
    ASSERT_TRUE(in->start(&listener));
    pair->injectShort(0x000000FCu);
    pair->flush();
    EXPECT_EQ(listener.messages().size(), 2u);
}

// Name and id are those the port was made with, and type 2 is the number that the enumerator tests
// expect for inputs.
TEST_F(MidiInDeviceTest, PortDescribesItself)
{
    EXPECT_EQ(in->getType(), 2);
    EXPECT_EQ(in->getName(), QString::fromStdString("Midi::In::" + name));
    EXPECT_TRUE(in->getQualifiedName().isEmpty());
    EXPECT_TRUE(in->isAvailable());
    EXPECT_EQ(in->getPortId(), MidiPortId::loopbackPair(name));
    EXPECT_TRUE(in->getProperty("SUBSYSTEM").empty());
}
