// The mixer on an audio thread of its own: no allocation and no lock in a
// thousand buffers through every stage, buffers that grow while it mixes,
// and facades and idle passes racing the buffers.

#include "tests/support/AudioGuardedTest.h"
#include "MixerRig.h"

#include "engine/MixBuses.h"
#include "engine/ReleaseQueue.h"
#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace mixertest;
using vyr::platform::AudioThreadGuard;

namespace {

// Preallocated device buffers for blocks up to MaxFrames: four deck inputs
// carrying sines (loud enough to drive the limiters), master, cue and the
// external pairs.
struct AudioBuffers
{
    static constexpr int32_t MaxFrames = 4096;

    AudioBuffers()
    {
        for (int d = 0; d < 4; ++d) {
            // Each vector holds the left channel in its first MaxFrames samples and the right
            // channel in the rest.
            inputs[d].assign(2 * MaxFrames, 0.0f);
            externals[d].assign(2 * MaxFrames, 0.0f);
            for (int32_t i = 0; i < MaxFrames; ++i) {
                // The peak of 1.5 is above full scale. Each deck gets its own frequency, and the
                // right channel is the left one inverted.
                const float v = float(1.5 * std::sin(0.01 * (d + 1) * i));
                inputs[d][i] = v;
                inputs[d][MaxFrames + i] = -v;
            }
            // These pairs point into the vectors above, so the vectors must keep their size, and a
            // copy of this struct would still point at the buffers of the first one.
            lineIn[d] = ChannelPair{inputs[d].data(), inputs[d].data() + MaxFrames};
            external[d] = ChannelPair{externals[d].data(), externals[d].data() + MaxFrames};
        }
        outputs.assign(4 * MaxFrames, 0.0f);
        master = ChannelPair{outputs.data(), outputs.data() + MaxFrames};
        cue = ChannelPair{outputs.data() + 2 * MaxFrames, outputs.data() + 3 * MaxFrames};
    }

    void clearOutputs()
    {
        std::fill(outputs.begin(), outputs.end(), 0.0f);
        for (auto& e : externals)
            std::fill(e.begin(), e.end(), 0.0f);
    }

    void process(Device& device, int32_t frames)
    {
        // Deck, tempo and phase start afresh on each call and are dropped after it, so nothing is
        // carried from one buffer to the next through them.
        int32_t masterDeck = -1;
        double tempo = 120.0, phase = 0.0, nextTempo = -1.0, nextDistance = -1.0;
        bool jog = false;
        vyr::platform::AudioThreadGuard::Scope audio;
        device.process(master, external, cue, lineIn, control, frames, masterDeck, tempo, phase, nextTempo,
                       nextDistance, jog);
    }

    bool outputsFinite() const
    {
        // Covers the whole master and cue storage, not just the last block's frames; the external
        // pairs are not looked at.
        for (float v : outputs)
            if (!std::isfinite(v))
                return false;
        return true;
    }

    std::array<std::vector<float>, 4> inputs, externals;
    std::vector<float> outputs;
    ChannelPairs lineIn, external, control;
    ChannelPair master, cue;
};

// Changes settings the way controls do, differently for each step.
void moveControls(MixerRig& rig, int step)
{
    MasterSectionWrapper& master = rig.master();
    // The factors share no divisor with their moduli, so every value comes up before any repeats:
    // ten master volumes from 0.25 to 0.925, and crossfader positions from 0 to 1 in twentieths.
    master.setMasterVolume(0.25 + 0.75 * ((step * 7) % 10) / 10.0);
    master.setHeadphoneVolume(1.0 - ((step * 3) % 10) / 20.0);
    master.setCueMix(((step * 13) % 11) / 10.0);
    master.setCrossfaderPosition(((step * 17) % 21) / 20.0);
    // The switches run on different periods (200, 150, 300 and 60 steps), so their combinations
    // keep changing over a long run.
    master.setSplitCue(step % 200 >= 100);
    master.setCrossfaderPfl(step % 150 >= 120);
    master.setInternalMixer(step % 300 < 280);
    master.setDeckCrossfaderRight(2, step % 60 < 30);
    // Steps 0, 97, 194, 291 and 388 ask for -1, 1, 3, 0 and 2: no master and every deck within 400
    // steps.
    if (step % 97 == 0)
        master.setMasterDeck(step % 5 - 1);
    // The deck moves on by one each time: step 0 switches deck 0 on, 41 deck 1 off, 82 deck 2 on
    // and 123 deck 3 off.
    if (step % 41 == 0)
        master.setDeckSync(step % 4, step % 82 == 0);
    rig.channel(step % 4).setPfl(step % 3 != 0);
    rig.wrapper->setNormalQuality(step % 250 < 200);
}

} // namespace

