/*
 * Runs the detector on generated audio and checks the beats, tempo and grid it derives, and that a
 * saved analysis restores them. kicksAt() renders drum hits at the times everyBeat() lists, and
 * Analysis::feed() passes samples on in blocks. Audio is consumed in whole windows, while tempo
 * and grid come with an update, which happens at intervals in long audio and at the block flagged
 * as last. Before the first update the tempo reads -1 and walker() is empty. Results are read from
 * the data object shared with the detector.
 */
#include "media/BeatDetector.h"

#include "tests/support/LogCapture.h"
#include "SyntheticTrack.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Kick drums alone, at the given times, in silence.
std::vector<float> kicksAt(const std::vector<double>& times, int rate, double seconds)
{
    // Start times must not be negative, because the index is checked against the end alone; a kick
    // that runs past the end is cut off.
    std::vector<float> x(size_t(seconds * rate), 0.0f);
    for (double t0 : times) {
        const int start = int(t0 * rate);
        double phase = 0.0;
        for (int i = 0; i < int(0.08 * rate) && start + i < int(x.size()); ++i) {
            const double t = double(i) / rate;
            // The pitch falls from 150 Hz towards 50 Hz. Summing the phase step by step keeps the
            // wave continuous while the frequency changes.
            phase += 2.0 * kPi * (50.0 + 100.0 * std::exp(-t / 0.02)) / rate;
            x[size_t(start + i)] += float(0.8 * std::sin(phase) * std::exp(-t / 0.03));
        }
    }
    return x;
}

std::vector<double> everyBeat(double bpm, double first, double seconds)
{
    std::vector<double> times;
    // bpm has to be above 0 for t to advance by a usable step. At 120 BPM from 0.5 to 9.5 s this
    // gives 18 times, the last at 9.0.
    for (double t = first; t < seconds; t += 60.0 / bpm)
        times.push_back(t);
    return times;
}

struct Analysis
{
    // Declared before the detector because members are initialised in this order and the detector
    // is built from data.
    vyr::ref_ptr<BeatAnalysisData> data;
    vyr::ref_ptr<BeatDetector> detector;

    Analysis(int rate, int frames, int minimum = 60, int maximum = 250)
        : data(new BeatAnalysisData(double(frames) / rate, rate, minimum, maximum))
        , detector(new BeatDetector(rate, frames, 5.0, data))
    {
    }

    // Feeds the samples in blocks, the last one flagged.
    void feed(const std::vector<float>& left, const std::vector<float>* right = nullptr, int block = 4096)
    {
        // An empty vector leads to no call at all, so no block is flagged as last and no final
        // update happens.
        const int n = int(left.size());
        for (int i = 0; i < n; i += block) {
            const int count = std::min(block, n - i);
            detector->addSamples(left.data() + i, right ? right->data() + i : nullptr, count, i + count >= n);
        }
    }
};

} // namespace

TEST(BeatDetectorTest, WindowIsFiveMilliseconds)
{
    // 5 ms at 44100 Hz is 220.5 frames and the fraction is dropped; at 48000 Hz it is exactly 240.
    EXPECT_EQ(Analysis(44100, 44100).detector->windowSize(), 220);
    EXPECT_EQ(Analysis(48000, 48000).detector->windowSize(), 240);
}

TEST(BeatDetectorTest, ShortBlockWaitsForTheNextBlock)
{
    Analysis a(44100, 441000);
    const std::vector<float> x(400, 0.1f);
    // 100 frames are less than a window of 220, so they are held back. The next 120 complete it,
    // and the 219 after that are one frame short again.
    a.detector->addSamples(x.data(), nullptr, 100, false);
    EXPECT_EQ(a.detector->framesProcessed(), 0);
    a.detector->addSamples(x.data(), nullptr, 120, false);
    EXPECT_EQ(a.detector->framesProcessed(), 220);
    a.detector->addSamples(x.data(), x.data(), 219, false);
    EXPECT_EQ(a.detector->framesProcessed(), 220);
}

