// The time-stretch reader on generated sines: tempo changed while the pitch
// stays, the splice machinery (no splice at speed 1, crossfaded seeks, a seek
// that ends a splice still fading under it, drift corrections without a
// search, no search above speed 2, a search for every splice of steady play,
// repeatable with a seed), its constants and guards, and a sample-rate change
// racing playback.
// Every read runs marked for the audio-thread guard.
#include "tests/support/SignalSteps.h"
#include "DominantFrequency.h"
#include "LoaderRig.h"
#include "StreamingFixtures.h"

#include "engine/CrossfadeTable.h"
#include "engine/TimeStretchReader.h"
#include "media/BeatAnalysisData.h"
#include "media/BeatDetector.h"
#include "platform/guard/AudioThreadGuard.h"
#include "translators/TextPropertyFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace streamingtest;
using namespace loadertest;
using vyr::platform::AudioThreadGuard;

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Amplitude = 0.5;

// A loaded sine track; the reader's tests service the streaming buffer between "device buffers" as the worker would.
class SineTrack
{
public:
    SineTrack(double rate, double hz, double seconds, std::vector<std::pair<std::string, std::string>> constants = {})
        : rig(std::move(constants)), m_rate(rate)
    {
        path = folder.path("sine.wav");
        const int frames = int(rate * seconds);
        EXPECT_TRUE(writeWav(path, frames, 2, rate, 32, [=](int i, int) {
            return float(Amplitude * std::sin(2.0 * Pi * hz * i / rate));
        }));
        reload();
    }

    // A fresh buffer (nothing of an earlier run's window left), its start read.
    void reload()
    {
        rig.loader->load(path, false, -1.0, false, 0);
        ASSERT_TRUE(rig.loader->buffer());
        prime(0.0);
    }
    // Brings the blocks around frame into memory. The buffer keeps only the
    // blocks around the last read (and the markers') resident.
    void prime(double frame)
    {
        for (int pass = 0; pass < 2; ++pass) {
            source(frame);
            service();
        }
    }
    void service()
    {
        if (vyr::ref_ptr<AudioStreamingBuffer> b = rig.loader->buffer())
            b->serviceRequests();
    }
    // A reader of this track at its rate and the given speed.
    std::unique_ptr<TimeStretchReader> reader(double speed)
    {
        std::unique_ptr<TimeStretchReader> r(new TimeStretchReader(rig.loader.get(), rig.mixer.listener.get()));
        r->setSampleRate(m_rate);
        r->setSpeed(speed, 0);
        return r;
    }
    double source(double frame)
    {
        double l = 0.0, r = 0.0;
        rig.loader->readInterpolated(frame, false, &l, &r);
        return l;
    }

    TempFolder folder;
    juce::String path;
    LoaderRig rig;
    double m_rate;
};

struct Rendered
{
    std::vector<double> left;
    double worstDrift = 0.0;   // played position against target x speed, in seconds
};

// Plays targets start, start + step, ... through the reader, servicing the
// buffer every 512 frames.
Rendered render(SineTrack& track, TimeStretchReader& reader, int frames, double start = 0.0, double step = 1.0)
{
    Rendered out;
    out.left.resize(size_t(frames));
    const double rate = reader.sampleRate();
    track.prime(std::max(0.0, start * reader.speed()));
    for (int done = 0; done < frames; done += 512) {
        const int n = std::min(512, frames - done);
        {
            AudioThreadGuard::Scope marked;
            for (int i = done; i < done + n; ++i) {
                const double target = start + i * step;
                double l = 0.0, r = 0.0;
                reader.readFrame(target, &l, &r);
                out.left[size_t(i)] = l;
                const double drift = std::fabs(reader.mainPosition() - target * reader.speed()) / rate;
                out.worstDrift = std::max(out.worstDrift, drift);
            }
        }
        track.service();
    }
    return out;
}

class TimeStretchReaderTest : public ::testing::Test
{
protected:
    TimeStretchReaderTest() { AudioThreadGuard::reset(); }
    ~TimeStretchReaderTest() override
    {
        const AudioThreadGuard::Counts counts = AudioThreadGuard::counts();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingWaits, 0u);
    }
};

} // namespace

