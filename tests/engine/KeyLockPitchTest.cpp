// Key lock as a listener measures it: a 440 Hz sine and a short music-like
// track (harmonic notes on a 120 BPM grid) played through the time-stretch
// reader at 0.92, 0.94, 1.06 and 1.08. Per 100 ms of output the pitch of the
// fundamental is estimated and compared with the track's; every splice is
// checked for a jump of the fundamental's phase or a dip of its level.
// Splices that searched for the best-matching place must hold both; slowed
// down on a beat grid, the splices placed exactly on a half beat or beat
// (unsearched, so that the beat keeps its time) are counted apart. The
// figures are printed so that runs can be compared.
#include "DominantFrequency.h"
#include "LoaderRig.h"
#include "StreamingFixtures.h"

#include "engine/TimeStretchReader.h"
#include "media/BeatAnalysisData.h"
#include "media/BeatDetector.h"
#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace keylockpitchtest {

using namespace streamingtest;
using namespace loadertest;
using vyr::platform::AudioThreadGuard;

constexpr double KlPi = 3.14159265358979323846;
constexpr double KlRate = 44100.0;
constexpr double KlBeatFrames = 22050.0;   // 120 BPM
constexpr double KlSeconds = 20.0;
// The notes of the music-like track, one per beat, in Hz.
constexpr double KlNotes[] = {220.0, 261.63, 329.63, 392.0, 349.23, 293.66, 246.94, 196.0};
constexpr int KlNoteCount = int(sizeof(KlNotes) / sizeof(KlNotes[0]));

enum class KlFixture { Sine, Music };

// The fundamental of the track at a source frame.
double klFundamental(KlFixture fixture, double frame)
{
    if (fixture == KlFixture::Sine)
        return 440.0;
    const int beat = int(std::floor(frame / KlBeatFrames));
    return KlNotes[((beat % KlNoteCount) + KlNoteCount) % KlNoteCount];
}

// Three partials per note with a 5 ms attack and release at the beat, so
// that the notes change without clicks of their own.
float klMusicSample(int i)
{
    const double beatPos = std::fmod(double(i), KlBeatFrames);
    const double f0 = klFundamental(KlFixture::Music, i);
    const double t = beatPos / KlRate;
    const double ramp = 0.005 * KlRate;
    const double env = std::min({1.0, beatPos / ramp, (KlBeatFrames - beatPos) / ramp});
    const double w = 2.0 * KlPi * f0 * t;
    return float(0.3 * env * (std::sin(w) + 0.5 * std::sin(2.0 * w + 0.3) + 0.25 * std::sin(3.0 * w + 1.1)));
}

struct KlTrack
{
    explicit KlTrack(KlFixture fixture)
        : rig({{"/Constants/TimeStretchJumpsPerSecond", "15"},
               {"/Constants/TimeStretchSpeedUpFadeDuration", "0.025"},
               {"/Constants/TimeStretchSpeedDownFadeDuration", "0.035"}})
    {
        path = folder.path("keylock.wav");
        const int frames = int(KlRate * (KlSeconds * 1.15 + 1.0));
        EXPECT_TRUE(writeWav(path, frames, 2, KlRate, 32, [=](int i, int) {
            return fixture == KlFixture::Sine ? float(0.5 * std::sin(2.0 * KlPi * 440.0 * i / KlRate))
                                              : klMusicSample(i);
        }));
        rig.loader->load(path, false, -1.0, false, 0);
        EXPECT_TRUE(rig.loader->buffer());
        data = new BeatAnalysisData(frames / KlRate, 44100, 60, 250);
        detector = new BeatDetector(KlRate, frames, 5.0, data);
        data->setBpm(120.0);
        detector->setFirstBarPosition(0);
    }
    void service()
    {
        if (vyr::ref_ptr<AudioStreamingBuffer> b = rig.loader->buffer())
            b->serviceRequests();
    }
    void prime()
    {
        for (int pass = 0; pass < 2; ++pass) {
            double l = 0.0, r = 0.0;
            rig.loader->readInterpolated(0.0, false, &l, &r);
            service();
        }
    }

    TempFolder folder;
    juce::String path;
    LoaderRig rig;
    vyr::ref_ptr<BeatAnalysisData> data;
    vyr::ref_ptr<BeatDetector> detector;
};

struct KlFigures
{
    int frames = 0;          // 100 ms frames measured
    int framesOff = 0;       // frames more than 0.5 % off
    int framesOffElsewhere = 0;   // of those, frames without an on-beat splice
    double worstError = 0.0; // signed, the largest in size, in %
    double medianError = 0.0;
    int splices = 0;
    int onBeatSplices = 0;
    int discontinuities = 0;
    int discontinuitiesElsewhere = 0;   // of those, splices not placed on a beat
    double worstPhaseStep = 0.0;   // degrees
    double deepestDip = 1.0;       // lowest level of the fundamental during a splice, relative
    double seconds = 0.0;
};

