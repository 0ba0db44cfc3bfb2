/*
 * Checks how a WaveformSampler turns raw peak bytes into levels of maxima and answers column
 * queries from them. A test usually sets the track length, then the rate, feeds floats through
 * addWaveformData and compares the getters with fixed values. Level d holds the maximum of each
 * complete run of d + 1 peaks, and one peak covers 256 frames. Levels between the eager and the
 * coarse range exist only once peakValue has needed them. Further tests cover the loaded ratio,
 * the reset by a new or aborted file, and the signals.
 */
#include "WaveformTestSupport.h"

#include "waveform/WaveformSampler.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <random>

namespace {

// A level that is not built and one that is built but empty both come back as an empty vector, so
// a test that must tell them apart calls level() itself.
QVector<float> levelValues(const WaveformSampler& s, int d)
{
    const QVector<float>* level = s.level(d);
    return level ? *level : QVector<float>();
}

// ---------------------------------------------------------------- track length and rate

struct TrackCase
{
    const char* what;
    int length;
    double rate;
    // Whole seconds of track: 80000 / 44100 is cut down to 1. A 0 also tells the loop that the
    // rate must be refused.
    int levelCount;
    int firstHighLevel;
    // Depends on the length alone, at 256 frames a peak, so a refused rate leaves it standing:
    // 441000 / 256 = 1722.
    int expectedPeakCount;
    int beats;            // placeholder beats
    int beatSpacing;      // placeholder beat length
    // The track length divided by the beat count, which differs from the spacing when the beats do
    // not fill the track: 80000 / 3 = 26666, and 16384 / 32 = 512.
    int regularBeatLength;
};

TEST(WaveformSamplerTrackTest, LengthAndRateSetLevelsPeaksAndPlaceholderGrid)
{
    const TrackCase cases[] = {
        {"ten seconds", 441000, 44100.0, 10, 0, 1722, 20, 22050, 22050},
        {"shorter than two seconds", 80000, 44100.0, 1, 0, 312, 3, 22050, 26666},
        {"a hundred seconds", 4410000, 44100.0, 100, 80, 17226, 200, 22050, 22050},
        {"shorter than one beat", 10000, 44100.0, 1, 0, 39, 0, 0, 0},
        {"lowest rate", 16384, 1000.0, 16, 0, 64, 32, 500, 512},
        {"rate below an audio rate", 441000, 999.0, 0, 0, 1722, 0, 0, 0},
        {"rate zero", 441000, 0.0, 0, 0, 1722, 0, 0, 0},
        {"rate not a number", 441000, std::nan(""), 0, 0, 1722, 0, 0, 0},
        {"rate infinite", 441000, std::numeric_limits<double>::infinity(), 0, 0, 1722, 0, 0, 0},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.what);
        WaveformSampler s(0);
        QSignalSpy grids(&s, &WaveformSampler::phaseGridMarkersLoaded);
        s.setTrackLength(c.length);
        s.setSampleRate(c.rate);
        EXPECT_EQ(s.levelCount(), c.levelCount);
        EXPECT_EQ(s.firstHighLevel(), c.firstHighLevel);
        EXPECT_EQ(s.expectedPeakCount(), c.expectedPeakCount);
        EXPECT_EQ(s.gridMarkers().size(), c.beats);
        EXPECT_EQ(s.regularBeatLength(), c.regularBeatLength);
        const bool refused = c.levelCount == 0;
        EXPECT_EQ(grids.count(), refused ? 0 : 1);
        if (refused) {
            EXPECT_EQ(s.sampleRate(), 0.0);
            continue;
        }
        EXPECT_EQ(s.sampleRate(), c.rate);
        for (int i = 0; i < s.gridMarkers().size(); ++i) {
            const BeatMarker& beat = *s.gridMarkers()[i];
            EXPECT_EQ(beat.position, i * c.beatSpacing);
            EXPECT_EQ(beat.beatNumber, i);
            EXPECT_EQ(beat.downbeat, i % 4 == 0);
            EXPECT_FALSE(beat.anchored);
        }
    }
}

// ---------------------------------------------------------------- levels