TEST_F(TimeStretchReaderTest, TempoChangesWhileTheSinesPitchStays)
{
    for (double rate : {44100.0, 48000.0}) {
        SineTrack track(rate, 440.0, 8.0, {{"/Constants/TimeStretchJumpsPerSecond", "15"}});
        for (double speed : {0.8, 0.94, 1.06, 1.25}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, speed " << speed);
            track.reload();
            TimeStretchReader reader(track.rig.loader.get(), track.rig.mixer.listener.get());
            reader.setSeed(7);
            reader.setSampleRate(rate);
            reader.setSpeed(speed, 0);
            const int frames = int(rate * 5.0);
            const Rendered out = render(track, reader, frames);
            EXPECT_LT(out.worstDrift, 0.05);
            EXPECT_GT(reader.headsStarted(), 5);
            const double hz = dominantFrequency(out.left, size_t(rate * 0.5), size_t(frames), rate, 400.0, 480.0);
            EXPECT_NEAR(hz, 440.0, 440.0 * 0.005);
            const double sineStep = Amplitude * 2.0 * Pi * 440.0 / rate;
            EXPECT_LE(testsupport::largestStep(out.left, 1), 2.0 * sineStep);
        }
    }
}

TEST_F(TimeStretchReaderTest, AtSpeedOneNothingIsSplicedAndTheSourcePlaysAsItIs)
{
    SineTrack track(44100.0, 440.0, 4.0);
    // At the target's own rate, and resampled by a target moving at 0.9.
    for (double step : {1.0, 0.9}) {
        const std::unique_ptr<TimeStretchReader> owned = track.reader(1.0);
        TimeStretchReader& reader = *owned;
        track.prime(0.0);
        int differing = 0;
        for (int i = 0; i < 44100 * 3; ++i) {
            double l = 0.0, r = 0.0;
            {
                AudioThreadGuard::Scope marked;
                reader.readFrame(i * step, &l, &r);
            }
            // The head sums target differences, so with fractional targets it
            // wanders by rounding (1e-12 frames a sample): equal within that,
            // exactly at whole frames.
            if (std::fabs(l - track.source(i * step)) > (step == 1.0 ? 0.0 : 1e-6))
                ++differing;
            if (i % 512 == 0)
                track.service();
        }
        EXPECT_EQ(differing, 0) << step;
        EXPECT_EQ(reader.headsStarted(), 0);
        EXPECT_EQ(reader.searches(), 0);
    }
}

TEST_F(TimeStretchReaderTest, AJumpCrossfadesEqualPowerOverThreeAndAThirdMilliseconds)
{
    SineTrack track(44100.0, 440.0, 4.0);
    const std::unique_ptr<TimeStretchReader> owned = track.reader(1.0);
    TimeStretchReader& reader = *owned;
    render(track, reader, 1000);
    const int fade = int(44100.0 * 0.0033333);   // 146 samples
    std::vector<double> out;
    out.reserve(size_t(fade) + 20);
    {
        AudioThreadGuard::Scope marked;
        for (int i = 0; i < fade + 20; ++i) {
            double l = 0.0, r = 0.0;
            reader.readFrame(50000.0 + i, &l, &r);
            out.push_back(l);
            if (i == 0) {
                ASSERT_EQ(reader.activeHeads(), 1);
                EXPECT_TRUE(reader.head(0).equalPower);
                EXPECT_EQ(reader.head(0).length, fade);
            }
        }
    }
    EXPECT_EQ(reader.headsStarted(), 1);
    EXPECT_EQ(reader.activeHeads(), 0);
    EXPECT_DOUBLE_EQ(reader.mainPosition(), 50000.0 + fade + 19);
    // The jump's first frame plays the old place alone (the main head holds
    // still that frame), then the old place fades out as the new fades in.
    for (int t = 1; t < fade; ++t) {
        const double in = std::sqrt(CrossfadeTable::value(t, fade));
        const double outWeight = std::sqrt(CrossfadeTable::value(fade - 1 - t, fade));
        const double expected = in * track.source(50000.0 + t) + outWeight * track.source(999.0 + t);
        ASSERT_NEAR(out[size_t(t)], expected, 1e-12) << t;
    }
    for (int t = fade; t < fade + 20; ++t)
        ASSERT_EQ(out[size_t(t)], track.source(50000.0 + t)) << t;
}