class MixerAudioThreadTest : public AudioGuardedTest
{
};
class ReleaseQueueTest : public AudioGuardedTest
{
};

TEST_F(MixerAudioThreadTest, AudioThreadMixesAThousandBuffersWithoutAllocatingOrLocking)
{
    if (!AudioThreadGuard::available())
        GTEST_SKIP() << "the allocator and the locks are not interposed in this build";
    MixerRig rig;
    AudioBuffers io;
    // A single frame is followed by the largest block and then by an odd size, so state carried
    // between buffers has to cope with abrupt changes of length.
    const int32_t sizes[] = {512, 64, 1, 4096, 333};
    // The counts are shared by the whole process, so they start from zero just before the thread
    // whose work they are to show.
    AudioThreadGuard::reset();
    std::thread audio([&] {
        // The controls are moved on this thread too, so the notifications they cause are queued
        // instead of being delivered from here.
        rig.listener->markAudioThread();
        for (int step = 0; step < 1000; ++step) {
            moveControls(rig, step);
            io.clearOutputs();
            const int32_t frames = sizes[step % 5];
            // Counting starts here and ends with the pass. Moving the controls and clearing the
            // outputs come before it and are left out.
            AudioThreadGuard::Scope marked;
            // A change of rate in the middle of the run falls under the guard as well, so
            // preparing for a block of 4096 must neither allocate nor wait.
            if (step == 500)
                rig.wrapper->prepare(48000.0, 4096);
            double tempo = 120.0, phase = 0.25;
            rig.wrapper->updateMasterClock(tempo, phase);
            onAudioThread([&] { io.process(*rig.device, frames); });
        }
    });
    audio.join();
    const AudioThreadGuard::Counts counts = AudioThreadGuard::counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingWaits, 0u);
    EXPECT_TRUE(io.outputsFinite());
    // The limiters did their part on the way.
    rig.device->idle();
    EXPECT_FALSE(rig.events.masterLimiter.empty());
}

TEST_F(MixerAudioThreadTest, ControlsAndIdlePassesRaceTheAudioThreadConcurrent)
{
    MixerRig rig;
    AudioBuffers io;
    // The audio thread sets the length of the test: it clears the flag after its last buffer, and
    // both other loops run until they see that.
    std::atomic<bool> mixing{true};
    std::thread audio([&] {
        rig.listener->markAudioThread();
        for (int step = 0; step < 1500; ++step) {
            io.clearOutputs();
            double tempo = 120.0, phase = 0.0;
            rig.wrapper->updateMasterClock(tempo, phase);
            onAudioThread([&] { io.process(*rig.device, 256); });
        }
        mixing = false;
    });
    std::thread controls([&] {
        for (int step = 0; mixing; ++step)
            moveControls(rig, step);
    });
    while (mixing) {
        rig.wrapper->idle();
        rig.listener->deliverDeferred();
        std::this_thread::yield();
    }
    audio.join();
    controls.join();
    // Both threads have ended, so this delivers whatever was queued after the loop's last pass.
    rig.listener->deliverDeferred();
    EXPECT_TRUE(io.outputsFinite());
}

