#pragma once
// A playable deck over the loader rig: a generated track (a constant level
// with a short click on every beat of 120 BPM), loaded synchronously into a
// deck source whose streaming buffer the test services by hand, its grid
// laid at exactly 120 BPM from frame 0. block() plays one device buffer as
// the engine does: the audio jobs, the render, then the streaming worker's
// turn.

#include "LoaderRig.h"
#include "StreamingFixtures.h"

#include "engine/TimeStretchableAudioSource.h"
#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <utility>
#include <vector>

namespace decktest {

constexpr double Rate = 44100.0;
constexpr int BeatFrames = 22050;   // frames per beat at 120 BPM
constexpr int Quarter = BeatFrames / 4;
constexpr float Level = 0.5f;

// The deck events the tests count.
struct DeckEvents : EngineObserver
{
    void trackEnded(int) override { ++ends; ++any; }
    void speedChanged(int, double, bool, double) override { ++any; }
    void loopInChanged(int, int) override { ++any; }
    void loopOutChanged(int, int) override { ++any; }
    void loopTooLong(int) override { ++refusals; ++any; }
    void quickCueChanged(int, int, int, bool) override { ++any; }
    void cuePointChanged(int, int, bool) override { ++any; }
    void deckPhaseChanged(int) override { ++phaseRequests; ++any; }
    void positionChanged(int, int, double, double) override { ++any; }
    void newFile(int, const char*, bool) override { ++any; }
    void trackLengthChanged(int, int, double) override { ++any; }
    void waveformDataAdded(int, const float*, int) override { ++any; }
    void phaseGridChanged(int, const char*, int) override { ++any; }
    void analysisStarted(int) override { ++any; }
    void fileLoaded(int) override { ++any; }
    void quickCuesCleared(int) override { ++any; }
    void loadingProgress(double) override { ++any; }
    void tempoChanged(int, double, bool, double) override { ++any; }

    std::atomic<int> any{0}, ends{0}, refusals{0}, phaseRequests{0};
};

struct DeckRig
{
    // constants: property texts set before the deck reads them.
    // sample: the track's sample at (frame, channel), the click track when empty.
    // rate: the track's and the device's sample rate.
    explicit DeckRig(std::vector<std::pair<std::string, std::string>> constants = {}, int deckIndex = 0,
                     double seconds = 30.0, int channels = 2, int bits = 32,
                     std::function<float(int, int)> sample = {}, double rate = Rate)
        : rig(std::move(constants))
    {
        rig.mixer.listener->addObserver(&events);
        // The test thread plays the audio thread: its notifications wait for deliverDeferred.
        rig.mixer.listener->markAudioThread();
        path = folder.path("deck.wav");
        const int frames = int(rate * seconds);
        if (!sample)
            sample = [](int i, int) { return i % BeatFrames >= 1000 && i % BeatFrames < 1100 ? 1.0f : Level; };
        EXPECT_TRUE(streamingtest::writeWav(path, frames, channels, rate, bits, sample));
        source = new TimeStretchableAudioSource(rate, deckIndex, false, rig.mixer.listener.get(), rig.mixer.device.get());
        source->loader()->setSlicePause([](int) {});
        source->loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        source->load(path, false, -1.0, false, 0);
        source->setTempo(120.0, 0, false);
        runJobs();
        prime();
    }
    ~DeckRig()
    {
        rig.mixer.listener->removeObserver(&events);
        // Posted changes hold the source: run them, then free the spent ones
        // (the source goes with the last).
        runJobs();
        source = nullptr;
        rig.mixer.timer->idlePass();
    }

    void runJobs() { rig.mixer.timer->runJobs(ZorletTimer::AudioJobs); }
    void service()
    {
        if (vyr::ref_ptr<AudioStreamingBuffer> b = source->loader()->buffer())
            b->serviceRequests();
    }
    // One device buffer; returns the left channel.
    std::vector<double> block(int count = 512)
    {
        runJobs();
        std::vector<double> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
        {
            vyr::platform::AudioThreadGuard::Scope audio;
            source->render(left.data(), right.data(), count);
        }
        service();
        return left;
    }
    // Reads the blocks around the play position in (a paused, silent render).
    void prime()
    {
        for (int pass = 0; pass < 2; ++pass) {
            double l = 0.0, r = 0.0;
            source->loader()->readInterpolated(source->position(), false, &l, &r);
            service();
        }
    }
    // Moves the play position and lets the deck take it.
    void seekTo(int frame)
    {
        source->seek(frame, false);
        runJobs();
        prime();
    }
    ScratchDeck& deck() { return *source->deck(); }

    loadertest::LoaderRig rig;
    streamingtest::TempFolder folder;
    juce::String path;
    DeckEvents events;
    vyr::ref_ptr<TimeStretchableAudioSource> source;
};

} // namespace decktest