TEST(WaveformSamplerPeaksTest, FivePeaksFillCompleteRunsAndTheSixthExtendsThem)
{
    WaveformSampler s(0);
    s.setTrackLength(441000);
    s.setSampleRate(44100);
    QSignalSpy processed(&s, &WaveformSampler::newSamplesProcessed);

    // Runs fill from the front and an unfinished one is left out. Level 1 takes max(0.1, 0.7) and
    // max(0.3, 0.9) while 0.2 waits for a partner; level 2 has only its first three peaks; level 4
    // covers all five; level 5 would need a sixth.
    s.addWaveformData(peakBytes({0.1f, 0.7f, 0.3f, 0.9f, 0.2f}));
    ASSERT_EQ(s.levelsHeld(), 10);
    EXPECT_EQ(levelValues(s, 0), QVector<float>({0.1f, 0.7f, 0.3f, 0.9f, 0.2f}));
    EXPECT_EQ(levelValues(s, 1), QVector<float>({0.7f, 0.9f}));
    EXPECT_EQ(levelValues(s, 2), QVector<float>({0.7f}));
    EXPECT_EQ(levelValues(s, 4), QVector<float>({0.9f}));
    EXPECT_EQ(levelValues(s, 5), QVector<float>());
    EXPECT_FLOAT_EQ(s.maxPeak(), 0.9f);
    EXPECT_EQ(s.processedPeaks(), 5);
    EXPECT_EQ(processed.count(), 1);

    // This peak completes a waiting run in three of the levels: max(0.2, 0.4) = 0.4 in level 1,
    // max(0.9, 0.2, 0.4) = 0.9 in level 2, and the first run of level 5. Values already there stay
    // as they were.
    s.addWaveformData(peakBytes({0.4f}));
    EXPECT_EQ(levelValues(s, 1), QVector<float>({0.7f, 0.9f, 0.4f}));
    EXPECT_EQ(levelValues(s, 2), QVector<float>({0.7f, 0.9f}));
    EXPECT_EQ(levelValues(s, 5), QVector<float>({0.9f}));
    EXPECT_EQ(s.processedPeaks(), 6);
    EXPECT_EQ(processed.count(), 2);
}

TEST(WaveformSamplerPeaksTest, PeaksBeforeTheLengthStillCountForTheMaximum)
{
    WaveformSampler s(0);
    s.addWaveformData(peakBytes({0.2f, 0.6f}));
    EXPECT_FLOAT_EQ(s.maxPeak(), 0.6f);
    s.addWaveformData(peakBytes({1.5f})); // outside 0..1: counted, never drawn
    EXPECT_FLOAT_EQ(s.maxPeak(), 1.5f);
    EXPECT_FALSE(s.hasData()); // no length yet
    EXPECT_EQ(s.peakValue(0.0, 0.5), 0.0f);
}

TEST(WaveformSamplerPeaksTest, LongTrackBuildsTheEagerAndTheCoarseLevelsOnly)
{
    WaveformSampler s(0);
    s.setInitialZoom(40.0f);
    EXPECT_EQ(s.eagerLevels(), 34);
    s.setTrackLength(100000); // 100 s at 1000 Hz: 100 levels, coarse from 80
    s.setSampleRate(1000.0);
    s.addWaveformData(peakBytes(QVector<float>(390, 0.5f)));
    ASSERT_EQ(s.levelsHeld(), 100);
    for (int d = 0; d < 100; ++d) {
        SCOPED_TRACE(d);
        // Index 79 holds runs of 80 peaks, so the coarse range that starts at 80 begins one index
        // earlier. Indexes 34 to 78 stay null, since nothing here reads a column that needs them.
        const bool built = d < 34 || d >= 79;
        EXPECT_EQ(s.level(d) != nullptr, built);
        if (built) {
            EXPECT_EQ(s.level(d)->size(), 390 / (d + 1));
        }
    }
}

TEST(WaveformSamplerPeaksTest, ALevelBetweenTheRangesIsBuiltOnFirstLookUpAndKeptUpToDate)
{
    WaveformSampler s(0);
    s.setInitialZoom(40.0f);
    s.setTrackLength(100000);
    s.setSampleRate(1000.0);
    QVector<float> peaks(390);
    for (int i = 0; i < peaks.size(); ++i)
        peaks[i] = float(i % 97) / 100.0f;
    // The level is first built from these 200 peaks, giving 3 complete runs of 51, and must grow
    // to 7 when the rest arrives.
    s.addWaveformData(peakBytes(peaks.mid(0, 200)));
    // level() builds nothing, so this look leaves the level missing; peakValue below is the call
    // that creates it.
    ASSERT_EQ(s.level(50), nullptr);

    // A column 50.5 peaks wide reads runs of 51 peaks.
    const double span = 50.5 / 390.0;
    EXPECT_FLOAT_EQ(s.peakValue(0.0, span), 0.50f); // max of peaks 0..50
    ASSERT_NE(s.level(50), nullptr);
    EXPECT_EQ(s.onDemandLevels(), QList<int>({50}));
    EXPECT_EQ(s.level(50)->size(), 200 / 51);

    s.addWaveformData(peakBytes(peaks.mid(200)));
    EXPECT_EQ(s.level(50)->size(), 390 / 51);
    EXPECT_EQ(s.onDemandLevels(), QList<int>({50}));
}

