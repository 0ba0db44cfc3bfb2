/*
 * Pins down what MIDIInputBuffer accepts, what it overwrites and in which order it gives messages
 * back. The second argument of add picks one of two paths: true queues the message in a ring that
 * keeps each one, while false files it under a slot where a newer message replaces the unread one.
 * Reading empties the ring first and then the slots, oldest arrival first. Each buffer is reset
 * before its first add, and a reset also ends a batch. The final test runs the same rules against
 * a simple model with random input.
 */
#include "controllers/MIDIInputBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <vector>

namespace {

vyrMidiMessage msg(int b0, int b1, int b2, double time = 0.0)
{
    return vyrMidiMessage(b0, b1, b2, time);
}

// Reading consumes the messages, so a second call returns nothing until more are added. The loop
// ends on the first read that returns false, which leaves the buffer empty.
std::vector<vyrMidiMessage> readAll(MIDIInputBuffer& buffer)
{
    std::vector<vyrMidiMessage> out;
    vyrMidiMessage m;
    while (buffer.read(m))
        out.push_back(m);
    return out;
}

class MIDIInputBufferTest : public ::testing::Test
{
protected:
    void SetUp() override { buffer.reset(); }
    MIDIInputBuffer buffer;
};

} // namespace

TEST_F(MIDIInputBufferTest, NewerControlChangeReplacesTheUnreadOneAndTakesItsArrivalPlace)
{
    EXPECT_EQ(buffer.add(msg(0xB0, 7, 10, 1.0), false), MIDIInputBuffer::Added);
    EXPECT_EQ(buffer.add(msg(0xB0, 8, 20, 2.0), false), MIDIInputBuffer::Added);
    // The value 10 is lost and 30 moves behind controller 8 instead of taking over the old first
    // place. The times therefore come out rising, 2.0 and then 3.0.
    EXPECT_EQ(buffer.add(msg(0xB0, 7, 30, 3.0), false), MIDIInputBuffer::Replaced);

    const auto read = readAll(buffer);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], msg(0xB0, 8, 20, 2.0));
    EXPECT_EQ(read[1], msg(0xB0, 7, 30, 3.0));
}

TEST_F(MIDIInputBufferTest, NeighbouringKeysOfOneChannelAreSeparateSlots)
{
    struct Case
    {
        vyrMidiMessage first, second;
    };
    // Each pair sits on the border between two groups of slots, where an index off by one would
    // make two different messages share a slot and one would overwrite the other.
    const Case cases[] = {
        {msg(0xB3, 127, 1), msg(0x93, 0, 1)},   // last controller, first note-on
        {msg(0x93, 127, 1), msg(0x83, 0, 0)},   // last note-on, first note-off
        {msg(0x83, 127, 0), msg(0xE3, 0, 64)},  // last note-off, pitch wheel
        {msg(0xE3, 0, 64), msg(0xB4, 0, 1)},    // pitch wheel, next channel's first controller
    };
    for (const Case& c : cases) {
        // The same pitch wheel message occurs in the last two pairs, so each pair starts from a
        // reset buffer to make Added the expected answer for both.
        buffer.reset();
        EXPECT_NE(MIDIInputBuffer::slotIndex(c.first), MIDIInputBuffer::slotIndex(c.second));
        EXPECT_EQ(buffer.add(c.first, false), MIDIInputBuffer::Added);
        EXPECT_EQ(buffer.add(c.second, false), MIDIInputBuffer::Added);
        EXPECT_EQ(readAll(buffer).size(), 2u);
    }
    // The data bytes of a pitch wheel are its value and not a key, so even 127 and 127 stay on the
    // single slot of the channel. On the last channel that is the last slot of all.
    EXPECT_EQ(MIDIInputBuffer::slotIndex(msg(0xEF, 127, 127)), MIDIInputBuffer::SlotCount - 1);
}

// In MIDI a note-on with velocity 0 means note-off, so it shares the slot of 0x82 for the same
// key. Filed with the note-ons it would overwrite the unread velocity 100, and the reader would
// never see the key go down. The message keeps its own bytes, so 0x92 60 0 is read and not 0x82.
TEST_F(MIDIInputBufferTest, NoteOnWithVelocityZeroReplacesANoteOffNotANoteOn)
{
    EXPECT_EQ(buffer.add(msg(0x92, 60, 100), false), MIDIInputBuffer::Added);
    EXPECT_EQ(buffer.add(msg(0x82, 60, 0), false), MIDIInputBuffer::Added);
    EXPECT_EQ(buffer.add(msg(0x92, 60, 0), false), MIDIInputBuffer::Replaced);
    const auto read = readAll(buffer);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], msg(0x92, 60, 100));
    EXPECT_EQ(read[1], msg(0x92, 60, 0));
}

