/*
 * Checks how vyrHostCallback hands device periods to its client. A RecordingClient registers
 * itself with the host on construction and notes the calls it gets, while Period supplies device
 * buffers with known contents. The tests cover the split of long periods into blocks of at most
 * 1024 frames, the clearing of outputs before the client sees them, and the split arrays, which
 * hold six channels until audioDeviceAboutToStart announces more.
 */
#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using audiotest::RecordingClient;

namespace {

// Device buffers of one period, filled with a non-zero pattern so that a
// missing clear shows.
struct Period
{
    // At least one sample per channel is allocated, so that a period of 0 frames still has real
    // buffer addresses to pass and compare.
    Period(int inputs, int outputs, int frames)
    {
        for (int c = 0; c < inputs; ++c)
            in.emplace_back(size_t(std::max(frames, 1)), 0.25f);
        for (int c = 0; c < outputs; ++c)
            out.emplace_back(size_t(std::max(frames, 1)), 0.75f);
        for (auto& v : in)
            inPtrs.push_back(v.data());
        for (auto& v : out)
            outPtrs.push_back(v.data());
    }
    std::vector<std::vector<float>> in, out;
    // These point into in and out, so a copied Period would still refer to the buffers of the one
    // it was copied from.
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
};

} // namespace

TEST(HostCallbackTest, ClientRegistersWithTheHostOnConstruction)
{
    vyrHostCallback host;
    EXPECT_EQ(host.client(), nullptr);
    RecordingClient client(&host);
    EXPECT_EQ(host.client(), &client);
    EXPECT_EQ(client.host(), &host);
    EXPECT_EQ(host.maxBlockSize(), 1024);
}

TEST(HostCallbackTest, LongPeriodsReachTheClientInBlocksOfAtMost1024)
{
    const struct { int frames; std::vector<int> blocks; } cases[] = {
        {0, {0}},
        {1, {1}},
        {1024, {1024}},
        {1025, {1024, 1}},
        {2048, {1024, 1024}},
        {2500, {1024, 1024, 452}},
    };
    for (const auto& c : cases) {
        vyrHostCallback host;
        RecordingClient client(&host);
        Period p(2, 2, c.frames);
        // The client dirties every block it gets; the next period must still
        // arrive clear.
        client.onAudio = [](int, const float* const*, int outs, float* const* o, int frames) {
            for (int ch = 0; ch < outs; ++ch)
                for (int i = 0; i < frames; ++i)
                    o[ch][i] = 1.0f;
        };
        for (int period = 0; period < 2; ++period)
            host.audioDeviceIOCallback(nullptr, 2, p.inPtrs.data(), 2, p.outPtrs.data(), c.frames);
        ASSERT_EQ(client.count(), int(2 * c.blocks.size())) << c.frames;
        // b runs over the calls of both periods, k is the block within one period. For 2500
        // frames, b = 5 gives k = 2: 452 frames that start at sample 2048 of the caller's buffer.
        for (size_t b = 0; b < 2 * c.blocks.size(); ++b) {
            const audiotest::Call& call = client.call(int(b));
            const size_t k = b % c.blocks.size();
            EXPECT_EQ(call.frames, c.blocks[k]) << c.frames << " block " << b;
            EXPECT_EQ(call.numInputs, 2);
            EXPECT_EQ(call.numOutputs, 2);
            EXPECT_EQ(call.out0, p.outPtrs[0] + 1024 * k) << c.frames << " block " << b;
            EXPECT_EQ(call.in0, p.inPtrs[0] + 1024 * k) << c.frames << " block " << b;
            EXPECT_TRUE(call.outputsWereClear) << c.frames << " block " << b;
        }
    }
}

TEST(HostCallbackTest, ShortPeriodPassesTheCallersArrays)
{
    vyrHostCallback host;
    RecordingClient client(&host);
    const float* const* seen = nullptr;
    // A period of 512 frames needs no split, so the client must see the caller's own pointer array
    // and not a copy of it.
    client.onAudio = [&](int, const float* const* in, int, float* const*, int) { seen = in; };
    Period p(1, 1, 512);
    host.audioDeviceIOCallback(nullptr, 1, p.inPtrs.data(), 1, p.outPtrs.data(), 512);
    EXPECT_EQ(seen, p.inPtrs.data());
    EXPECT_EQ(p.inPtrs[0], p.in[0].data()); // the caller's arrays are never moved
}

