#pragma once
// The fixture of every test that renders audio: the audio-thread guard's
// counters start at 0 with each test, and the fixture fails the test when
// anything marked as the audio thread allocated or took a blocking lock.
// The render calls themselves run marked (onAudioThread, or the rigs' own
// render helpers). Executables that use it link vesklin_audioguard.

#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <utility>

class AudioGuardedTest : public ::testing::Test
{
protected:
    AudioGuardedTest() { vyr::platform::AudioThreadGuard::reset(); }
    ~AudioGuardedTest() override
    {
        const vyr::platform::AudioThreadGuard::Counts counts = vyr::platform::AudioThreadGuard::counts();
        EXPECT_EQ(counts.allocations, 0u) << "allocations on the audio thread";
        EXPECT_EQ(counts.blockingWaits, 0u) << "blocking waits on the audio thread";
    }
};

// Runs f marked as the audio thread.
template <typename F>
decltype(auto) onAudioThread(F&& f)
{
    vyr::platform::AudioThreadGuard::Scope audio;
    return std::forward<F>(f)();
}