TEST_F(MIDIInputBufferTest, RingKeepsAtMost4095UnreadMessages)
{
    // One place of the ring always stays free, so it is full at RingSize - 1 messages. The mask
    // keeps the value a legal data byte while i runs past 127.
    for (int i = 0; i < MIDIInputBuffer::RingSize - 1; ++i)
        ASSERT_EQ(buffer.add(msg(0xB0, 16, i & 0x7F, i), true), MIDIInputBuffer::Added) << i;
    EXPECT_EQ(buffer.add(msg(0xB0, 16, 1), true), MIDIInputBuffer::Refused);

    vyrMidiMessage m;
    ASSERT_TRUE(buffer.read(m));
    EXPECT_EQ(m, msg(0xB0, 16, 0, 0.0));
    // One read frees exactly one place: the next add fits and the one after it is refused. Of the
    // first fill 4094 are left, and the added message brings the total back to 4095.
    EXPECT_EQ(buffer.add(msg(0xB0, 16, 2), true), MIDIInputBuffer::Added);
    EXPECT_EQ(buffer.add(msg(0xB0, 16, 3), true), MIDIInputBuffer::Refused);
    // Every one of them is read, in order, across the wrap of the ring.
    const auto rest = readAll(buffer);
    ASSERT_EQ(rest.size(), size_t(MIDIInputBuffer::RingSize - 1));
    EXPECT_EQ(rest.front(), msg(0xB0, 16, 1, 1.0));
    EXPECT_EQ(rest.back(), msg(0xB0, 16, 2));
}

// The two values of controller 16 both survive because they were added as keep-all, where slot
// adds would have left only 127. They also overtake the earlier slot messages, so the order
// between the two paths is not the order of arrival.
TEST_F(MIDIInputBufferTest, KeepAllMessagesAddedLaterAreStillReadFirst)
{
    buffer.add(msg(0xB0, 7, 1), false);
    buffer.add(msg(0x90, 36, 127), false);
    buffer.add(msg(0xB0, 16, 1), true);
    buffer.add(msg(0xB0, 16, 127), true);
    const auto read = readAll(buffer);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0], msg(0xB0, 16, 1));
    EXPECT_EQ(read[1], msg(0xB0, 16, 127));
    EXPECT_EQ(read[2], msg(0xB0, 7, 1));
    EXPECT_EQ(read[3], msg(0x90, 36, 127));
}

TEST_F(MIDIInputBufferTest, MessagesWithoutSlotAreRefused)
{
    // None of these maps to a slot, so slotIndex gives -1 and a slot add is refused. This limit
    // belongs to slots: in the model below a keep-all add of 1 to MaxBytes bytes goes in whatever
    // its status.
    const vyrMidiMessage refused[] = {
        vyrMidiMessage(0xC0, 5, 0.0),          // program change
        msg(0xA0, 60, 40),                     // aftertouch
        vyrMidiMessage(0xD0, 40, 0.0),         // channel pressure
        vyrMidiMessage(0xF8, 0.0),             // clock
        vyrMidiMessage(0xB0, 7, 0.0),          // control change without its value
        msg(0xB0, 0x87, 1),                    // a data byte above 0x7F
        vyrMidiMessage(),                      // nothing
    };
    for (const vyrMidiMessage& m : refused) {
        EXPECT_EQ(MIDIInputBuffer::slotIndex(m), -1) << m.toHex().toStdString();
        EXPECT_EQ(buffer.add(m, false), MIDIInputBuffer::Refused) << m.toHex().toStdString();
    }
    // Length is checked for both paths, so a fourth byte is refused even as keep-all, although the
    // first three bytes would have a slot.
    vyrMidiMessage four = msg(0xB0, 7, 1);
    four.bytes.push_back(0);
    EXPECT_EQ(buffer.add(four, false), MIDIInputBuffer::Refused);
    EXPECT_EQ(buffer.add(four, true), MIDIInputBuffer::Refused);
    EXPECT_TRUE(readAll(buffer).empty());
}

TEST_F(MIDIInputBufferTest, ResetBufferReadsNothingWhateverItsSlotsHold)
{
    buffer.add(msg(0xB0, 7, 1), false);
    buffer.add(msg(0xB0, 16, 1), true);
    buffer.reset();
    EXPECT_TRUE(readAll(buffer).empty());
    // A slot filled before the reset counts as new again.
    EXPECT_EQ(buffer.add(msg(0xB0, 7, 2), false), MIDIInputBuffer::Added);
}

