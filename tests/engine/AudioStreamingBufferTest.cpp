// The streaming buffer: frames read without waiting, blocks loaded by the
// worker (driven by hand here, so nothing sleeps), markers, prefetch, the
// window, growing sources, and the audio thread against a marker writer and
// the worker thread.
#include "tests/support/AudioGuardedTest.h"
#include "MixerRig.h"
#include "StreamingFixtures.h"
#include "tests/support/LogCapture.h"

#include "engine/AudioStreamingBuffer.h"
#include "engine/CompressedAudioSource.h"
#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

using namespace streamingtest;
using vyr::platform::AudioThreadGuard;

namespace {

constexpr int B = AudioStreamingBuffer::BlockFrames;

struct Frame
{
    bool ok = false;
    float left = 0.0f, right = 0.0f;
};

struct BufferRig
{
    explicit BufferRig(int frames, vyr::weak_ref<Device> device = {})
        : buffer(new AudioStreamingBuffer(source, device, AudioStreamingBuffer::Worker::Manual))
    {
        buffer->setLength(frames);
    }

    Frame at(int frame, bool backward = false)
    {
        Frame f;
        f.ok = buffer->readFrame(frame, backward, &f.left, &f.right);
        return f;
    }
    bool holdsTrackFrame(int frame)
    {
        const Frame f = at(frame);
        return f.ok && f.left == leftAt(frame) && f.right == rightAt(frame);
    }
    bool isSilent(int frame)
    {
        const Frame f = at(frame);
        return f.left == 0.0f && f.right == 0.0f;
    }
    // Reads a frame, lets the worker run, reads it again.
    Frame loaded(int frame)
    {
        at(frame);
        buffer->serviceRequests();
        return at(frame);
    }

    vyr::ref_ptr<PatternSource> source{new PatternSource};
    vyr::ref_ptr<AudioStreamingBuffer> buffer;
};

} // namespace

class AudioStreamingBufferTest : public AudioGuardedTest
{
};

TEST_F(AudioStreamingBufferTest, AFreshFrameIsSilenceUntilTheWorkerLoadedItsBlock)
{
    BufferRig rig(3 * B);
    const Frame fresh = rig.at(0);
    EXPECT_TRUE(fresh.ok);
    EXPECT_EQ(fresh.left, 0.0f);
    EXPECT_EQ(fresh.right, 0.0f);
    rig.buffer->serviceRequests();
    EXPECT_TRUE(rig.holdsTrackFrame(0));
    EXPECT_TRUE(rig.holdsTrackFrame(B - 1));
}

