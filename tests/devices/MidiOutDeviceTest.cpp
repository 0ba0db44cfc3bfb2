/*
 * Sends MIDI messages through a midiOutDevice into a loopback pair and checks what arrives, what
 * send, stop and isOpen return, and which lines are logged. The fixture creates the pair before
 * the device, because the device finds the pair by its name. A sending test then calls send,
 * flushes the pair and takes the sent records, which tell short messages from long ones. For the
 * long-message tests the pair holds on to a message, so that the sender's wait can be watched. Two
 * tests send from a second thread and join it before the fixture is torn down.
 */
#include "MidiBytes.h"
#include "tests/support/LogCapture.h"

#include "devices/midiOutDevice.h"
#include "platform/MidiLoopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using miditest::B;
using vyr::platform::MidiLoopback;
using vyr::platform::MidiPortId;

namespace {

class MidiOutDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The running test's own name becomes part of the pair's name, so two tests of this
        // fixture do not open the same pair.
        name = std::string("out-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        pair = MidiLoopback::create(name);
        out = vyr::make_ref<midiOutDevice>(MidiPortId::loopbackPair(name), QString::fromStdString("Midi::Out::" + name));
    }

    LogCapture log; // first: outlives the port's closing lines
    std::string name;
    // Declared before out and so destroyed after it: the test still holds the pair while the
    // device closes its port.
    std::shared_ptr<MidiLoopback> pair;
    vyr::ref_ptr<midiOutDevice> out;
};

} // namespace

TEST_F(MidiOutDeviceTest, UpToThreeBytesGoShortAndLongerGoLong)
{
    // Length alone picks the path: F0 01 F7 goes short although it starts like a SysEx, and B0 1 2
    // B0 3 4 goes long although it is none. A short message is filled up with zeros to three
    // bytes, so C1 05 is expected as C1 05 00, while a long one arrives byte for byte.
    struct Case { const char* what; std::vector<uint8_t> message; bool isLong; std::vector<uint8_t> sent; };
    const Case cases[] = {
        {"clock", B({0xF8}), false, B({0xF8, 0, 0})},
        {"program change", B({0xC1, 0x05}), false, B({0xC1, 0x05, 0})},
        {"note-off with its note only", B({0x80, 0x3C}), false, B({0x80, 0x3C, 0})},
        {"note on", B({0x90, 0x3C, 0x7F}), false, B({0x90, 0x3C, 0x7F})},
        {"three bytes starting F0", B({0xF0, 0x01, 0xF7}), false, B({0xF0, 0x01, 0xF7})},
        {"empty SysEx", B({0xF0, 0xF7}), false, B({0xF0, 0xF7, 0})},
        {"four bytes", B({0xF0, 0x01, 0x02, 0xF7}), true, B({0xF0, 0x01, 0x02, 0xF7})},
        {"two messages in one", B({0xB0, 1, 2, 0xB0, 3, 4}), true, B({0xB0, 1, 2, 0xB0, 3, 4})},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(out->send(vyrMidiMessage(c.message.data(), int(c.message.size()), 0))) << c.what;
        pair->flush();
        const auto sent = pair->takeSent();
        // One record per round also means that takeSent emptied the list of the round before. The
        // assert protects the indexing of sent[0] below.
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0].isLong, c.isLong) << c.what;
        EXPECT_EQ(sent[0].bytes, c.sent) << c.what;
    }
}