TEST_F(TimeStretchReaderTest, ADriftOverATenthOfASecondIsCorrectedAtOnceWithoutASearch)
{
    SineTrack track(44100.0, 440.0, 6.0);
    const std::unique_ptr<TimeStretchReader> owned = track.reader(1.0);
    TimeStretchReader& reader = *owned;
    render(track, reader, 44100);
    reader.setSpeed(0.5, 0);   // the true position is now half a second behind
    const int fade = reader.fadeLength();
    int started = -1;
    {
        AudioThreadGuard::Scope marked;
        for (int i = 0; i < 40 && started < 0; ++i) {
            double l, r;
            reader.readFrame(44100.0 + i, &l, &r);
            if (reader.headsStarted() > 0)
                started = i;
        }
    }
    ASSERT_GE(started, 0);
    EXPECT_EQ(reader.searches(), 0);
    EXPECT_TRUE(reader.head(0).equalPower);
    EXPECT_EQ(reader.head(0).length, fade);
    const int truePosition = int((44100.0 + started) * 0.5);
    EXPECT_EQ(reader.head(0).position, double(truePosition + int(-0.5 * fade)));
}

TEST_F(TimeStretchReaderTest, SplicesSearchTheWaveformOnlyUpToSpeedTwo)
{
    SineTrack track(44100.0, 440.0, 8.0);
    for (double speed : {1.06, 2.5}) {
        track.reload();
        const std::unique_ptr<TimeStretchReader> owned = track.reader(speed);
        TimeStretchReader& reader = *owned;
        render(track, reader, 44100 * 2);
        EXPECT_GT(reader.headsStarted(), 2) << speed;
        if (speed > 2.0)
            EXPECT_EQ(reader.searches(), 0);
        else
            EXPECT_GT(reader.searches(), 0);
    }
}

TEST_F(TimeStretchReaderTest, EverySpliceOfSteadyPlaySearchesEvenWhereTheWindowRunsOut)
{
    // Ten seconds pass the streaming buffer's two-second comparison window
    // several times; each time it runs out the search takes its samples from
    // the blocks instead of splicing blind.
    SineTrack track(44100.0, 440.0, 12.0, {{"/Constants/TimeStretchJumpsPerSecond", "15"}});
    for (double speed : {0.94, 1.06}) {
        track.reload();
        const std::unique_ptr<TimeStretchReader> owned = track.reader(speed);
        TimeStretchReader& reader = *owned;
        render(track, reader, 44100 * 10);
        EXPECT_GT(reader.headsStarted(), 100) << speed;
        EXPECT_EQ(reader.searches(), reader.headsStarted()) << speed;
    }
}

TEST_F(TimeStretchReaderTest, AFixedSeedPlaysTheSameTwice)
{
    SineTrack track(44100.0, 440.0, 6.0);
    std::vector<double> first;
    for (int run = 0; run < 2; ++run) {
        track.reload();
        TimeStretchReader reader(track.rig.loader.get(), track.rig.mixer.listener.get());
        reader.setSeed(1234);
        reader.setSampleRate(44100.0);
        reader.setSpeed(0.94, 0);
        const Rendered out = render(track, reader, 44100 * 4);
        EXPECT_GT(reader.searches(), 0);
        if (run == 0)
            first = out.left;
        else
            EXPECT_EQ(out.left, first);
    }
}