TEST_F(AudioStreamingBufferTest, AWavFileReadThroughTheBufferIsBitExact)
{
    TempFolder folder;
    const int frames = 2 * B + 777;
    auto sample = [](int i, int c) {
        return float(std::sin(i * (c == 0 ? 0.0123 : 0.0371)) * 0.7 + ((i * 7919) % 1000) * 1e-5);
    };
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        const juce::String path = folder.path(juce::String(channels) + ".wav");
        ASSERT_TRUE(writeWav(path, frames, channels, 44100.0, 32, sample));
        vyr::ref_ptr<AudioSource> source(new CompressedAudioSource(QString::fromUtf8(path.toRawUTF8())));
        vyr::ref_ptr<AudioStreamingBuffer> buffer(
            new AudioStreamingBuffer(source, {}, AudioStreamingBuffer::Worker::Manual));
        buffer->setLength(frames);
        int mismatches = 0;
        for (int frame = 0; frame < frames; ++frame) {
            float l = 0.0f, r = 0.0f;
            if (frame % B == 0) {
                buffer->readFrame(frame, false, &l, &r);
                buffer->serviceRequests();
            }
            ASSERT_TRUE(buffer->readFrame(frame, false, &l, &r));
            if (l != sample(frame, 0) || r != sample(frame, channels == 2 ? 1 : 0))
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(AudioStreamingBufferTest, TheLastFrameMapsABlockAndTheNextIsSilenceWithoutOne)
{
    BufferRig rig(100000);   // three table entries: the last covers frames 88200..
    EXPECT_EQ(rig.buffer->tableLength(), 3);
    const Frame last = rig.loaded(100000);
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.left, leftAt(100000));   // what the source delivers there

    const int64_t requests = rig.buffer->requestCount();
    const Frame beyond = rig.at(100001);
    EXPECT_TRUE(beyond.ok);
    EXPECT_EQ(beyond.left, 0.0f);
    EXPECT_EQ(rig.buffer->requestCount(), requests);
    EXPECT_TRUE(rig.isSilent(-1));
}

TEST_F(AudioStreamingBufferTest, ATrackCutShorterIsSilentBeyondItsEndInABlockAlreadyRead)
{
    BufferRig rig(100000);
    ASSERT_EQ(rig.loaded(50000).left, leftAt(50000));
    ASSERT_TRUE(rig.holdsTrackFrame(70000));   // the same block, loaded whole
    rig.buffer->setLength(60000);
    EXPECT_TRUE(rig.holdsTrackFrame(60000));
    EXPECT_TRUE(rig.isSilent(60001));
    EXPECT_TRUE(rig.isSilent(70000));
    double left = 1.0, right = 1.0;
    rig.buffer->readInterpolated(70000.0, false, true, &left, &right);
    EXPECT_EQ(left, 0.0);
    EXPECT_EQ(right, 0.0);
}

TEST_F(AudioStreamingBufferTest, WithEverySlotHeldAnUnmappedReadGivesFalseAndSilence)
{
    BufferRig rig(40 * B);
    std::vector<AudioStreamingBuffer::BlockRef> held;
    for (int b = 0; b < AudioStreamingBuffer::SlotCount; ++b) {
        held.push_back(rig.buffer->findBlock(b * B));
        ASSERT_TRUE(held.back()) << b;
    }
    EXPECT_FALSE(rig.buffer->findBlock(35 * B));
    const Frame f = rig.at(35 * B);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.left, 0.0f);
    EXPECT_EQ(f.right, 0.0f);

    held.pop_back();
    EXPECT_TRUE(rig.at(35 * B).ok);
}

TEST_F(AudioStreamingBufferTest, ACueMarkerKeepsTheBlocksAroundItResident)
{
    for (bool marker : {true, false}) {
        SCOPED_TRACE(marker ? "marker" : "no marker");
        BufferRig rig(50 * B);
        for (int frame : {44100, 100000, 176399})
            ASSERT_TRUE(rig.loaded(frame).ok);
        if (marker) {
            rig.buffer->setMarker(3, 100000);   // blocks 1, 2 and 3
            rig.buffer->serviceRequests();
        }
        // Playing elsewhere wants far more blocks than there are slots.
        for (int b = 6; b < 48; ++b)
            rig.loaded(b * B + 10);

        bool allResident = true;
        for (int frame : {44100, 100000, 176399})
            allResident = allResident && rig.holdsTrackFrame(frame);
        EXPECT_EQ(allResident, marker);
    }
}

TEST_F(AudioStreamingBufferTest, AKeptPlaceIsLoadedAndStaysResidentUntilLetGo)
{
    BufferRig rig(50 * B);
    // Outside the track, and where no slot holds the block, nothing is on its way.
    EXPECT_FALSE(rig.buffer->isPending(-1));
    EXPECT_FALSE(rig.buffer->isPending(50 * B + 1));
    EXPECT_FALSE(rig.buffer->isPending(10 * B + 5));
    {
        AudioThreadGuard::Scope audio;
        rig.buffer->keepAhead(10 * B + 5);   // blocks 10 and 11
    }
    EXPECT_TRUE(rig.buffer->isPending(10 * B + 5));
    EXPECT_TRUE(rig.buffer->isPending(11 * B + 5));
    rig.buffer->serviceRequests();
    EXPECT_FALSE(rig.buffer->isPending(10 * B + 5));
    EXPECT_FALSE(rig.buffer->isPending(11 * B + 5));
    // Moving on within the kept block asks for nothing more.
    const int64_t requests = rig.buffer->requestCount();
    {
        AudioThreadGuard::Scope audio;
        rig.buffer->keepAhead(10 * B + 4000);
    }
    EXPECT_EQ(rig.buffer->requestCount(), requests);
    // Playing elsewhere wants far more blocks than there are slots.
    for (int b = 14; b < 48; ++b)
        rig.loaded(b * B + 10);
    EXPECT_TRUE(rig.holdsTrackFrame(10 * B + 5));
    EXPECT_TRUE(rig.holdsTrackFrame(11 * B + 5));
    // Let go, the slots are taken back like any others.
    {
        AudioThreadGuard::Scope audio;
        rig.buffer->keepAhead(-1);
    }
    for (int b = 14; b < 48; ++b)
        rig.loaded(b * B + 10);
    EXPECT_TRUE(rig.isSilent(10 * B + 5));
    EXPECT_TRUE(rig.isSilent(11 * B + 5));
}

