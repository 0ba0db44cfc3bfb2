// A track in which the analysis finds no beat, loaded into a deck twice:
// the first load analyses it and stores that in its analysis file, the
// second reads that file and analyses nothing.
#include "LoaderRig.h"
#include "StreamingFixtures.h"

#include "engine/TimeStretchableAudioSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(NoBeatTrackLoadTest, ATrackWithoutAnyBeatIsAnalysedAtItsFirstLoadOnly)
{
    loadertest::LoaderRig rig;
    streamingtest::TempFolder folder;
    const juce::String path = folder.path("silence.wav");
    ASSERT_TRUE(streamingtest::writeWav(path, 3 * 44100, 2, 44100.0, 16, [](int, int) { return 0.0f; }));
    for (int load = 1; load <= 3; ++load) {
        SCOPED_TRACE(load);
        vyr::ref_ptr<TimeStretchableAudioSource> source(
            new TimeStretchableAudioSource(44100.0, 0, false, rig.mixer.listener.get(), rig.mixer.device.get()));
        source->loader()->setSlicePause([](int) {});
        source->loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        rig.events.take();
        source->load(path, false, -1.0, false, 0);
        const std::vector<std::string> names = rig.events.take();
        const auto count = [&](const char* name) { return std::count(names.begin(), names.end(), name); };
        EXPECT_EQ(count("fileLoaded"), 1);
        EXPECT_EQ(count("loadingProgress") > 0, load == 1);
        EXPECT_TRUE(source->loader()->hasAnalysis());
        EXPECT_LE(source->gridTempo(), 0.0);
        rig.mixer.timer->runJobs(ZorletTimer::AudioJobs);
        source = nullptr;
        rig.mixer.timer->idlePass();
    }
}