TEST_F(TimeStretchReaderTest, FadeParametersFollowSpeedRateAndConstants)
{
    SineTrack track(44100.0, 440.0, 1.0,
                    {{"/Constants/TimeStretchSpeedUpFadeDuration", "0.02"},
                     {"/Constants/TimeStretchJumpsPerSecond", "0"}});
    TimeStretchReader reader(track.rig.loader.get(), track.rig.mixer.listener.get());
    EXPECT_EQ(reader.jumpsPerSecond(), 1);   // at least one
    EXPECT_EQ(reader.fadeLength(), int(0.03 * 44100));
    EXPECT_EQ(reader.offset(0), 0);
    EXPECT_EQ(reader.offset(49), int((std::exp(4.0 * 49 / 50) - 1.0) * 0.02 * 44100 / (std::exp(4.0) - 1.0)));
    struct Case
    {
        double rate, speed;
        int fade, tolerance;
    };
    const float up = 0.02f, down = 0.035f;
    const Case cases[] = {
        {44100.0, 1.25, int(44100.0 * double(up) / 1.25), int(44100.0 * 0.01)},
        {44100.0, 1.001, int(44100.0 * double(up) / 1.001), int(44100.0 * 0.002)},
        {48000.0, 0.995, int(48000.0 * double(down)), int(48000.0 * 0.005)},
        {48000.0, 0.5, int(48000.0 * double(down)), int(48000.0 * 0.01)},
    };
    for (const Case& c : cases) {
        reader.setSampleRate(c.rate);
        reader.setSpeed(c.speed, 0);
        EXPECT_EQ(reader.fadeLength(), c.fade) << c.speed;
        EXPECT_NEAR(reader.spliceTolerance(), c.tolerance, 1) << c.speed;
    }
    EXPECT_EQ(reader.offset(49), int((std::exp(4.0 * 49 / 50) - 1.0) * 0.02 * 48000 / (std::exp(4.0) - 1.0)));
    // Refused: a speed that is not positive, a rate that is not.
    reader.setSpeed(0.0, 0);
    reader.setSpeed(-1.0, 0);
    EXPECT_EQ(reader.speed(), 0.5);
    reader.setSampleRate(0.0);
    EXPECT_EQ(reader.sampleRate(), 48000.0);
    EXPECT_EQ(reader.stretchedLength(), int(track.rig.loader->length() / 0.5));
}

TEST_F(TimeStretchReaderTest, CrossfadeTableRisesFromZeroToOne)
{
    EXPECT_EQ(CrossfadeTable::entry(0), 0.0);
    EXPECT_EQ(CrossfadeTable::entry(1023), 1.0);
    EXPECT_DOUBLE_EQ(CrossfadeTable::entry(512), 0.5);
    EXPECT_EQ(CrossfadeTable::value(-1.0, 100), 0.0);
    EXPECT_EQ(CrossfadeTable::value(100.0, 100), 1.0);
    EXPECT_DOUBLE_EQ(CrossfadeTable::value(50.0, 100), 0.5);
    const double c = 10.3 / 100.0 * 1024.0;
    const int i = int(c);
    EXPECT_DOUBLE_EQ(CrossfadeTable::value(10.3, 100),
                     CrossfadeTable::entry(i) + (c - i) * (CrossfadeTable::entry(i + 1) - CrossfadeTable::entry(i)));
    EXPECT_EQ(CrossfadeTable::value(5.0, 0), 1.0);   // no fade length: already faded in
}

TEST_F(TimeStretchReaderTest, BackwardPlayPushesTheNewHeadInFront)
{
    SineTrack track(44100.0, 440.0, 6.0);
    const std::unique_ptr<TimeStretchReader> owned = track.reader(0.8);
    TimeStretchReader& reader = *owned;
    render(track, reader, 1000, 150000.0 / 0.8 + 2000.0, 1.0);   // seek, then play forwards a little
    reader.setBackward(true);
    const Rendered out = render(track, reader, 44100 * 2, 150000.0 / 0.8 + 3000.0 - 1.0, -1.0);
    EXPECT_GT(reader.headsStarted(), 3);
    EXPECT_EQ(reader.searches(), 0);
    EXPECT_LT(out.worstDrift, 0.06);
    const double sineStep = Amplitude * 2.0 * Pi * 440.0 / 44100.0;
    EXPECT_LE(testsupport::largestStep(out.left, 201), 2.0 * sineStep);
}

TEST_F(TimeStretchReaderTest, SampleRateChangesConcurrentWithPlayback)
{
    SineTrack track(44100.0, 440.0, 4.0);
    const std::unique_ptr<TimeStretchReader> owned = track.reader(1.06);
    TimeStretchReader& reader = *owned;
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i)
            reader.setSampleRate(i % 2 ? 48000.0 : 44100.0);
    });
    std::vector<double> left;
    for (int i = 0; i < 44100 * 3; ++i) {
        double l = 0.0, r = 0.0;
        reader.readFrame(double(i), &l, &r);
        ASSERT_TRUE(std::isfinite(l));
        if (i % 512 == 0)
            track.service();
    }
    done = true;
    control.join();
    reader.setSampleRate(44100.0);
    EXPECT_EQ(reader.sampleRate(), 44100.0);
}