TEST_F(MIDIInputBufferTest, OrderListFullRefusesUntilReset)
{
    // Every add since the reset takes an order entry, replaced or not.
    for (int i = 0; i < MIDIInputBuffer::SlotCount - 1; ++i)
        ASSERT_NE(buffer.add(msg(0xB0, 7, i & 0x7F), false), MIDIInputBuffer::Refused) << i;
    // Controller 8 has no unread message, yet it is refused, because the limit counts adds since
    // the reset and not occupied slots.
    EXPECT_EQ(buffer.add(msg(0xB0, 8, 1), false), MIDIInputBuffer::Refused);
    const auto read = readAll(buffer);
    // Thousands of order entries point at the one slot, but only the newest counts, so a single
    // message is read. The last i was SlotCount - 2, which gives the expected value.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], msg(0xB0, 7, (MIDIInputBuffer::SlotCount - 2) & 0x7F));
}

// A reference model of the buffer, fed random input: messages of any bytes
// (outside input), slot and keep-all adds, then reads as the worker makes
// them (all or some, then the reset of the next swap).
TEST(MIDIInputBufferFuzzTest, RandomInputMatchesTheModel)
{
    std::mt19937 random(48);
    MIDIInputBuffer buffer;
    buffer.reset();

    std::deque<vyrMidiMessage> ring;
    std::vector<std::pair<int32_t, vyrMidiMessage>> order; // unread slot messages, oldest first
    // Counts accepted slot adds since the reset, so it grows on a replacement too. The size of the
    // list above cannot stand in for it, as a replacement leaves that unchanged.
    int32_t orderLength = 0;

    auto randomMessage = [&]() {
        vyrMidiMessage m;
        // Lengths run from 0 to 4, so empty and overlong messages occur as well.
        const int length = int(random() % 5);
        for (int i = 0; i < length; ++i) {
            uint8_t b = uint8_t(random());
            if (i > 0 && random() % 8 != 0)
                b &= 0x7F; // mostly well-formed data bytes
            // Three times out of four the status ends up between 0x80 and 0xBF; 0xC5, for
            // instance, becomes 0x85. Other statuses, pitch wheel among them, come from the
            // remaining quarter.
            if (i == 0 && random() % 4 != 0)
                b = uint8_t(0x80 | (b & 0x3F)); // mostly a status of the low channels
            m.bytes.push_back(b);
        }
        m.time = double(random() % 1000);
        return m;
    };

    for (int round = 0; round < 400; ++round) {
        // Bursts of every size, up to beyond the order list.
        const int adds = int(random() % (round % 10 == 9 ? 9000 : 300));
        for (int i = 0; i < adds; ++i) {
            const vyrMidiMessage m = randomMessage();
            const bool keepAll = random() % 6 == 0;
            int32_t expected;
            // The length decides before the path does, as in the buffer, where neither kind of add
            // takes an empty or overlong message.
            if (m.size() > MIDIInputBuffer::MaxBytes || m.size() < 1) {
                expected = MIDIInputBuffer::Refused;
            } else if (keepAll) {
                expected = ring.size() >= size_t(MIDIInputBuffer::RingSize - 1) ? MIDIInputBuffer::Refused
                                                                                  : MIDIInputBuffer::Added;
                if (expected == MIDIInputBuffer::Added)
                    ring.push_back(m);
            } else {
                const int32_t slot = MIDIInputBuffer::slotIndex(m);
                if (slot < 0 || orderLength >= MIDIInputBuffer::SlotCount - 1) {
                    expected = MIDIInputBuffer::Refused;
                } else {
                    auto it = std::find_if(order.begin(), order.end(), [&](const auto& e) { return e.first == slot; });
                    expected = it == order.end() ? MIDIInputBuffer::Added : MIDIInputBuffer::Replaced;
                    // Erasing the old entry and appending the new one is what moves a replaced
                    // message to the end of the reading order.
                    if (it != order.end())
                        order.erase(it);
                    order.emplace_back(slot, m);
                    ++orderLength;
                }
            }
            ASSERT_EQ(buffer.add(m, keepAll), expected) << "round " << round << ": " << m.toHex().toStdString();
        }
        const bool all = random() % 4 != 0;
        // A full read asks for one message more than the model holds, which also checks that an
        // empty buffer returns false. A partial read may leave messages behind, and the reset
        // below must drop them.
        const size_t reads = all ? ring.size() + order.size() + 1 : size_t(random() % 50);
        for (size_t i = 0; i < reads; ++i) {
            vyrMidiMessage m;
            const bool got = buffer.read(m);
            if (!ring.empty()) {
                ASSERT_TRUE(got) << "round " << round;
                ASSERT_EQ(m, ring.front()) << "round " << round;
                ring.pop_front();
            } else if (!order.empty()) {
                ASSERT_TRUE(got) << "round " << round;
                ASSERT_EQ(m, order.front().second) << "round " << round;
                order.erase(order.begin());
            } else {
                ASSERT_FALSE(got) << "round " << round;
            }
        }
        buffer.reset();
        ring.clear();
        order.clear();
        orderLength = 0;
    }
}