TEST_F(AudioStreamingBufferTest, ANewBlockRequestsItsNeighboursOnceAndEachBlockIsReadOnce)
{
    BufferRig rig(10 * B);
    rig.at(0);
    rig.buffer->serviceRequests();
    for (int block = 0; block < 4; ++block) {
        rig.at(block * B);
        rig.buffer->serviceRequests();
        const int64_t requests = rig.buffer->requestCount();
        for (int frame = block * B; frame < (block + 1) * B; ++frame)
            ASSERT_TRUE(rig.holdsTrackFrame(frame)) << frame;
        EXPECT_EQ(rig.buffer->requestCount(), requests) << "block " << block;
        // The successor was fetched while this block played.
        EXPECT_TRUE(rig.holdsTrackFrame((block + 1) * B)) << block;
    }
    // Blocks 0..4 were each decoded once, however often they were requested.
    EXPECT_EQ(rig.source->reads.load(), 5);
}

TEST_F(AudioStreamingBufferTest, WindowsAreServedWhenLoadedAndRefusedAbove88200Frames)
{
    BufferRig rig(10 * B);
    struct Case
    {
        int frame, count;
        bool served;
    };
    // Each outside the window before it; the first while no window was ever read.
    const Case cases[] = {
        {0, 10, true}, {100000, 88200, true}, {300000, 88201, false}, {50000, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << "+" << c.count);
        EXPECT_EQ(rig.buffer->readWindow(0, c.frame, c.count), nullptr);
        rig.buffer->serviceRequests();
        const float* left = rig.buffer->readWindow(0, c.frame, c.count);
        const float* right = rig.buffer->readWindow(1, c.frame, c.count);
        ASSERT_EQ(left != nullptr, c.served);
        if (!c.served)
            continue;
        EXPECT_EQ(left[0], leftAt(c.frame));
        EXPECT_EQ(left[c.count - 1], leftAt(c.frame + c.count - 1));
        EXPECT_EQ(right[c.count - 1], rightAt(c.frame + c.count - 1));
    }
}

TEST_F(AudioStreamingBufferTest, InterpolatedReadsMatchTheFramesAroundThem)
{
    BufferRig rig(3 * B);
    rig.loaded(10);
    struct Case
    {
        double frame;
        bool cubic;
        double left;
    };
    // The frames form a straight line, which both curves follow exactly.
    const Case cases[] = {
        {10.0, false, leftAt(10)}, {10.0, true, leftAt(10)},   {10.25, false, 11.25},
        {10.25, true, 11.25},      {-0.5, false, 0.0},         {-0.5, true, 0.0},
    };
    for (const Case& c : cases) {
        double l = -99.0, r = -99.0;
        rig.buffer->readInterpolated(c.frame, false, c.cubic, &l, &r);
        EXPECT_DOUBLE_EQ(l, c.left) << c.frame << (c.cubic ? " cubic" : " linear");
        EXPECT_DOUBLE_EQ(r, -c.left) << c.frame;
    }
}

namespace {

// Frame f reads f squared: a curve the four-frame interpolation follows
// exactly and the straight line does not.
class SquareSource : public AudioSource, public vyr::refcounted
{
public:
    int read(int start, int count, float* left, float* right) override
    {
        for (int i = 0; i < count; ++i)
            left[i] = right[i] = float(start + i) * float(start + i);
        return count;
    }
};

} // namespace