TEST(BeatDetectorTest, SilenceGivesNoBeatsNoTempoAndNoGrid)
{
    const int rate = 44100;
    const std::vector<float> silence(size_t(10 * rate), 0.0f);
    Analysis a(rate, int(silence.size()));
    a.detector->addSamples(silence.data(), nullptr, int(silence.size()), false);
    EXPECT_EQ(a.detector->getDetectedBpm(), -1.0);
    EXPECT_FALSE(a.detector->walker());

    LogCapture log;
    // A block of 0 frames with the flag set still ends the track. It creates the walker even
    // though there is no tempo to lay a grid with.
    a.detector->addSamples(silence.data(), nullptr, 0, true);
    EXPECT_TRUE(a.data->getRawMap()->allPositions().empty());
    EXPECT_EQ(a.detector->getDetectedBpm(), -1.0);
    EXPECT_EQ(a.detector->getCurrentBpm(), -1.0);
    EXPECT_TRUE(a.data->getCorrectedMap()->allPositions().empty());
    // The grid can still be set by hand.
    ASSERT_TRUE(a.detector->walker());
    a.detector->setInitialBpm(60.0);
    std::vector<int> expected;
    for (int p = 0; p < 10 * rate; p += rate)
        expected.push_back(p);
    EXPECT_EQ(a.data->getCorrectedMap()->allPositions(), expected);
}

TEST(BeatDetectorTest, CandidatesWithin120MillisecondsMakeOneBeat)
{
    struct Case { double gap; size_t beats; };
    for (const Case& c : {Case{0.10, 1}, Case{0.13, 2}}) {
        SCOPED_TRACE(c.gap);
        const std::vector<float> x = kicksAt({1.0, 1.0 + c.gap}, 44100, 3.0);
        Analysis a(44100, int(x.size()));
        a.feed(x);
        const std::vector<Beat> raw = a.data->getRawMap()->beats();
        ASSERT_EQ(raw.size(), c.beats);
        // The beat stays at the first kick, to within one window of 220 frames.
        EXPECT_NEAR(raw.front().position, 44100, 220);
        // type is a set of bits, so this tests for the low band whatever other bits are set.
        EXPECT_TRUE(raw.front().type & BeatMap::kLowBand);
    }
}

TEST(BeatDetectorTest, LowBandBeatsVoteForEveryEarlierBeatWithinFourSeconds)
{
    // Kicks every half second: each votes for the beats 0.5 … 3.5 s before it.
    const int rate = 48000;
    // At 48000 Hz half a second is 100 windows of 240 frames, so the kicks all fall at the same
    // place within a window.
    const std::vector<float> x = kicksAt(everyBeat(120.0, 0.5, 9.5), rate, 10.0);
    // The votes run from 120 BPM at 0.5 s down to about 17 BPM at 3.5 s, so the range has to start
    // low enough to hold them.
    Analysis a(rate, int(x.size()), 10, 500);
    a.feed(x);

    const std::vector<int> raw = a.data->getRawMap()->allPositions();
    ASSERT_EQ(raw.size(), 18u);
    BPMMap expected(10, 500);
    int votesOfLast = 0;
    for (size_t k = 0; k < raw.size(); ++k) {
        // Walks back from the nearest beat, so the first one too far away ends the search.
        // Comparing before the decrement lets the unsigned index visit 0 and stop.
        for (size_t j = k; j-- > 0;) {
            const double distance = raw[k] - raw[j];
            if (distance >= 4.0 * rate)
                break;
            // A distance of 24000 frames gives 60 · 48000 / 24000 = 120 BPM. The eighth beat back
            // lies 4 s away, which is already outside, hence seven votes for the last beat.
            expected.addCandidate(60.0 * rate / distance, 4.0);
            if (k + 1 == raw.size())
                ++votesOfLast;
        }
    }
    EXPECT_EQ(votesOfLast, 7);
    for (int i = 0; i < expected.tableSize(); ++i)
        ASSERT_NEAR(a.data->bpmMap().getBpmTableValue(i), expected.getBpmTableValue(i), 1e-9) << i + 10;
}

