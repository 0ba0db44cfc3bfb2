/*
 * Checks which sequencer ports are offered as MIDI inputs and outputs, how a missing sequencer is
 * reported, and that messages pass both ways when there is one. The listing rule runs on invented
 * port entries. The round trip opens its ports against a SeqPeer, which reads what the output
 * sends and then acts as the source for the input; it is skipped where the sequencer is
 * unavailable.
 */
#include "platform/AlsaSeqPorts.h"
#include "platform/MidiDriver.h"
#include "SeqPeer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vyr::platform;

namespace {

// Both bits are needed: the first allows the access, the second lets another client subscribe to
// it. The direction is seen from outside, so a readable port is an input for us.
const unsigned Readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
const unsigned Writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

AlsaSeqPortEntry entry(int client, const char* clientName, unsigned caps, int pid = -1)
{
    AlsaSeqPortEntry e;
    e.client = client;
    e.port = 0;
    e.clientName = clientName;
    e.portName = std::string(clientName) + " Port";
    e.capability = caps;
    e.clientPid = pid;
    return e;
}

} // namespace

// A port is listed if it can be subscribed to in the wanted direction and no exclusion applies.
// The two entries with a pid show that ownership is what hides a program's port: 4242 is ours and
// hidden, 99 is listed both ways.
TEST(AlsaSeqPortsTest, ListingSkipsSystemThroughOwnAndUnsubscribablePorts)
{
    const int me = 4242;
    struct Case { AlsaSeqPortEntry e; bool input; bool output; };
    const Case cases[] = {
        {entry(20, "nanoPAD", Readable | Writable), true, true},
        {entry(24, "Keys", Readable), true, false},
        {entry(28, "Synth", Writable), false, true},
        {entry(0, "System", Readable | Writable), false, false},          // timer and announce
        {entry(14, "Midi Through", Readable | Writable), false, false},   // the kernel's loop-back
        {entry(130, "Vesklin", Readable | Writable, me), false, false},   // a port of this process
        {entry(131, "Other app", Readable | Writable, 99), true, true},
        {entry(32, "Hidden", Readable | Writable | SND_SEQ_PORT_CAP_NO_EXPORT), false, false},
        {entry(36, "Direct only", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alsaSeqPortListed(c.e, MidiDirection::Input, me), c.input) << c.e.clientName;
        EXPECT_EQ(alsaSeqPortListed(c.e, MidiDirection::Output, me), c.output) << c.e.clientName;
    }
}

// The machine decides which outcome occurs, so both are covered. With a sequencer the absent
// client gives -ENODEV; without one, opening and listing both report AlsaSeqUnavailable, which
// lets a caller tell a missing port from a missing sequencer.
TEST(AlsaSeqPortsTest, UnavailableSequencerIsReportedClearly)
{
    std::string why;
    const bool available = alsaSeqAvailable(&why);
    int error = 0;
    // Client 250 does not exist on any machine this runs on.
    auto out = openMidiOutput(MidiPortId::alsa(250, 0), &error);
    EXPECT_EQ(out, nullptr);
    if (available) {
        EXPECT_EQ(error, -ENODEV);
    } else {
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(error, AlsaSeqUnavailable);
        EXPECT_NE(midiErrorText(error).find("ALSA sequencer is not available"), std::string::npos)
            << midiErrorText(error);
        int listError = 0;
        listAlsaSeqPorts(MidiDirection::Input, &listError);
        EXPECT_EQ(listError, AlsaSeqUnavailable);
    }
}

namespace {

// The lock lets callbacks arrive on a different thread from the one that waits in the test. SysEx
// pieces are appended, so a message split into chunks ends up whole.
struct Collector : MidiInputHandler
{
    std::mutex lock;
    std::condition_variable cv;
    std::vector<uint32_t> shorts;
    std::vector<uint8_t> sysEx;
    void midiShortMessage(uint32_t packed, uint32_t) override
    {
        std::lock_guard<std::mutex> g(lock);
        shorts.push_back(packed);
        cv.notify_all();
    }
    void midiLongData(const uint8_t* b, size_t n) override
    {
        std::lock_guard<std::mutex> g(lock);
        sysEx.insert(sysEx.end(), b, b + n);
        cv.notify_all();
    }
};

} // namespace

TEST(AlsaSeqPortsTest, RealSequencerCarriesMessagesBothWays)
{
    std::string why;
    if (!alsaSeqAvailable(&why))
        GTEST_SKIP() << "ALSA sequencer unavailable here (" << why << "); the loopback tests cover the ports";
    SeqPeer peer;
    ASSERT_NE(peer.seq, nullptr);
    ASSERT_GE(peer.port, 0);

    // This process's clients never show up in a listing.
    for (const MidiPortInfo& info : listAlsaSeqPorts(MidiDirection::Input))
        EXPECT_NE(info.id, MidiPortId::alsa(peer.client, peer.port));

    int error = 0;
    auto out = openMidiOutput(MidiPortId::alsa(peer.client, peer.port), &error);
    ASSERT_NE(out, nullptr) << midiErrorText(error);
    EXPECT_EQ(out->sendShort(0x00403C90u), 0);
    snd_seq_event_t ev;
    ASSERT_TRUE(peer.read(&ev, 2000));
    EXPECT_EQ(ev.type, SND_SEQ_EVENT_NOTEON);
    EXPECT_EQ(ev.data.note.note, 0x3C);

    std::vector<uint8_t> sysEx(600, 0x22);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    MidiLongBuffer buffer;
    buffer.data = sysEx.data();
    buffer.size = sysEx.size();
    EXPECT_EQ(out->sendLong(buffer), 0);
    EXPECT_TRUE(buffer.done.load()); // the sequencer copied it before returning

    // Declared before the input that points to it, so it is destroyed after that input.
    Collector collector;
    auto in = openMidiInput(MidiPortId::alsa(peer.client, peer.port), &collector, &error);
    ASSERT_NE(in, nullptr) << midiErrorText(error);
    ASSERT_EQ(in->start(), 0);
    // Should come back as 0x006407B0: status 0xB0, controller 7, and the value 100, which is 0x64.
    ASSERT_TRUE(peer.controlChange(0, 7, 100));
    {
        // The predicate covers a message that came before the wait began. The block releases the
        // lock before stop(), so a callback still waiting for it can finish.
        std::unique_lock<std::mutex> g(collector.lock);
        ASSERT_TRUE(collector.cv.wait_for(g, std::chrono::seconds(2), [&] { return !collector.shorts.empty(); }));
        EXPECT_EQ(collector.shorts[0], 0x006407B0u);
    }
    EXPECT_EQ(in->stop(), 0);
}
