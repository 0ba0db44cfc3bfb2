// The metronome on the mixer device: clicks on the master clock's beat
// lines, a fifth higher on the bar, only in the headphones, at the level the
// cue mix allows, at the device's own rate.

#include "tests/support/AudioGuardedTest.h"
#include "MixerRig.h"
#include "StreamingFixtures.h"

#include "engine/AudioStreamingBuffer.h"
#include "engine/MetronomePlayer.h"
#include "engine/TimeStretchableAudioSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

using namespace mixertest;

namespace {

constexpr double ClickFrequency = 1000.0;
constexpr float ClickLevel = 0.3f;
constexpr int Frames = 512;

// A metronome on a mixer whose master clock the test moves by hand.
struct MetronomeRig
{
    explicit MetronomeRig(double rate = 44100.0) : mixer(rate)
    {
        // The sample: a steady 1 kHz tone of 0.2 s at 44.1 kHz.
        const juce::String path = folder.path("click.wav");
        EXPECT_TRUE(streamingtest::writeWav(path, 8820, 2, 44100.0, 16, [](int i, int) {
            return ClickLevel * float(std::sin(2.0 * M_PI * ClickFrequency * i / 44100.0));
        }));
        metronome().setSourceHook([](TimeStretchableAudioSource& s) {
            s.loader()->setSlicePause([](int) {});
            s.loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        });
        mixer.master().setMetronomeSamplePath(path.toStdString());
    }

    MetronomePlayer& metronome() { return mixer.device->metronome(); }

    void service()
    {
        if (vyr::ref_ptr<TimeStretchableAudioSource> s = metronome().source())
            if (vyr::ref_ptr<AudioStreamingBuffer> b = s->loader()->buffer())
                b->serviceRequests();
    }

    void start()
    {
        mixer.master().setMetronomeActive(true);
        // The sample's blocks are read in before the first click.
        if (vyr::ref_ptr<TimeStretchableAudioSource> s = metronome().source())
            for (int pass = 0; pass < 2; ++pass) {
                double l = 0.0, r = 0.0;
                s->loader()->readInterpolated(0.0, false, &l, &r);
                service();
            }
    }

    // One buffer with the master clock at barPhase.
    Outputs buffer(double barPhase)
    {
        mixer.timer->runJobs(ZorletTimer::AudioJobs);
        double tempo = 120.0;
        mixer.wrapper->updateMasterClock(tempo, barPhase);
        Outputs out = mixer.buffer(Frames);
        service();
        return out;
    }

    MixerRig mixer;
    streamingtest::TempFolder folder;
};

float peak(const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// The tone's frequency from its zero crossings.
double frequency(const std::vector<float>& x, double rate)
{
    int crossings = 0, first = -1, last = -1;
    for (std::size_t i = 1; i < x.size(); ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f)) {
            ++crossings;
            if (first < 0)
                first = int(i);
            last = int(i);
        }
    return crossings < 3 ? 0.0 : (crossings - 1) / 2.0 * rate / double(last - first);
}

} // namespace

class MetronomeTest : public AudioGuardedTest
{
};

TEST_F(MetronomeTest, ClicksOnBeatLinesInTheHeadphonesOnlyAndAFifthHigherOnTheBar)
{
    MetronomeRig rig;
    rig.start();
    ASSERT_TRUE(rig.metronome().source());
    ASSERT_TRUE(rig.metronome().source()->hasTrack());

    Outputs out = rig.buffer(0.1);
    EXPECT_LT(peak(out.cueLeft), 1e-20f) << "no click on the first update";
    out = rig.buffer(0.2);
    EXPECT_LT(peak(out.cueLeft), 1e-20f) << "no line crossed";
    out = rig.buffer(0.3);
    EXPECT_GT(peak(out.cueLeft), 0.5f * ClickLevel) << "the beat line at 0.25";
    EXPECT_LT(peak(out.masterLeft), 1e-20f) << "never on the master";
    EXPECT_NEAR(frequency(out.cueLeft, 44100.0), ClickFrequency, 30.0);

    for (double phase : {0.35, 0.4, 0.45, 0.49})
        rig.buffer(phase);
    out = rig.buffer(0.8);   // crosses 0.5 and 0.75: one click
    EXPECT_NEAR(frequency(out.cueLeft, 44100.0), ClickFrequency, 30.0);
    out = rig.buffer(0.05);   // the bar line
    EXPECT_GT(peak(out.cueLeft), 0.5f * ClickLevel);
    EXPECT_NEAR(frequency(out.cueLeft, 44100.0), 1.5 * ClickFrequency, 40.0);
    EXPECT_LT(peak(out.masterLeft), 1e-20f);
}