// The fundamental's complex amplitude around output frame i: the output
// shifted down by the fundamental and averaged over one of its periods,
// which also cancels the harmonics.
std::complex<double> klDemodulate(const std::vector<double>& x, int i, double f0)
{
    const int period = int(std::lround(KlRate / f0));
    std::complex<double> sum = 0.0;
    for (int k = i - period + 1; k <= i; ++k) {
        const double w = 2.0 * KlPi * f0 * k / KlRate;
        sum += x[size_t(k)] * std::complex<double>(std::cos(w), -std::sin(w));
    }
    return sum * (2.0 / period);
}

KlFigures klPlay(KlFixture fixture, double speed, bool grid)
{
    KlTrack track(fixture);
    TimeStretchReader reader(track.rig.loader.get(), track.rig.mixer.listener.get());
    reader.setSeed(11);
    reader.setSampleRate(KlRate);
    reader.setSpeed(speed, 0);
    if (grid)
        reader.setBeatDetector(track.detector.get());
    track.prime();

    const int total = int(KlRate * KlSeconds);
    std::vector<double> out(size_t(total), 0.0);
    std::vector<int> spliceAt;   // output frame at which each splice started
    std::vector<int> spliceLength;
    std::vector<bool> onBeat;    // placed exactly on a half beat or beat, unsearched
    spliceAt.reserve(4096);
    spliceLength.reserve(4096);
    onBeat.reserve(4096);
    int64_t started = 0;
    for (int done = 0; done < total; done += 512) {
        const int n = std::min(512, total - done);
        {
            AudioThreadGuard::Scope marked;
            for (int i = done; i < done + n; ++i) {
                double l = 0.0, r = 0.0;
                reader.readFrame(double(i), &l, &r);
                out[size_t(i)] = l;
                if (reader.headsStarted() != started) {
                    started = reader.headsStarted();
                    const TimeStretchReader::Head& h = reader.head(reader.activeHeads() - 1);
                    spliceAt.push_back(i);
                    spliceLength.push_back(h.length);
                    // How far the true position has passed the boundary when
                    // the new head reaches it: 0 for a head placed exactly.
                    const int next = reader.nextBoundary();
                    const double reach = (h.start + next - h.position) * speed - next;
                    onBeat.push_back(grid && speed <= 1.0 && h.equalPower
                                     && std::fmod(double(next), KlBeatFrames / 2) == 0.0 && std::fabs(reach) <= 1.0);
                }
            }
        }
        track.service();
    }

    KlFigures fig;
    fig.seconds = KlSeconds;
    // Near a note change the true position and the head may play different
    // notes: those stretches are left out of the music's figures.
    const double guard = 0.08 * KlRate;
    auto nearNoteChange = [&](int from, int to) {
        if (fixture == KlFixture::Sine)
            return false;
        const double a = (from - guard) * speed, b = (to + guard) * speed;
        return std::floor(a / KlBeatFrames) != std::floor(b / KlBeatFrames);
    };

    // Pitch per 100 ms frame, after the first half second.
    const int frame = int(0.1 * KlRate);
    std::vector<double> errors;
    for (int from = int(0.5 * KlRate); from + frame <= total; from += frame) {
        if (nearNoteChange(from, from + frame))
            continue;
        const double f0 = klFundamental(fixture, (from + frame / 2) * speed);
        const double hz = dominantFrequency(out, size_t(from), size_t(from + frame), KlRate, f0 * 0.9, f0 * 1.1, 0.5);
        const double error = (hz / f0 - 1.0) * 100.0;
        errors.push_back(error);
        bool beatSplice = false;
        for (size_t k = 0; k < spliceAt.size(); ++k)
            beatSplice = beatSplice || (onBeat[k] && spliceAt[k] + spliceLength[k] > from && spliceAt[k] < from + frame);
        if (std::fabs(error) > 0.5) {
            ++fig.framesOff;
            if (!beatSplice)
                ++fig.framesOffElsewhere;
        }
        if (std::fabs(error) > std::fabs(fig.worstError))
            fig.worstError = error;
    }
    fig.frames = int(errors.size());
    if (!errors.empty()) {
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        fig.medianError = errors[errors.size() / 2];
    }

    // Each splice: the fundamental's phase just before the fade against just
    // after it, and its lowest level during it. A splice of a periodic sound
    // that keeps its phase within 45 degrees and its level above 70 % is
    // heard as continuous.
    for (size_t s = 0; s < spliceAt.size(); ++s) {
        const int before = spliceAt[s] - 1;
        const int after = spliceAt[s] + spliceLength[s] + int(0.005 * KlRate);
        if (before < int(0.5 * KlRate) || after >= total)
            continue;
        if (nearNoteChange(before - int(0.03 * KlRate), after + int(0.03 * KlRate)))
            continue;
        ++fig.splices;
        if (onBeat[s])
            ++fig.onBeatSplices;
        const double f0 = klFundamental(fixture, before * speed);
        const std::complex<double> a = klDemodulate(out, before, f0);
        const std::complex<double> b = klDemodulate(out, after, f0);
        const double step = std::fabs(std::arg(b / a)) * 180.0 / KlPi;
        double dip = 1.0;
        for (int i = spliceAt[s]; i < after; i += 8)
            dip = std::min(dip, std::abs(klDemodulate(out, i, f0)) / std::abs(a));
        fig.worstPhaseStep = std::max(fig.worstPhaseStep, step);
        fig.deepestDip = std::min(fig.deepestDip, dip);
        // A splice whose fade meets an on-beat splice's is heard with it.
        bool beatSplice = false;
        for (size_t k = 0; k < spliceAt.size(); ++k)
            beatSplice = beatSplice || (onBeat[k] && spliceAt[k] < after && spliceAt[k] + spliceLength[k] > before);
        if (step > 45.0 || dip < 0.7) {
            ++fig.discontinuities;
            if (!beatSplice)
                ++fig.discontinuitiesElsewhere;
        }
    }
    return fig;
}

