#pragma once
// A track for a deck of MixerRig: constant 0.5 with a click on every beat of
// 120 BPM, written by the test and loaded synchronously into the deck's
// signal path with its grid laid from frame 0. The deck leaves its line
// input; its streaming is served by the test (AudioStreamingBuffer's manual
// worker).

#include "MixerRig.h"
#include "StreamingFixtures.h"
#include "engine/TimeStretchableAudioSource.h"

#include <gtest/gtest.h>

namespace mixertest {

constexpr int ClickTrackBeatFrames = 22050; // 120 BPM at 44100 Hz

// Loads a click track written already (by loadClickTrack) into another deck.
inline void loadWrittenClickTrack(MixerRig& rig, SignalPath& path, const juce::String& file)
{
    path.setLineInput(false);
    path.setThreadedLoads(false);
    path.setSourceHook([](TimeStretchableAudioSource& s) {
        s.loader()->setSlicePause([](int) {});
        s.loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
    });
    path.load(file, false);
    path.source()->setTempo(120.0, 0, false);
    rig.timer->runJobs(ZorletTimer::AudioJobs);
}

inline void loadClickTrack(MixerRig& rig, SignalPath& path, const juce::String& file, double seconds)
{
    ASSERT_TRUE(streamingtest::writeWav(file, int(44100.0 * seconds), 2, 44100.0, 32, [](int i, int) {
        return i % ClickTrackBeatFrames < 100 ? 1.0f : 0.5f;
    }));
    loadWrittenClickTrack(rig, path, file);
}

} // namespace mixertest