TEST_F(MetronomeTest, LoadingTheSampleWritesNothingBesideIt)
{
    MetronomeRig rig;
    rig.start();
    rig.buffer(0.1);
    rig.buffer(0.3);
    rig.mixer.master().setMetronomeActive(false);
    rig.mixer.device->idle();
    const juce::Array<juce::File> files =
        rig.folder.folder().findChildFiles(juce::File::findFilesAndDirectories, false);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].getFileName(), "click.wav");
}

TEST_F(MetronomeTest, NegativePhaseSuppressesClicksAndKeepsTheLastPhase)
{
    MetronomeRig rig;
    rig.start();
    rig.buffer(0.1);
    EXPECT_LT(peak(rig.buffer(-1.0).cueLeft), 1e-20f);
    EXPECT_FALSE(rig.metronome().hasClicked());
    // Compared with the phase before the negative one: 0.1 -> 0.3 crosses a line.
    EXPECT_GT(peak(rig.buffer(0.3).cueLeft), 0.5f * ClickLevel);
}

TEST_F(MetronomeTest, CueMixSetsTheClickLevel)
{
    struct Case
    {
        double cueMix;
        double gain;
    };
    float reference = 0.0f;
    for (const Case c : {Case{0.0, 1.0}, Case{0.25, 1.0}, Case{0.5, 0.5}, Case{1.0, 0.0}}) {
        MetronomeRig rig;
        rig.mixer.master().setCueMix(c.cueMix);
        rig.start();
        rig.buffer(0.1);
        const float level = peak(rig.buffer(0.3).cueLeft);
        if (c.cueMix == 0.0)
            reference = level;
        ASSERT_GT(reference, 0.0f);
        EXPECT_NEAR(level, c.gain * reference, 0.02 * reference) << c.cueMix;
    }
}

TEST_F(MetronomeTest, StopSilencesAndTheNextStartBeginsWithoutAClick)
{
    MetronomeRig rig;
    rig.start();
    rig.buffer(0.1);
    EXPECT_GT(peak(rig.buffer(0.3).cueLeft), 0.5f * ClickLevel);
    rig.mixer.master().setMetronomeActive(false);
    EXPECT_LT(peak(rig.buffer(0.3).cueLeft), 1e-20f);
    EXPECT_LT(peak(rig.buffer(0.6).cueLeft), 1e-20f);
    rig.start();
    EXPECT_LT(peak(rig.buffer(0.8).cueLeft), 1e-20f) << "the first update after a start";
    EXPECT_GT(peak(rig.buffer(0.05).cueLeft), 0.5f * ClickLevel);
}

TEST_F(MetronomeTest, RendersAtTheDeviceRate)
{
    MetronomeRig rig(48000.0);
    rig.mixer.device->idle();   // the player follows the device's rate
    rig.start();
    rig.buffer(0.1);
    const Outputs out = rig.buffer(0.3);
    EXPECT_NEAR(frequency(out.cueLeft, 48000.0), ClickFrequency, 30.0);
}

// The first start reads the click from its file on the control thread; the
// main thread's idle pass meanwhile goes on (the file is held open by the
// test until the idle pass has been seen to return).
TEST_F(MetronomeTest, FirstStartReadsTheSampleWhileTheIdleThreadGoesOn)
{
    MetronomeRig rig;
    std::promise<void> reading, release;
    std::shared_future<void> released = release.get_future().share();
    rig.metronome().setSourceHook([&reading, released](TimeStretchableAudioSource& s) {
        s.loader()->setSlicePause([](int) {});
        s.loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        reading.set_value();
        released.wait();
    });
    std::thread control([&] { rig.metronome().start(); });
    reading.get_future().wait();
    std::future<void> idle = std::async(std::launch::async, [&] { rig.metronome().idle(); });
    const bool idleReturned = idle.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    control.join();
    idle.wait();
    EXPECT_TRUE(idleReturned) << "the idle pass waited for the sample";
    ASSERT_TRUE(rig.metronome().source());
    EXPECT_TRUE(rig.metronome().source()->hasTrack());
    EXPECT_TRUE(rig.metronome().isActive());
}