TEST_F(MidiOutDeviceTest, BuiltMessagesGoOut)
{
    const uint8_t id[] = {0x7E, 0x7F, 0x06, 0x01};
    // The builder puts F0 and F7 around the payload, so four bytes go in and six come out.
    EXPECT_TRUE(out->send(buildSysExMessage(id, 4)));
    EXPECT_TRUE(out->send(vyrMidiMessage::noteOff(0, 60)));
    pair->flush();
    const auto sent = pair->takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, B({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(sent[1].bytes, B({0x80, 60, 0}));
}

TEST_F(MidiOutDeviceTest, EmptyMessageIsNotSent)
{
    EXPECT_FALSE(out->send(vyrMidiMessage()));
    // MIDI channels count from 0 here, so 16 is the first one out of range.
    EXPECT_FALSE(out->send(vyrMidiMessage::noteOn(16, 60, 1))); // refused channel
    pair->flush();
    EXPECT_TRUE(pair->takeSent().empty());
}

TEST_F(MidiOutDeviceTest, PortReportsOpenOnlyWhenOpeningSucceeded)
{
    EXPECT_TRUE(out->isOpen());
    // This test creates no pair of that name, so opening fails during construction. The object is
    // still usable: isOpen and send answer false.
    vyr::ref_ptr<midiOutDevice> missing =
        vyr::make_ref<midiOutDevice>(MidiPortId::loopbackPair("no-such-pair"), "Midi::Out::none");
    EXPECT_FALSE(missing->isOpen());
    EXPECT_EQ(log.count("MIDIOut ( Line:"), 1);
    EXPECT_EQ(log.count("Midi::Out::none"), 1);
    EXPECT_FALSE(missing->send(vyrMidiMessage::midiClock()));
    log.clear();
    // Stopping a port that never opened still returns true. The log was cleared just before, so
    // the counts cover this call alone.
    EXPECT_TRUE(missing->stop());
    EXPECT_EQ(log.count("Closing output device "), 1);
    EXPECT_EQ(log.count("Device doesn't need to be stopped, as it's not started."), 1);
    EXPECT_EQ(log.count("Stopped device with id: "), 0);
}

TEST_F(MidiOutDeviceTest, StopClosesForGood)
{
    EXPECT_TRUE(out->stop());
    EXPECT_FALSE(out->isOpen());
    EXPECT_EQ(log.count("Stopped device with id: "), 1);
    // A send after stop does not open the port again; it returns false and nothing reaches the
    // pair.
    EXPECT_FALSE(out->send(vyrMidiMessage::midiClock()));
    pair->flush();
    EXPECT_TRUE(pair->takeSent().empty());
    // A closed port: two lines and nothing else.
    log.clear();
    EXPECT_TRUE(out->stop());
    EXPECT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.count("Device doesn't need to be stopped, as it's not started."), 1);
}

TEST_F(MidiOutDeviceTest, DestructionClosesAndSaysSo)
{
    // Dropping the test's reference destroys the device here and not at teardown, while the log
    // can still be examined.
    out = nullptr;
    // The spacing is part of the expected text: two blanks after the colon in this line, one in
    // the next.
    EXPECT_EQ(log.count("Stopped device with id:  loopback:" + QString::fromStdString(name)), 1);
    EXPECT_EQ(log.count("destructing output device with id: loopback:" + QString::fromStdString(name)), 1);
}

TEST_F(MidiOutDeviceTest, LongSendWaitsUntilTheDriverIsDone)
{
    // Holding must be switched on before the sender starts, or the message could be delivered
    // before the test looks.
    pair->holdLongMessages(true);
    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};
    std::thread sender([&] {
        const uint8_t bytes[] = {1, 2, 3, 4, 5};
        result = out->send(buildSysExMessage(bytes, 5));
        returned = true;
    });
    // Without this wait, a false in returned could simply mean that the thread had not yet reached
    // send.
    while (pair->heldLongMessages() == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load()); // the driver still has it
    // The release has to come before the join, because the sender is still waiting inside send.
    pair->holdLongMessages(false);
    sender.join();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(pair->heldLongMessages(), 0u);
}

TEST_F(MidiOutDeviceTest, LongSendNeverReturnsWhileTheDriverHoldsItsBuffer)
{
    // A short wait makes send give up soon while the pair is still holding the message.
    out->setLongMessageWait(5, std::chrono::milliseconds(1));
    pair->holdLongMessages(true);
    {
        // The message dies right after send: the driver must not still read it.
        const uint8_t bytes[] = {1, 2, 3, 4, 5};
        EXPECT_FALSE(out->send(buildSysExMessage(bytes, 5)));
    }
    // Holding is still switched on here, so a count of zero means that the message was taken back
    // and not merely let through.
    EXPECT_EQ(pair->heldLongMessages(), 0u);
    EXPECT_EQ(log.count("midiOutLongMsg: timeout exceeded"), 1);
    pair->holdLongMessages(false);
    pair->flush();
    for (const auto& s : pair->takeSent())
        EXPECT_FALSE(s.isLong); // taken back, never delivered
    EXPECT_TRUE(out->isOpen());
    EXPECT_TRUE(out->send(vyrMidiMessage::midiClock())); // the port works on
}

TEST_F(MidiOutDeviceTest, SendsFromAnotherThreadMeetStopSafely)
{
    std::atomic<bool> go{true};
    std::thread sender([&] {
        const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
        while (go.load()) {
            // The results are ignored: sends are accepted until stop closes the port and refused
            // afterwards, and the moment of change differs from run to run.
            out->send(vyrMidiMessage::controlChange(0, 1, 2));
            out->send(buildSysExMessage(bytes, 6));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The sender is still looping at this point, so stop may meet a send in progress. The flag
    // falls only afterwards, which also lets some sends run into the closed port.
    EXPECT_TRUE(out->stop());
    go = false;
    sender.join();
    EXPECT_FALSE(out->isOpen());
    EXPECT_EQ(pair->heldLongMessages(), 0u);
}

TEST_F(MidiOutDeviceTest, PortDescribesItself)
{
    EXPECT_EQ(out->getType(), 3);
    EXPECT_EQ(out->getName(), QString::fromStdString("Midi::Out::" + name));
    EXPECT_TRUE(out->getQualifiedName().isEmpty());
    EXPECT_EQ(out->getPortId(), MidiPortId::loopbackPair(name));
}