TEST(HostCallbackTest, WithoutInputsEveryBlockGetsNoneAndNoArray)
{
    vyrHostCallback host;
    RecordingClient client(&host);
    Period p(0, 2, 3000);
    // 3000 frames make blocks of 1024, 1024 and 952. The null input array has to stay null in the
    // later blocks as well, where input pointers would otherwise move on by 1024.
    host.audioDeviceIOCallback(nullptr, 0, nullptr, 2, p.outPtrs.data(), 3000);
    ASSERT_EQ(client.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client.call(i).numInputs, 0);
        EXPECT_TRUE(client.call(i).inputsNull);
    }
}

TEST(HostCallbackTest, LongPeriodWithoutOutputArraysReachesTheClientWithNone)
{
    vyrHostCallback host;
    RecordingClient client(&host);
    Period p(2, 0, 3000);
    // The call claims two outputs but passes no array for them. The client must be told 0, or it
    // would write through a null array.
    host.audioDeviceIOCallback(nullptr, 2, p.inPtrs.data(), 2, nullptr, 3000);
    ASSERT_EQ(client.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client.call(i).numOutputs, 0);
        EXPECT_EQ(client.call(i).numInputs, 2);
    }
}

TEST(HostCallbackTest, WithoutAClientOutputsAreStillCleared)
{
    vyrHostCallback host;
    Period p(0, 2, 700);
    // The buffers start at 0.75, so zeros show that the host clears them itself, even with no
    // client to fill them.
    host.audioDeviceIOCallback(nullptr, 0, nullptr, 2, p.outPtrs.data(), 700);
    for (const auto& ch : p.out)
        for (float s : ch)
            EXPECT_EQ(s, 0.0f);
}

TEST(HostCallbackTest, AnnouncedChannelsGrowTheSplitArraysOnce)
{
    vyrHostCallback host;
    RecordingClient client(&host);
    // There is room for six channels from the start, so announcing 2 inputs and 8 outputs raises
    // the output side only.
    EXPECT_EQ(host.splitCapacityOut(), 6);
    host.audioDeviceAboutToStart(2, 8);
    EXPECT_EQ(host.splitCapacityOut(), 8);
    EXPECT_EQ(host.splitCapacityIn(), 6);
    host.audioDeviceAboutToStart(2, 4);
    EXPECT_EQ(host.splitCapacityOut(), 8); // only grows

    // 2048 frames force a split, the case that needs the split arrays. The second block must still
    // carry all eight channels.
    Period p(0, 8, 2048);
    host.audioDeviceIOCallback(nullptr, 0, nullptr, 8, p.outPtrs.data(), 2048);
    ASSERT_EQ(client.count(), 2);
    EXPECT_EQ(client.call(1).numOutputs, 8);
    EXPECT_EQ(host.channelOverflows(), 0u);
}

TEST(HostCallbackTest, UnannouncedChannelsAreCountedAndLeftSilent)
{
    vyrHostCallback host;
    RecordingClient client(&host);
    client.onAudio = [](int, const float* const*, int outs, float* const* o, int frames) {
        for (int ch = 0; ch < outs; ++ch)
            for (int i = 0; i < frames; ++i)
                o[ch][i] = 1.0f;
    };
    Period p(0, 8, 2048);
    host.audioDeviceIOCallback(nullptr, 0, nullptr, 8, p.outPtrs.data(), 2048);
    ASSERT_EQ(client.count(), 2);
    EXPECT_EQ(client.call(0).numOutputs, 6);
    // One overflow is counted for the whole period, although it has two blocks and two channels
    // too many.
    EXPECT_EQ(host.channelOverflows(), 1u);
    // Channel 5 is the last one passed on and is filled to its end. Channel 7 is withheld from the
    // client, yet reads 0 instead of 0.75, so it was cleared all the same.
    EXPECT_EQ(p.out[5][2047], 1.0f);
    EXPECT_EQ(p.out[7][0], 0.0f);
    EXPECT_EQ(p.out[7][2047], 0.0f);
}

TEST(HostCallbackTest, MidiMessagesPassThroughUnchanged)
{
    vyrHostCallback host;
    int dummy = 0;
    // Only the addresses matter here: both pointers are made from dummy and then compared, not
    // read through by the test.
    const auto* messages = reinterpret_cast<const vyrMidiMessage*>(&dummy);
    host.deviceMessage(nullptr, 1, messages); // no client: dropped
    RecordingClient client(&host);
    auto* device = reinterpret_cast<vyrDevice*>(&dummy);
    host.deviceMessage(device, 1, messages);
    EXPECT_EQ(client.lastMessageDevice, device);
    EXPECT_EQ(client.lastMessageCount, 1);
    EXPECT_EQ(client.lastMessages, messages);
}
