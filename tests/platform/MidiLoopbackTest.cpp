/*
 * Drives a named in-process MIDI pair from both ends and checks what its input handler receives. A
 * test creates the pair, opens an input with a handler and often an output by the same name,
 * starts the input, then sends or injects messages. Delivery need not happen inside the sending
 * call, so the tests call flush() before they read what arrived. Long buffers stay owned by the
 * test and must live until their done flag is set.
 */
#include "platform/MidiLoopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace vyr::platform;

namespace {

// Callbacks may come from another thread, so each one takes the lock. The tests read the fields
// without it, but only after flush().
struct Recorder : MidiInputHandler
{
    std::mutex lock;
    // The first wire byte sits in the lowest eight bits: 0x00403C90 is the message 90 3C 40.
    std::vector<std::pair<uint32_t, uint32_t>> shorts; // packed, time
    std::vector<std::vector<uint8_t>> chunks;
    int errors = 0;
    void midiShortMessage(uint32_t packed, uint32_t timeMs) override
    {
        std::lock_guard<std::mutex> g(lock);
        shorts.emplace_back(packed, timeMs);
    }
    void midiLongData(const uint8_t* b, size_t n) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Copies the bytes, so the record does not depend on the caller's memory once the callback
        // returns.
        chunks.emplace_back(b, b + n);
    }
    void midiLongError() override
    {
        std::lock_guard<std::mutex> g(lock);
        ++errors;
    }
};

} // namespace

TEST(MidiLoopbackTest, ShortMessageCrossesThePairWithItsTime)
{
    auto pair = MidiLoopback::create("lb-short");
    int64_t now = 1000;
    // The clock reads the variable by reference, so a later assignment to it moves the pair's time
    // without any real waiting.
    pair->setClock([&] { return now; });
    Recorder rec;
    int error = 0;
    auto in = MidiLoopback::openInput("lb-short", &rec, &error);
    auto out = MidiLoopback::openOutput("lb-short", &error);
    ASSERT_TRUE(in && out);
    in->start();
    // Message times count from start(), not from the clock's zero: started at 1000 and sent at
    // 1250 gives 250.
    now = 1250;
    EXPECT_EQ(out->sendShort(0x000005C0u), 0);
    pair->flush();
    ASSERT_EQ(rec.shorts.size(), 1u);
    EXPECT_EQ(rec.shorts[0].first, 0x000005C0u);
    EXPECT_EQ(rec.shorts[0].second, 250u);
}

TEST(MidiLoopbackTest, NothingIsDeliveredBeforeStartOrAfterStop)
{
    auto pair = MidiLoopback::create("lb-stopped");
    Recorder rec;
    int error = 0;
    auto in = MidiLoopback::openInput("lb-stopped", &rec, &error);
    pair->injectShort(0x00403C90u);
    // Without this flush the first message could still be queued when the input starts, and the
    // test would no longer show that it was dropped for coming too early.
    pair->flush();
    in->start();
    in->stop();
    pair->injectShort(0x00403C90u);
    pair->flush();
    EXPECT_TRUE(rec.shorts.empty());
}

TEST(MidiLoopbackTest, LongBufferIsSplitLikeADriver)
{
    auto pair = MidiLoopback::create("lb-long");
    Recorder rec;
    int error = 0;
    auto in = MidiLoopback::openInput("lb-long", &rec, &error);
    auto out = MidiLoopback::openOutput("lb-long", &error);
    in->start();
    // 600 bytes leave as 256 + 256 + 88, so the terminating F7 is the last byte of the third
    // chunk.
    std::vector<uint8_t> data(600, 0x33);
    data.front() = 0xF0;
    data.back() = 0xF7;
    // Bytes behind the F7 are parsed as short messages. B0 01 02 packs to 0x000201B0, the lone 05
    // has no status byte of its own and is dropped rather than taken as running status, and F8 is
    // complete by itself. That leaves two shorts.
    for (uint8_t b : {0xB0, 0x01, 0x02, 0x05, 0xF8}) // a message, a stray byte, a clock
        data.push_back(b);
    MidiLongBuffer buffer;
    buffer.data = data.data();
    buffer.size = data.size();
    ASSERT_EQ(out->sendLong(buffer), 0);
    pair->flush();
    EXPECT_TRUE(buffer.done.load());
    ASSERT_EQ(rec.chunks.size(), 3u);
    EXPECT_EQ(rec.chunks[0].size(), 256u);
    EXPECT_EQ(rec.chunks[1].size(), 256u);
    EXPECT_EQ(rec.chunks[2].size(), 88u);
    EXPECT_EQ(rec.chunks[2].back(), 0xF7);
    ASSERT_EQ(rec.shorts.size(), 2u);
    EXPECT_EQ(rec.shorts[0].first, 0x000201B0u);
    EXPECT_EQ(rec.shorts[1].first, 0x000000F8u);

    // Splitting concerns only the receiving side. The sent record keeps the buffer as one entry of
    // all 605 bytes, stray byte included.
    const auto sent = pair->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].isLong);
    EXPECT_EQ(sent[0].bytes, data);
}

