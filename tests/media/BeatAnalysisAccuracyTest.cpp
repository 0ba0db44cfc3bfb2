#include "media/BeatDetector.h"

#include "tests/support/LogCapture.h"
#include "SyntheticTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Result
{
    double bpm = 0.0;
    std::vector<double> grid;  // seconds
};

Result analyse(const SyntheticTrack& track, int minimum, int maximum)
{
    LogCapture quiet;
    vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(track.seconds, track.sampleRate, minimum, maximum));
    vyr::ref_ptr<BeatDetector> detector(new BeatDetector(track.sampleRate, track.frames(), 5.0, data));
    const int block = 4096;  // as a decoder delivers it
    for (int i = 0; i < track.frames(); i += block) {
        const int n = std::min(block, track.frames() - i);
        detector->addSamples(track.left.data() + i, track.right.data() + i, n, i + n >= track.frames());
    }
    Result r;
    r.bpm = detector->getCurrentBpm();
    for (int p : data->getCorrectedMap()->allPositions())
        r.grid.push_back(double(p) / track.sampleRate);
    return r;
}

// Largest distance from a grid beat to the nearest beat of a grid at `bpm`
// through the track's first kick.
double worstGridBeat(const Result& r, const SyntheticTrack& track, double bpm)
{
    SyntheticTrack grid = track;
    grid.bpm = bpm;
    double worst = 0.0;
    for (double t : r.grid)
        worst = std::max(worst, grid.distanceToBeat(t));
    return worst;
}

// Largest distance from a kick to the nearest grid beat.
double worstKick(const Result& r, const SyntheticTrack& track)
{
    double worst = 0.0;
    for (double kick = track.firstBeat; kick < track.seconds - 0.01; kick += track.beatSeconds()) {
        double nearest = 1e9;
        for (double t : r.grid)
            nearest = std::min(nearest, std::fabs(t - kick));
        worst = std::max(worst, nearest);
    }
    return worst;
}

// Worst deviation of the grid's beat-to-beat spacing from a beat at `bpm`.
double worstSpacing(const Result& r, double bpm)
{
    double worst = 0.0;
    for (size_t k = 1; k < r.grid.size(); ++k)
        worst = std::max(worst, std::fabs(r.grid[k] - r.grid[k - 1] - 60.0 / bpm));
    return worst;
}

const double kTempi[] = {100.0, 120.0, 128.0, 140.0, 174.0};
const int kRates[] = {44100, 48000};

// What one synthetic track analyses to, measured against a grid at `gridBpm`
// (the track's tempo unless the check gives one).
struct Measured
{
    SyntheticTrack track;
    Result result;
    double worst = 0.0;  // grid beat to the nearest true beat
    double missed = 0.0; // kick to the nearest grid beat
};

// Analyses the track of every tempo and rate between the limits; shape
// sets the track's other properties, check makes the assertions and answers
// the tempo of the grid to measure against.
template <class Shape, class Check>
void forEveryTrack(int minimum, int maximum, Shape shape, Check check)
{
    for (int rate : kRates) {
        for (double bpm : kTempi) {
            SCOPED_TRACE(testing::Message() << bpm << " BPM at " << rate << " Hz");
            Measured m;
            m.track.bpm = bpm;
            m.track.sampleRate = rate;
            shape(m.track);
            m.track.render();
            m.result = analyse(m.track, minimum, maximum);
            m.missed = worstKick(m.result, m.track);
            const double gridBpm = check(m);
            m.worst = worstGridBeat(m.result, m.track, gridBpm);
            const bool doubled = gridBpm != bpm;
            if (!doubled) {
                EXPECT_LT(m.worst, 0.010);
            }
            std::printf("  %5.0f BPM %5d Hz: %8.3f BPM, %3zu grid beats, worst %.1f ms, kicks within %.1f ms%s\n", bpm,
                        rate, m.result.bpm, m.result.grid.size(), m.worst * 1000.0, m.missed * 1000.0,
                        doubled ? " (double)" : "");
        }
    }
}

} // namespace

// The BPM table may prefer the double of a tempo when the double lies within
// the limits and holds more than half the strength of the tempo itself. The
// walk then finds no run of kicks one (half) beat apart and lays an even grid
// from frame 0 at the doubled tempo: right spacing, phase as it falls.
TEST(BeatAnalysisAccuracyTest, SyntheticTracksAtThePreferenceDefaults)
{
    forEveryTrack(60, 250, [](SyntheticTrack&) {}, [](const Measured& m) {
        const double bpm = m.track.bpm;
        if (std::fabs(m.result.bpm - 2.0 * bpm) <= 0.5) {
            EXPECT_LE(2.0 * bpm, 251.0) << "doubled beyond the table";
            EXPECT_LT(worstSpacing(m.result, 2.0 * bpm), 0.001);
            return 2.0 * bpm;
        }
        EXPECT_NEAR(m.result.bpm, bpm, 0.5);
        EXPECT_LT(m.missed, 0.010);
        return bpm;
    });
}

// With limits that leave no room for the double, every tempo is found as it is.
TEST(BeatAnalysisAccuracyTest, SyntheticTracksWithinOneOctave)
{
    forEveryTrack(80, 180,
                  [](SyntheticTrack& track) {
                      track.firstBeat = 0.61;
                      track.seed = 7;
                  },
                  [](const Measured& m) {
                      EXPECT_NEAR(m.result.bpm, m.track.bpm, 0.5);
                      EXPECT_LT(m.missed, 0.010);
                      EXPECT_NEAR(double(m.result.grid.size()), m.track.seconds / m.track.beatSeconds(), 1.0);
                      return m.track.bpm;
                  });
}