TEST(BeatDetectorTest, ShortTrackGetsOneUpdateAtItsLastBlock)
{
    const int rate = 44100;
    const std::vector<float> x = kicksAt(everyBeat(120.0, 0.2, 20.0), rate, 20.0);
    Analysis a(rate, int(x.size()));
    const int block = 4096;
    const int n = int(x.size());
    for (int i = 0; i < n; i += block) {
        const int count = std::min(block, n - i);
        const bool last = i + count >= n;
        a.detector->addSamples(x.data() + i, nullptr, count, last);
        if (!last) {
            // The track is shorter than the 30 seconds between updates, so nothing may appear
            // before the flag.
            ASSERT_EQ(a.detector->getDetectedBpm(), -1.0);
            ASSERT_FALSE(a.detector->walker());
        }
    }
    EXPECT_NEAR(a.detector->getDetectedBpm(), 120.0, 0.5);
    // The first update sets the initial tempo as well.
    EXPECT_DOUBLE_EQ(a.detector->getInitialTempo(), a.detector->getDetectedBpm());
}

TEST(BeatDetectorTest, TempoIsUpdatedEveryThirtySecondsOfAudio)
{
    const int rate = 44100;
    const std::vector<float> x = kicksAt(everyBeat(128.0, 0.1, 65.0), rate, 65.0);
    Analysis a(rate, int(x.size()));
    const int block = 44100;  // one second
    int swaps = 0;
    // An update swaps the corrected and the back map, so a changed address marks one. The pointer
    // is compared, not followed.
    BeatMap* current = a.data->getCorrectedMap().get();
    for (int i = 0; i < int(x.size()); i += block) {
        const int count = std::min(block, int(x.size()) - i);
        a.detector->addSamples(x.data() + i, nullptr, count, i + count >= int(x.size()));
        if (a.data->getCorrectedMap().get() != current) {
            current = a.data->getCorrectedMap().get();
            ++swaps;
            EXPECT_NEAR(a.detector->getDetectedBpm(), 128.0, 0.5) << i / rate;
        }
        if (i + count == 31 * rate) {
            EXPECT_EQ(swaps, 1);
        }
    }
    // After 31 s, after 61 s and at the end.
    EXPECT_EQ(swaps, 3);
}

TEST(BeatDetectorTest, StopRequestIgnoresTheBlockAndSkipsTheUpdate)
{
    const std::vector<float> x = kicksAt(everyBeat(120.0, 0.2, 5.0), 44100, 5.0);
    Analysis a(44100, int(x.size()));
    a.detector->stopRequested = true;
    // Although it is flagged as last, the block is dropped whole: no frame is counted and no final
    // update runs.
    a.detector->addSamples(x.data(), nullptr, int(x.size()), true);
    EXPECT_EQ(a.detector->framesProcessed(), 0);
    EXPECT_FALSE(a.detector->walker());
    EXPECT_EQ(a.detector->getDetectedBpm(), -1.0);

    a.detector->stopRequested = false;
    // The same samples can go in again from the start, since none were consumed the first time.
    a.detector->addSamples(x.data(), nullptr, int(x.size()), true);
    EXPECT_TRUE(a.detector->walker());
    EXPECT_NEAR(a.detector->getDetectedBpm(), 120.0, 1.0);
}

TEST(BeatDetectorTest, TempoMultiplierAppliesToEveryUpdate)
{
    const std::vector<float> x = kicksAt(everyBeat(120.0, 0.2, 20.0), 44100, 20.0);
    Analysis plain(44100, int(x.size()));
    plain.feed(x);
    Analysis doubled(44100, int(x.size()));
    // Set before any audio, so the update at the end already applies it: 120 becomes 240, which
    // doubles the beats in the grid, give or take one.
    doubled.detector->setTempoMultiplier(2.0);
    doubled.feed(x);
    EXPECT_NEAR(doubled.detector->getDetectedBpm(), 2.0 * plain.detector->getDetectedBpm(), 0.01);
    EXPECT_NEAR(double(doubled.data->getCorrectedMap()->allPositions().size()),
                2.0 * plain.data->getCorrectedMap()->allPositions().size(), 1.0);
}