TEST_F(MixerAudioThreadTest, BuffersGrowWhileTheAudioThreadMixesConcurrent)
{
    MixerRig rig;
    AudioBuffers io;
    std::atomic<bool> mixing{true};
    std::thread audio([&] {
        for (int step = 0; step < 800; ++step) {
            io.clearOutputs();
            // Never more than the buffers hold, as the engine root splits.
            onAudioThread([&] { io.process(*rig.device, std::min(rig.device->blockCapacity(), AudioBuffers::MaxFrames)); });
        }
        mixing = false;
    });
    // Asks for 512 frames more on each pass up to 16384. After that the loop just keeps the idle
    // passes going, which release the replaced buffers once a later audio buffer has begun.
    for (int32_t frames = Device::InitialBlockSize; mixing; ) {
        frames += 512;
        if (frames <= 16384)
            rig.device->reserveBlockSize(frames);
        rig.device->idle();
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_TRUE(io.outputsFinite());
    EXPECT_GT(rig.device->blockCapacity(), Device::InitialBlockSize);
}

namespace {

struct Probe : vyr::refcounted
{
    explicit Probe(ReleaseQueue* queue = nullptr) : queue(queue) {}
    // A retired object may retire another on its way out.
    ~Probe() override
    {
        if (queue)
            queue->retire(vyr::ref_ptr<vyr::refcounted>(new Probe));
    }
    // Not owned: the queue has to outlive the probe, whose destructor uses it. The probe made
    // there has no queue, so the chain ends after one link.
    ReleaseQueue* queue;
};

} // namespace

TEST_F(ReleaseQueueTest, RetiredObjectsLiveUntilTheAudioThreadBeginsALaterBuffer)
{
    ReleaseQueue queue;
    queue.bufferBegins();   // the audio thread is inside buffer 1
    vyr::ref_ptr<Probe> first(new Probe);
    // Shows whether the object still exists without keeping it alive.
    vyr::weak_ref<Probe> watch(first);
    queue.retire(std::move(first));
    // A null reference is not queued, so the count stays at one.
    queue.retire(nullptr);
    EXPECT_EQ(queue.pendingCount(), 1u);

    EXPECT_EQ(queue.releaseDue(), 0u) << "buffer 1 may still hold it";
    EXPECT_TRUE(watch.lock());
    queue.bufferBegins();
    EXPECT_EQ(queue.releaseDue(), 1u);
    EXPECT_FALSE(watch.lock());

    // What a released object retires waits its own turn; the queue's end
    // releases everything.
    {
        ReleaseQueue last;
        vyr::ref_ptr<Probe> chained(new Probe(&last));
        last.retire(std::move(chained));
        last.bufferBegins();
        // One object is released, not two: the probe retired during this call is stamped with the
        // buffer already begun and has to wait for the next.
        EXPECT_EQ(last.releaseDue(), 1u);
        EXPECT_EQ(last.pendingCount(), 1u);
    }
}

TEST_F(ReleaseQueueTest, GrownBuffersRetireTheOldOnesUntilTheNextBuffer)
{
    MixerRig rig;
    AudioBuffers io;
    EXPECT_EQ(rig.device->blockCapacity(), Device::InitialBlockSize);
    // The initial capacity already covers 1024 frames, so nothing is replaced and nothing is
    // retired.
    rig.device->reserveBlockSize(1024);
    EXPECT_EQ(rig.device->releaseQueue().pendingCount(), 0u) << "never shrinks";

    rig.device->reserveBlockSize(8192);
    // The sample buffers, the mix buses, the metronome's render buffers,
    // each deck's line-mode scratch and its effects rack's send arrays.
    const std::size_t Retired = 3u + 4u + 4u;
    EXPECT_EQ(rig.device->blockCapacity(), 8192);
    EXPECT_EQ(rig.device->mixBuses().blockSize(), 8192);
    EXPECT_EQ(rig.device->releaseQueue().pendingCount(), Retired);
    rig.device->idle();
    EXPECT_EQ(rig.device->releaseQueue().pendingCount(), Retired) << "no buffer has begun since";
    // The length does not matter here; that a buffer begins after the retirement is what frees the
    // eleven old objects.
    onAudioThread([&] { io.process(*rig.device, 64); });
    rig.device->idle();
    EXPECT_EQ(rig.device->releaseQueue().pendingCount(), 0u);

    // A block of the new size is mixed to its last frame.
    std::vector<float> in(8192, 0.25f), left(8192, 0.0f), right(8192, 0.0f);
    ChannelPairs lineIn, none;
    lineIn[2] = ChannelPair{in.data(), in.data()};
    int32_t deck = -1;
    double tempo = 0, phase = 0, t = -1, d = -1;
    bool jog = false;
    rig.wrapper->prepare(44100.0, 8192);
    onAudioThread([&] {
        rig.device->process(ChannelPair{left.data(), right.data()}, none, ChannelPair{}, lineIn, none, 8192, deck,
                            tempo, phase, t, d, jog);
    });
    // Deck 2 alone carries a signal and passes at unity gain, so the last frame equals the input
    // exactly; a mix that stopped short would leave the 0 from the setup.
    EXPECT_EQ(left[8191], 0.25f);
    EXPECT_EQ(rig.device->maxBlockSize(), 8192);
}