TEST_F(AudioStreamingBufferTest, TheFourFrameCurveFollowsCurvesTheLineCuts)
{
    vyr::ref_ptr<AudioStreamingBuffer> buffer(
        new AudioStreamingBuffer(new SquareSource, {}, AudioStreamingBuffer::Worker::Manual));
    buffer->setLength(B);
    float l0 = 0.0f, r0 = 0.0f;
    buffer->readFrame(0, false, &l0, &r0);
    buffer->serviceRequests();
    double cubic = 0.0, linear = 0.0, right = 0.0;
    buffer->readInterpolated(10.5, false, true, &cubic, &right);
    buffer->readInterpolated(10.5, false, false, &linear, &right);
    EXPECT_DOUBLE_EQ(cubic, 10.5 * 10.5);
    EXPECT_DOUBLE_EQ(linear, (100.0 + 121.0) / 2.0);
}

TEST_F(AudioStreamingBufferTest, AFailingSourcePlaysSilenceAndTheWorkerCarriesOn)
{
    BufferRig rig(10 * B);
    rig.source->failFrom = 2 * B;
    LogCapture log;
    const Frame failed = rig.loaded(2 * B + 5);
    EXPECT_EQ(log.count("failed: source unreadable"), 2);   // blocks 2 and 3
    EXPECT_TRUE(failed.ok);
    EXPECT_EQ(failed.left, 0.0f);
    // Not retried on every frame that follows.
    const int reads = rig.source->reads.load();
    for (int frame = 2 * B; frame < 2 * B + 1000; ++frame)
        rig.at(frame);
    rig.buffer->serviceRequests();
    EXPECT_EQ(rig.source->reads.load(), reads);
    EXPECT_TRUE(rig.loaded(5).left == leftAt(5));
}

TEST_F(AudioStreamingBufferTest, AReusedSlotNeverPlaysTheBlockItHeldBefore)
{
    BufferRig rig(40 * B);
    ASSERT_TRUE(rig.loaded(0).left == leftAt(0));
    // Move on far enough that block 0's slot is free again.
    rig.loaded(10 * B);
    rig.loaded(20 * B);
    // The source now ends in the middle of block 30.
    rig.source->limit = 30 * B + 100;
    rig.loaded(30 * B);
    EXPECT_TRUE(rig.holdsTrackFrame(30 * B + 99));
    for (int frame : {30 * B + 100, 30 * B + 5000, 31 * B - 1})
        EXPECT_TRUE(rig.isSilent(frame)) << frame;
}

TEST_F(AudioStreamingBufferTest, AGrowingSourceIsReadAgainForTheFramesThatArrived)
{
    BufferRig rig(50000);
    rig.source->limit = 50000;
    rig.loaded(B + 10);
    EXPECT_TRUE(rig.holdsTrackFrame(49999));
    EXPECT_TRUE(rig.isSilent(50000));

    rig.source->limit = 100000;
    rig.buffer->setLength(100000);
    rig.at(60000);                      // asks for the rest of the block
    rig.buffer->serviceRequests();
    EXPECT_TRUE(rig.holdsTrackFrame(60000));
    EXPECT_TRUE(rig.holdsTrackFrame(88199));
    EXPECT_TRUE(rig.holdsTrackFrame(B + 10));   // what was there stays
}