// A column reads the level whose run matches its width, at its start
// snapped down to a whole column.
TEST(WaveformSamplerPeaksTest, ColumnReadsTheLevelOfItsWidth)
{
    WaveformSampler s(0);
    s.setTrackLength(16384); // 64 peaks, 16 levels at 1000 Hz
    s.setSampleRate(1000.0);
    QVector<float> peaks(64);
    for (int i = 0; i < 64; ++i)
        peaks[i] = float(i) / 100.0f;
    peaks[20] = 1.25f;  // stored, never drawn
    peaks[21] = -0.5f;
    s.addWaveformData(peakBytes(peaks));

    struct Column
    {
        const char* what;
        // A fraction of the track, unlike width: 10.0 / 64 is where peak 10 begins.
        double start;
        double width; // in peaks
        float expected;
    } columns[] = {
        {"half a peak wide: level 0", 10.0 / 64, 0.5, 0.10f},
        {"one and a half peaks: level 1, runs of two", 0.0, 1.5, 0.01f},
        {"start snapped down to a whole column", 0.5, 1.5, 0.31f},
        {"two and a half peaks: level 2, runs of three", 27.0 / 64, 2.5, 0.26f},
        {"a value above 1 reads 0", 20.0 / 64, 0.5, 0.0f},
        {"a negative value reads 0", 21.0 / 64, 0.5, 0.0f},
        {"wider than the levels: the last level", 0.0, 200.0, 0.15f},
        {"before the track: the first run", -0.25, 1.0, 0.01f},
        {"at the end: nothing", 1.0, 1.0, 0.0f},
        {"far past the end: the last run", 2.0, 1.0, 0.63f},
        {"no width", 0.25, 0.0, 0.0f},
        {"negative width", 0.25, -1.0, 0.0f},
    };
    // The width in peaks, cut down to a whole number and capped at the last level, picks the
    // level. For 2.5 peaks from peak 27 that is level 2; 27 / 2.5 snaps down to column 10, which
    // starts at peak 25, and 25 / 3 falls in run 8, peaks 24 to 26, so 0.26 comes back. Without
    // the snap, run 9 would answer 0.29.
    for (const Column& c : columns) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(s.peakValue(c.start, c.start + c.width / 64), c.expected);
    }
    // NaN makes ordinary comparisons false, so a plain range check could let it through to an
    // index.
    EXPECT_EQ(s.peakValue(std::nan(""), 0.5), 0.0f);
}