TEST_F(TimeStretchReaderTest, BelowSpeedOneSplicesLandOnTheSixteenthsOfTheBeatGrid)
{
    // 120 BPM from frame 0: a beat of 22050 frames, sixteenths of 5512.5.
    SineTrack track(44100.0, 440.0, 8.0);
    vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(8.0, 44100, 60, 250));
    vyr::ref_ptr<BeatDetector> detector(new BeatDetector(44100.0, 44100 * 8, 5.0, data));
    data->setBpm(120.0);
    detector->setFirstBarPosition(0);
    ASSERT_DOUBLE_EQ(detector->framesPerBeat(), 22050.0);
    const double speed = 0.9;
    const std::unique_ptr<TimeStretchReader> owned = track.reader(speed);
    TimeStretchReader& reader = *owned;
    reader.setBeatDetector(detector.get());
    track.prime(0.0);
    int64_t started = 0;
    int onBeat = 0, onOffBeat = 0;
    for (int i = 0; i < 44100 * 6; ++i) {
        double l, r;
        {
            AudioThreadGuard::Scope marked;
            reader.readFrame(double(i), &l, &r);
        }
        if (reader.headsStarted() != started) {
            started = reader.headsStarted();
            const TimeStretchReader::Head& h = reader.head(reader.activeHeads() - 1);
            const int next = reader.nextBoundary();
            // How far the true position has passed the boundary when the new
            // head reaches it: 0 for a head placed exactly, more for one
            // placed up to 20 ms earlier at a better-matching place.
            const double reach = (h.start + next - h.position) * speed - next;
            const bool halfBeat = next % 11025 == 0;
            EXPECT_LE(reach, 0.02 * 44100 * speed + 1.0) << next;
            // (Drift splices, placed by the true position alone, land anywhere
            // in that range or short of it.)
            if (halfBeat && std::fabs(reach) <= 1.0 && h.equalPower)
                ++onBeat;
            else if (!halfBeat && reach > 1.0)
                ++onOffBeat;
        }
        if (i % 512 == 0)
            track.service();
    }
    // About half of the 48 sixteenths of 6 s at 0.9 pass a half beat.
    EXPECT_GE(onBeat, 10);
    EXPECT_GE(onOffBeat, 10);
}

TEST_F(TimeStretchReaderTest, AJumpDuringASpliceEndsTheSpliceWithIt)
{
    // At 1.06 a splice fades over 23 ms; a jump fades over 3.3 ms, so a jump
    // taken halfway through a splice ends first. From then on the jump's head
    // is all that is heard, and it must stay so once it becomes the main head:
    // the splice's old and new places must not come back into the mix.
    SineTrack track(44100.0, 440.0, 6.0);
    const std::unique_ptr<TimeStretchReader> owned = track.reader(1.06);
    TimeStretchReader& reader = *owned;
    track.prime(0.0);
    int frame = 0;
    auto readAt = [&](double target) {
        double l = 0.0, r = 0.0;
        {
            AudioThreadGuard::Scope marked;
            reader.readFrame(target, &l, &r);
        }
        if (++frame % 512 == 0)
            track.service();
        return l;
    };
    // Play on until a splice is halfway through its fade.
    int target = 0;
    while (target < 44100 * 3 &&
           !(reader.activeHeads() == 1 && target - reader.head(0).start >= reader.head(0).length / 2))
        readAt(target++);
    ASSERT_EQ(reader.activeHeads(), 1) << "no splice in three seconds";
    // Just past the jump distance: the splice's fade still runs after it.
    const int jump = int(TimeStretchReader::JumpDistance) + 20;
    const int jumpFade = int(44100.0 * 0.0033333);
    std::vector<double> out;
    for (int i = 0; i < 400; ++i)
        out.push_back(readAt(target + jump + i));
    EXPECT_EQ(reader.activeHeads(), 0);
    // After the jump's fade the jump's place plays alone.
    const double sineStep = Amplitude * 2.0 * Pi * 440.0 / 44100.0;
    EXPECT_LE(testsupport::largestStep(out, 1), 2.0 * sineStep);
    const double lastPlace = reader.mainPosition();
    for (int i = jumpFade + 10; i < 400; ++i)
        ASSERT_NEAR(out[size_t(i)], track.source(lastPlace - (399 - i)), 1e-12) << i;
}