TEST(MidiLoopbackTest, HeldLongBufferIsGivenBackByReset)
{
    auto pair = MidiLoopback::create("lb-hold");
    int error = 0;
    auto out = MidiLoopback::openOutput("lb-hold", &error);
    pair->holdLongMessages(true);
    std::vector<uint8_t> data = {0xF0, 1, 2, 3, 0xF7};
    MidiLongBuffer buffer;
    buffer.data = data.data();
    buffer.size = data.size();
    ASSERT_EQ(out->sendLong(buffer), 0);
    // flush() returns although a buffer is held, so it must not wait for held ones. The buffer
    // still belongs to the pair here, as done shows.
    pair->flush();
    EXPECT_FALSE(buffer.done.load());
    EXPECT_EQ(pair->heldLongMessages(), 1u);
    // reset() must hand back every held buffer, or a sender waiting for done would never get to
    // free its memory.
    out->reset();
    EXPECT_TRUE(buffer.done.load());
    EXPECT_EQ(pair->heldLongMessages(), 0u);
}

TEST(MidiLoopbackTest, ReleasingTheHoldDeliversInOrder)
{
    auto pair = MidiLoopback::create("lb-release");
    Recorder rec;
    int error = 0;
    auto in = MidiLoopback::openInput("lb-release", &rec, &error);
    auto out = MidiLoopback::openOutput("lb-release", &error);
    in->start();
    pair->holdLongMessages(true);
    std::vector<uint8_t> data = {0xF0, 1, 0xF7, 0x00};
    MidiLongBuffer buffer;
    buffer.data = data.data();
    // One less than the vector holds: the pair has to go by size, and the trailing 00 is not part
    // of the message.
    buffer.size = 3;
    out->sendLong(buffer);
    out->sendShort(0x000000FAu);
    pair->flush();
    EXPECT_TRUE(rec.chunks.empty());
    EXPECT_TRUE(rec.shorts.empty()); // queued behind the held buffer
    // Lifting the hold is enough to set the queue moving again; nothing has to be sent a second
    // time.
    pair->holdLongMessages(false);
    pair->flush();
    EXPECT_TRUE(buffer.done.load());
    ASSERT_EQ(rec.chunks.size(), 1u);
    ASSERT_EQ(rec.shorts.size(), 1u);
}

TEST(MidiLoopbackTest, OpeningErrors)
{
    Recorder rec, other;
    int error = 0;
    // No pair has this name yet. Opening does not create one, but gives null and a negative errno
    // value.
    EXPECT_EQ(MidiLoopback::openInput("lb-none", &rec, &error), nullptr);
    EXPECT_EQ(error, -ENODEV);
    EXPECT_EQ(MidiLoopback::openOutput("lb-none", &error), nullptr);
    EXPECT_EQ(error, -ENODEV);

    auto pair = MidiLoopback::create("lb-busy");
    auto first = MidiLoopback::openInput("lb-busy", &rec, &error);
    ASSERT_NE(first, nullptr);
    // A pair takes one input at a time. The second handler is a different object, so the refusal
    // is about the pair and not about a handler used twice.
    EXPECT_EQ(MidiLoopback::openInput("lb-busy", &other, &error), nullptr);
    EXPECT_EQ(error, -EBUSY);
    // Destroying the input frees its place at once, and the next open succeeds while the pair
    // itself lives on.
    first.reset();
    EXPECT_NE(MidiLoopback::openInput("lb-busy", &other, &error), nullptr);
}

TEST(MidiLoopbackTest, PairIsListedInBothDirectionsWhileAlive)
{
    // Asks for a fresh port list on every call, so the same lambda can show the pair both present
    // and gone.
    auto has = [](MidiDirection d, const std::string& name) {
        const auto ports = listMidiPorts(d);
        return std::any_of(ports.begin(), ports.end(),
                           [&](const MidiPortInfo& p) { return p.id == MidiPortId::loopbackPair(name); });
    };
    {
        auto pair = MidiLoopback::create("lb-listed");
        EXPECT_TRUE(has(MidiDirection::Input, "lb-listed"));
        EXPECT_TRUE(has(MidiDirection::Output, "lb-listed"));
        // Creating a name that is in use gives the living pair, not a second one or an error.
        EXPECT_EQ(MidiLoopback::create("lb-listed"), pair);
    }
    // The last owner went with the scope above. The lookup by name must not keep a pair alive, or
    // it would still be listed here.
    EXPECT_FALSE(has(MidiDirection::Input, "lb-listed"));
    EXPECT_EQ(MidiLoopback::find("lb-listed"), nullptr);
}