struct KlCase
{
    KlFixture fixture;
    bool grid;
    double speed;
};

void PrintTo(const KlCase& c, std::ostream* os)
{
    *os << (c.fixture == KlFixture::Sine ? "sine" : "music") << (c.grid ? " on a grid" : "") << " at " << c.speed;
}

class KeyLockPitchTest : public ::testing::TestWithParam<KlCase>
{
protected:
    KeyLockPitchTest() { AudioThreadGuard::reset(); }
    ~KeyLockPitchTest() override
    {
        const AudioThreadGuard::Counts counts = AudioThreadGuard::counts();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingWaits, 0u);
    }
};

TEST_P(KeyLockPitchTest, PitchHoldsPerFrameAndSplicesKeepThePhase)
{
    const KlCase c = GetParam();
    const KlFigures f = klPlay(c.fixture, c.speed, c.grid);
    std::printf("key lock %s%s at %.2f: %d/%d frames > 0.5 %% off (%.1f %%; %d without an on-beat splice), "
                "worst %+.2f %%, median %+.3f %%; %d splices (%.1f/s, %d placed on a beat), %d discontinuous "
                "(%d not on a beat), worst phase step %.0f deg, deepest dip %.2f\n",
                c.fixture == KlFixture::Sine ? "sine" : "music", c.grid ? " on a grid" : "", c.speed, f.framesOff,
                f.frames, 100.0 * f.framesOff / std::max(1, f.frames), f.framesOffElsewhere, f.worstError,
                f.medianError, f.splices, f.splices / f.seconds, f.onBeatSplices, f.discontinuities,
                f.discontinuitiesElsewhere, f.worstPhaseStep, f.deepestDip);
    ASSERT_GT(f.frames, 50);
    EXPECT_GT(f.splices, 20);
    EXPECT_NEAR(f.medianError, 0.0, 0.05);
    // Every splice searched for the best-matching place keeps the pitch
    // within 0.5 % in each 100 ms and the phase within 45 degrees. Slowed
    // down on a beat grid, the splices before a half beat or beat are placed
    // exactly, without a search, so that the beat keeps its time: those may
    // jump in phase.
    EXPECT_EQ(f.framesOffElsewhere, 0);
    EXPECT_EQ(f.discontinuitiesElsewhere, 0);
    if (!c.grid || c.speed > 1.0) {
        EXPECT_EQ(f.onBeatSplices, 0);
        EXPECT_EQ(f.framesOff, 0);
        EXPECT_EQ(f.discontinuities, 0);
        EXPECT_LT(std::fabs(f.worstError), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, KeyLockPitchTest,
    ::testing::Values(KlCase{KlFixture::Sine, false, 0.92}, KlCase{KlFixture::Sine, false, 0.94},
                      KlCase{KlFixture::Sine, false, 1.06}, KlCase{KlFixture::Sine, false, 1.08},
                      KlCase{KlFixture::Sine, true, 0.92}, KlCase{KlFixture::Sine, true, 0.94},
                      KlCase{KlFixture::Sine, true, 1.06}, KlCase{KlFixture::Sine, true, 1.08},
                      KlCase{KlFixture::Music, true, 0.92}, KlCase{KlFixture::Music, true, 0.94},
                      KlCase{KlFixture::Music, true, 1.06}, KlCase{KlFixture::Music, true, 1.08}),
    [](const ::testing::TestParamInfo<KlCase>& info) {
        const KlCase& c = info.param;
        std::string name = c.fixture == KlFixture::Sine ? "Sine" : "Music";
        if (c.grid)
            name += "OnGrid";
        return name + "At" + std::to_string(int(std::lround(c.speed * 100)));
    });

} // namespace keylockpitchtest