TEST(WaveformSamplerPeaksTest, MipMapIndexOfATimeSpan)
{
    WaveformSampler s(0);
    EXPECT_EQ(s.calculateMipMapIndex(0.5), -1); // no levels
    s.setTrackLength(441000);
    s.setSampleRate(44100);
    s.addWaveformData(peakBytes({0.5f}));
    // Spans are fractions of the track, scaled by the 1722 peaks expected and not by the one held:
    // 0.005 is 8.61 peaks, so index 8. At 0.006, which is 10.3 peaks, the index stops at 9, the
    // last of 10 levels. Zero and negative spans give 0, not the -1 that means no levels.
    const struct
    {
        double span;
        int index;
    } cases[] = {{0.0, 0}, {-0.1, 0}, {0.001, 1}, {0.002, 3}, {0.005, 8}, {0.006, 9}, {1.0, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(s.calculateMipMapIndex(c.span), c.index) << c.span;
}

// Levels grown chunk by chunk, with chunks that end in the middle of a
// float, equal levels built from all the data at once.
TEST(WaveformSamplerPeaksTest, LevelsExtendedOverOddChunksEqualLevelsBuiltAtOnce)
{
    std::mt19937 random(72);
    std::uniform_int_distribution<int> chunkSize(1, 97);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    QVector<int> sizes(1000);
    int total = 0;
    for (int& size : sizes)
        total += size = chunkSize(random);
    // Rounded up to whole floats, so the data can be up to 3 bytes longer than the drawn sizes;
    // the last chunk takes the rest.
    QVector<float> peaks((total + 3) / 4);
    for (float& p : peaks)
        p = value(random);
    const QByteArray all = peakBytes(peaks);
    QList<QByteArray> chunks;
    int at = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const int size = i + 1 == sizes.size() ? all.size() - at : sizes[i];
        chunks.append(all.mid(at, size));
        at += size;
    }
    ASSERT_EQ(at, all.size());

    const int length = peaks.size() * 256; // about 54 s: eager and coarse ranges differ
    auto prepared = [length](WaveformSampler& s) {
        s.setInitialZoom(40.0f);
        s.setTrackLength(length);
        s.setSampleRate(44100.0);
    };
    WaveformSampler whole(0);
    prepared(whole);
    whole.addWaveformData(all);

    WaveformSampler pieces(0);
    prepared(pieces);
    ASSERT_GE(pieces.levelCount(), 50);
    int midFloat = 0;
    for (int i = 0; i < chunks.size(); ++i) {
        pieces.addWaveformData(chunks[i]);
        // peaks() is raw bytes, so a remainder by 4 means the chunk just added ended inside a
        // float.
        midFloat += pieces.peaks().size() % 4 != 0;
        if (i == 300) // a level asked for halfway is extended from then on
            pieces.peakValue(0.0, 40.5 / pieces.expectedPeakCount());
    }
    EXPECT_GT(midFloat, 100);
    // The same look-up on the other sampler, so that both hold index 40, runs of 41 peaks, which
    // lies beyond the 34 eager levels.
    whole.peakValue(0.0, 40.5 / whole.expectedPeakCount());

    EXPECT_EQ(pieces.peaks(), whole.peaks());
    EXPECT_EQ(pieces.processedPeaks(), whole.processedPeaks());
    EXPECT_EQ(pieces.maxPeak(), whole.maxPeak());
    ASSERT_EQ(pieces.levelsHeld(), whole.levelsHeld());
    for (int d = 0; d < whole.levelsHeld(); ++d) {
        SCOPED_TRACE(d);
        ASSERT_EQ(pieces.level(d) != nullptr, whole.level(d) != nullptr);
        if (whole.level(d)) {
            EXPECT_EQ(*pieces.level(d), *whole.level(d));
        }
    }
    EXPECT_NE(whole.level(40), nullptr);
}

// ---------------------------------------------------------------- loaded part and data

TEST(WaveformSamplerPeaksTest, LoadedRatioIsTheProcessedPartWithinZeroAndOne)
{
    // The ratio is the peaks processed over the peaks the length calls for, capped at 1: 25 out of
    // 25600 / 256 = 100 gives 0.25. A zero or negative length gives 1 as well, yet hasData stays
    // false there, because it needs both a positive length and at least one peak.
    const struct
    {
        const char* what;
        int length;
        int peaks;
        double ratio;
        bool hasData;
    } cases[] = {
        {"no length", 0, 3, 1.0, false},
        {"nothing processed", 25600, 0, 0.0, false},
        {"a quarter", 25600, 25, 0.25, true},
        {"all", 25600, 100, 1.0, true},
        {"more peaks than the length", 25600, 120, 1.0, true},
        {"shorter than 64 frames", 40, 1, 1.0, true},
        {"negative length", -256, 2, 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WaveformSampler s(0);
        s.setTrackLength(c.length);
        if (c.peaks > 0)
            s.addWaveformData(peakBytes(QVector<float>(c.peaks, 0.5f)));
        EXPECT_DOUBLE_EQ(s.loadedRatio(), c.ratio);
        EXPECT_EQ(s.hasData(), c.hasData);
    }
}

TEST(WaveformSamplerPeaksTest, NewFileResetsTheTrackAndKeepsTheRate)
{
    WaveformSampler s(1);
    s.setInitialZoom(10.0f);
    s.setTrackLength(441000);
    s.setSampleRate(44100.0);
    s.addWaveformData(peakBytes({0.3f, 0.8f}));
    s.setCueMarker(100);
    s.setLoopInMarker(200);
    s.setLoopOutMarker(300);
    s.setQuickCueMarker(2, 400);
    QSignalSpy newTrack(&s, &WaveformSampler::newTrack);
    QSignalSpy aborted(&s, &WaveformSampler::fileLoadAborted);

    s.newFile();
    EXPECT_EQ(newTrack.count(), 1);
    EXPECT_FALSE(s.hasData());
    EXPECT_EQ(s.trackLength(), 0);
    EXPECT_EQ(s.maxPeak(), 0.0f);
    EXPECT_EQ(s.processedPeaks(), 0);
    EXPECT_EQ(s.levelsHeld(), 0);
    EXPECT_TRUE(s.gridMarkers().isEmpty());
    EXPECT_EQ(s.cue(), nullptr);
    EXPECT_EQ(s.loopIn(), nullptr);
    EXPECT_EQ(s.loopOut(), nullptr);
    ASSERT_EQ(s.quickCues().size(), 5);
    // Quick cues are reset rather than removed: five stay, with position -1 for unset and numbers
    // counted from 1.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.quickCues()[i]->position, -1);
        EXPECT_EQ(s.quickCues()[i]->number, i + 1);
        EXPECT_EQ(s.quickCues()[i]->kind, WaveformMarker::QuickCue);
    }
    // What the next track sets again stays until then.
    EXPECT_EQ(s.sampleRate(), 44100.0);
    EXPECT_EQ(s.levelCount(), 10);
    EXPECT_EQ(s.eagerLevels(), 10);
    EXPECT_EQ(s.expectedPeakCount(), 1722);

    // Data is loaded again so that the abort has something to clear. It drops the data as newFile
    // does but reports itself through fileLoadAborted alone, hence newTrack still at 1.
    s.setTrackLength(441000);
    s.addWaveformData(peakBytes({0.3f}));
    s.abortingFileLoading();
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_EQ(newTrack.count(), 1);
    EXPECT_FALSE(s.hasData());
}

TEST(WaveformSamplerPeaksTest, FileLoadedCountsThePeaksHeldAndAnnouncesTheTrack)
{
    WaveformSampler s(0);
    s.setTrackLength(441000);
    s.setSampleRate(44100.0);
    s.addWaveformData(peakBytes(QVector<float>(1700, 0.1f)));
    QSignalSpy loaded(&s, &WaveformSampler::newTrackLoaded);
    // The length promised 1722 peaks and 1700 arrived; the end of the load replaces the estimate
    // with the number held.
    s.fileLoaded();
    EXPECT_EQ(s.expectedPeakCount(), 1700);
    EXPECT_EQ(loaded.count(), 1);
}

TEST(WaveformSamplerPeaksTest, DrawnEdgesAndScratchModeAreAnnounced)
{
    WaveformSampler s(0);
    QSignalSpy left(&s, &WaveformSampler::mostLeftSampleChanged);
    QSignalSpy right(&s, &WaveformSampler::mostRightSampleChanged);
    QSignalSpy mode(&s, &WaveformSampler::scratchWheelModeChanged);
    s.setMostLeftSample(0); // unchanged
    s.setMostLeftSample(10);
    s.setMostLeftSample(10);
    s.setMostRightSample(900);
    // Of the three calls only the step from 0 to 10 emits: the edge starts at 0 and a repeated
    // value is silent.
    EXPECT_EQ(left.count(), 1);
    EXPECT_EQ(right.count(), 1);
    EXPECT_EQ(s.mostLeftSample(), 10);
    EXPECT_EQ(s.mostRightSample(), 900);
    s.setScratchWheelMode(2);
    ASSERT_EQ(mode.count(), 1);
    EXPECT_EQ(mode[0][0].toInt(), 2);
}

TEST(WaveformSamplerPeaksTest, InitialZoomGivesPairsOfEagerLevels)
{
    // The counts come out even, and a zero, negative or NaN zoom asks for no eager level at all.
    const struct
    {
        float seconds;
        int levels;
    } cases[] = {{40.0f, 34}, {10.0f, 10}, {1.0f, 2}, {0.0f, 0}, {-3.0f, 0}, {std::nanf(""), 0}};
    for (const auto& c : cases) {
        WaveformSampler s(0);
        s.setInitialZoom(c.seconds);
        EXPECT_EQ(s.eagerLevels(), c.levels) << c.seconds;
    }
}

} // namespace