TEST(MidiLoopbackTest, StopWaitsForADeliveryInProgress)
{
    auto pair = MidiLoopback::create("lb-inflight");
    // Atomic flags, because the test thread reads them while the callback may be running on
    // another one.
    struct Slow : MidiInputHandler
    {
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
        void midiShortMessage(uint32_t, uint32_t) override
        {
            entered = true;
            // Keeps the callback busy long enough for stop() to be called in the middle of it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }
        void midiLongData(const uint8_t*, size_t) override {}
    } slow;
    int error = 0;
    auto in = MidiLoopback::openInput("lb-inflight", &slow, &error);
    in->start();
    pair->injectShort(0x000000F8u);
    // Stopping before the callback was entered would prove nothing, since the message might then
    // just be dropped.
    while (!slow.entered)
        std::this_thread::yield();
    // Must block until the callback has returned. If it came back early, finished would still be
    // false, and an owner could destroy a handler that is in use.
    in->stop();
    EXPECT_TRUE(slow.finished.load());
}

TEST(MidiLoopbackTest, InjectedChunksAndErrorsReachTheInputAsGiven)
{
    auto pair = MidiLoopback::create("lb-inject");
    Recorder rec;
    int error = 0;
    auto in = MidiLoopback::openInput("lb-inject", &rec, &error);
    in->start();
    // Neither F0 nor F7 is present: injected chunks are passed on without being checked or
    // completed.
    pair->injectLong({0x01, 0x02});
    pair->injectLongError();
    pair->injectShort(0x00000040u); // no status byte: the driver does not judge
    pair->flush();
    ASSERT_EQ(rec.chunks.size(), 1u);
    EXPECT_EQ(rec.chunks[0], (std::vector<uint8_t>{0x01, 0x02}));
    EXPECT_EQ(rec.errors, 1);
    ASSERT_EQ(rec.shorts.size(), 1u);
}

TEST(MidiLoopbackTest, NonEchoingPairRecordsWhatIsSentAndDeliversOnlyWhatIsInjected)
{
    auto pair = MidiLoopback::create("lb-controller", MidiLoopback::Echo::Off);
    EXPECT_FALSE(pair->echoes());
    Recorder rec;
    int error = 0;
    auto in = MidiLoopback::openInput("lb-controller", &rec, &error);
    auto out = MidiLoopback::openOutput("lb-controller", &error);
    ASSERT_TRUE(in && out);
    in->start();

    // The handler answers a sent note like a controller answering a request.
    std::vector<std::vector<uint8_t>> seen;
    // The handler calls back into the pair while the pair is calling it, so injecting from inside
    // the handler must not deadlock. Only the note is answered, which is why exactly one chunk is
    // expected below.
    pair->setSentHandler([&](const MidiLoopback::Sent& s) {
        seen.push_back(s.bytes);
        if (!s.isLong && s.bytes[0] == 0x90)
            pair->injectLong({0xF0, 0x7E, 0xF7});
    });
    EXPECT_EQ(out->sendShort(0x00403C90u), 0);
    const uint8_t sysEx[] = {0xF0, 0x01, 0x02, 0xF7};
    MidiLongBuffer buffer;
    buffer.data = sysEx;
    buffer.size = sizeof sysEx;
    EXPECT_EQ(out->sendLong(buffer), 0);
    pair->injectShort(0x006407B0u);
    pair->flush();
    // The handler refers to locals that are destroyed before the pair is, so it is taken out while
    // they still exist.
    pair->setSentHandler({});

    // A buffer is given back even when nothing is echoed to the input.
    EXPECT_TRUE(buffer.done.load());
    ASSERT_EQ(rec.shorts.size(), 1u); // neither sent message came back
    EXPECT_EQ(rec.shorts[0].first, 0x006407B0u);
    ASSERT_EQ(rec.chunks.size(), 1u);
    EXPECT_EQ(rec.chunks[0], (std::vector<uint8_t>{0xF0, 0x7E, 0xF7}));

    const std::vector<MidiLoopback::Sent> sent = pair->takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].isLong);
    // The packed value is recorded as wire bytes, lowest first: 0x00403C90 becomes 90 3C 40.
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x40}));
    EXPECT_TRUE(sent[1].isLong);
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>(sysEx, sysEx + 4)));
    EXPECT_EQ(seen.size(), 2u);
}