TEST_F(AudioStreamingBufferTest, ReplacedBlockTablesWaitForTheAudioThreadInTheReleaseQueue)
{
    mixertest::MixerRig mixer;
    BufferRig rig(B, mixer.device.get());
    ASSERT_TRUE(rig.loaded(100).left == leftAt(100));
    ReleaseQueue& queue = mixer.device->releaseQueue();
    const size_t before = queue.pendingCount();

    rig.buffer->setLength(5 * B);
    EXPECT_EQ(rig.buffer->tableLength(), 6);
    EXPECT_EQ(queue.pendingCount(), before + 1);
    rig.buffer->setLength(5 * B + 10);   // same table size: nothing replaced
    EXPECT_EQ(queue.pendingCount(), before + 1);
    // The blocks mapped so far stay mapped in the new table.
    EXPECT_TRUE(rig.holdsTrackFrame(100));

    queue.releaseDue();
    EXPECT_EQ(queue.pendingCount(), before + 1);   // the audio thread has not moved on
    queue.bufferBegins();
    queue.releaseDue();
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(AudioStreamingBufferTest, AudioReaderMarkerWriterAndWorkerStress)
{
    mixertest::MixerRig mixer;
    vyr::ref_ptr<PatternSource> source(new PatternSource);
    vyr::ref_ptr<AudioStreamingBuffer> buffer(new AudioStreamingBuffer(source, mixer.device.get()));
    buffer->setLength(8 * B);
    ReleaseQueue& queue = mixer.device->releaseQueue();
    std::atomic<bool> readerDone{false}, writerDone{false};
    std::atomic<int> wrongSamples{0};

    AudioThreadGuard::reset();
    std::thread audio([&] {
        AudioThreadGuard::Scope marked;
        uint32_t random = 12345;
        auto next = [&random] {
            random ^= random << 13;
            random ^= random >> 17;
            random ^= random << 5;
            return random;
        };
        int position = 0, wrong = 0;
        // At least 1500 buffers, and on for as long as the writer works.
        for (int pass = 0; pass < 1500 || (!writerDone && pass < 1000000); ++pass) {
            queue.bufferBegins();
            if (next() % 16 == 0)
                position = int(next() % uint32_t(buffer->availableFrames() + 1));
            const bool backward = next() % 4 == 0;
            for (int i = 0; i < 256; ++i) {
                const int frame = backward ? position - i : position + i;
                float l = 0.0f, r = 0.0f;
                buffer->readFrame(frame, backward, &l, &r);
                // Silence while a block loads; never another frame's audio.
                if (!(l == 0.0f && r == 0.0f) && !(l == leftAt(frame) && r == rightAt(frame)))
                    ++wrong;
            }
            double dl = 0.0, dr = 0.0;
            buffer->readInterpolated(position + 0.5, backward, pass % 2 == 0, &dl, &dr);
            if (const float* w = buffer->readWindow(0, position, 512))
                if (w[0] != leftAt(position))
                    ++wrong;
            // A place kept ahead moves on, jumps or is let go; once it is no
            // longer on its way it holds its own audio.
            if (next() % 8 == 0) {
                const int kept = next() % 3 == 0 ? -1 : int(next() % uint32_t(buffer->availableFrames() + 1));
                buffer->keepAhead(kept);
                float l = 0.0f, r = 0.0f;
                if (kept >= 0 && !buffer->isPending(kept) && buffer->readFrame(kept, false, &l, &r)
                    && !(l == 0.0f && r == 0.0f) && !(l == leftAt(kept) && r == rightAt(kept)))
                    ++wrong;
            }
            position = std::max(0, backward ? position - 256 : position + 256);
        }
        wrongSamples = wrong;
        readerDone = true;
    });
    std::thread writer([&] {
        uint32_t random = 777;
        for (int i = 0; i < 600 || (!readerDone && i < 1000000); ++i) {
            random = random * 1664525u + 1013904223u;
            const int frame = int(random % uint32_t(buffer->availableFrames() + 2 * B)) - B;
            buffer->setMarker(i % AudioStreamingBuffer::MarkerCount, frame);
            if (i % 12 == 0)
                buffer->setLength(std::min(60 * B, buffer->availableFrames() + B / 3));
        }
        writerDone = true;
    });
    // The engine idle: frees what the audio thread has moved past. Its pace
    // decides nothing the test checks.
    while (!readerDone || !writerDone) {
        queue.releaseDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.join();
    writer.join();

    EXPECT_EQ(wrongSamples.load(), 0);
    if (AudioThreadGuard::available()) {
        EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
        EXPECT_EQ(AudioThreadGuard::counts().blockingWaits, 0u);
    }
    buffer = nullptr;
    queue.bufferBegins();
    queue.releaseDue();
}