TEST(BeatDetectorTest, SavedAnalysisLoadsIntoANewDetector)
{
    QTemporaryDir dir;
    const QString track = dir.path() + "/loop.wav";
    SyntheticTrack t;
    t.bpm = 128.0;
    t.seconds = 20.0;
    t.render();
    Analysis a(t.sampleRate, t.frames());
    a.feed(t.left, &t.right);
    ASSERT_TRUE(a.detector->save(track));

    Analysis b(t.sampleRate, t.frames());
    LogCapture log;
    ASSERT_TRUE(b.detector->load(track, false));
    ASSERT_TRUE(b.detector->walker());
    EXPECT_EQ(b.data->getCorrectedMap()->allPositions(), a.data->getCorrectedMap()->allPositions());
    // The tempo is taken again from the grid: the mean of its beat-to-beat tempi.
    EXPECT_NEAR(b.detector->getDetectedBpm(), a.detector->getDetectedBpm(), 0.05);
    // Every raw beat but one at frame 0 is in the file.
    std::vector<int> saved = a.data->getRawMap()->allPositions();
    saved.erase(std::remove(saved.begin(), saved.end(), 0), saved.end());
    EXPECT_EQ(b.data->getRawMap()->allPositions(), saved);

    // No file was saved for this track; a failed load must not leave a walker behind.
    Analysis c(t.sampleRate, t.frames());
    EXPECT_FALSE(c.detector->load(dir.path() + "/other.wav", false));
    EXPECT_FALSE(c.detector->walker());
}

TEST(BeatDetectorTest, LoadingAnAnchoredGridAppliesItsPhaseOffset)
{
    QTemporaryDir dir;
    const QString track = dir.path() + "/anchored.wav";
    const int rate = 44100;
    vyr::ref_ptr<BeatAnalysisData> source(new BeatAnalysisData(10.0, rate, 60, 250));
    source->setBpm(120.0);
    source->setPhaseOffset(0.5);
    // Lays beats through frame 22050 at that spacing, so the anchor set next, at 44100, falls on
    // an existing beat.
    source->getBackMap()->fillGrid(120.0, 22050);
    source->getBackMap()->setAnchor(44100, true);
    source->swapCorrectedMaps();
    ASSERT_TRUE(source->save(track));

    Analysis a(rate, 10 * rate);
    LogCapture log;
    ASSERT_TRUE(a.detector->load(track, false));
    // Half a beat is 11025 frames. Loading moves the beats by it and clears the offset, which
    // would otherwise count twice.
    EXPECT_EQ(a.data->getPhaseOffset(), 0.0);
    // The grid beat at frame 0 is not in the file; the next one moved by half a beat.
    EXPECT_EQ(a.data->getCorrectedMap()->findNext(-1).position, 22050 + 11025);
    EXPECT_TRUE(a.data->getCorrectedMap()->findNearest(44100 + 11025).isAnchor());
    // Moving all beats alike leaves their spacing, and with it the tempo, at 120.
    EXPECT_NEAR(a.detector->getDetectedBpm(), 120.0, 1e-9);
}

TEST(BeatDetectorTest, LineEnergyMeasuresOneWindowOfItsBand)
{
    std::vector<float> low(220), high(220);
    for (int i = 0; i < 220; ++i) {
        low[size_t(i)] = float(0.5 * std::sin(2.0 * kPi * 60.0 * i / 44100.0));
        high[size_t(i)] = float(0.5 * std::sin(2.0 * kPi * 12000.0 * i / 44100.0));
    }
    // Each measurement on fresh filters: their state carries over.
    auto energy = [](int line, const std::vector<float>& x) {
        Analysis a(44100, 44100);
        return a.detector->lineEnergy(line, x.data(), nullptr);
    };
    EXPECT_GT(energy(0, low), 10.0 * energy(2, low));
    EXPECT_GT(energy(2, high), 10.0 * energy(0, high));
    EXPECT_EQ(energy(3, low), 0.0);
    // The lower bound belongs to the range and the upper one does not.
    EXPECT_TRUE(BeatDetector::inRange(1.0, 1.0, 2.0));
    EXPECT_FALSE(BeatDetector::inRange(2.0, 1.0, 2.0));
}
