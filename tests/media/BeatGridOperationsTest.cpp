/*
 * Exercises the questions and edits a detector offers once a beat grid exists. Grid feeds one
 * second of silence flagged as last, which creates the walker without finding a tempo, and then
 * sets 120 BPM by hand, so positions are exact multiples of kBeat. Tests then change tempo, phase,
 * first bar, anchors or multiplier and compare the detector's answers or the map in the shared
 * data. A beat's place in the bar is its number less the beat phase offset, modulo 4.
 */
#include "media/BeatDetector.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kBeat = 22050;  // 120 BPM
// 882000 frames, or 40 beats of 22050. The last is beat 39 at 859950, since the end itself is not
// part of the grid.
constexpr int kFrames = 20 * kRate;

// A detector over a 20-second track with an even grid at 120 BPM from
// frame 0: beat k at k · 22050, numbered 4 + k, so its place in the bar is
// k modulo 4.
struct Grid
{
    vyr::ref_ptr<BeatAnalysisData> data{new BeatAnalysisData(20.0, kRate, 60, 250)};
    vyr::ref_ptr<BeatDetector> detector{new BeatDetector(kRate, kFrames, 5.0, data)};

    Grid()
    {
        LogCapture quiet;
        const std::vector<float> silence(kRate, 0.0f);
        // Without the flag, one second of audio would bring no update and so no walker. 200
        // windows of 220 frames are consumed and 100 frames are left over, which the test of
        // clones counts on.
        detector->addSamples(silence.data(), nullptr, kRate, true);
        detector->setInitialBpm(120.0);
    }
    std::vector<int> positions() const { return data->getCorrectedMap()->allPositions(); }
};

void expectBeat(const BeatDetector::BeatInfo& info, int position, int place, double phase)
{
    EXPECT_EQ(info.position, position);
    EXPECT_EQ(info.placeInBar, place);
    EXPECT_NEAR(info.phase, phase, 1e-9);
}

} // namespace

TEST(BeatGridOperationsTest, BeforeAnyAnalysisEverySearchIsEmpty)
{
    vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(20.0, kRate, 60, 250));
    vyr::ref_ptr<BeatDetector> detector(new BeatDetector(kRate, kFrames, 5.0, data));
    // An empty answer is all zeros, so these fields alone do not tell it from a beat at frame 0.
    expectBeat(detector->findNearestBeat(50000), 0, 0, 0.0);
    expectBeat(detector->findBeatBefore(50000), 0, 0, 0.0);
    EXPECT_EQ(detector->beatNumberAt(50000), 0);
    EXPECT_EQ(detector->countAnchors(), 0);
    BeatRecord records[4];
    // Starts at -1 to show that getBeats() writes the count even when there is no grid.
    int count = -1;
    detector->getBeats(records, 4, count);
    EXPECT_EQ(count, 0);
    bool valid = true;
    EXPECT_EQ(detector->localBpm(1000, &valid), -1.0);
    EXPECT_FALSE(valid);
    valid = true;
    // Without a tempo half a second per beat is assumed, the spacing of 120 BPM.
    EXPECT_EQ(detector->framesPerBeatAt(1000, &valid), kRate / 2.0);
    EXPECT_EQ(detector->gridPositionForTime(1.5), int(1.5 * kRate));
}

TEST(BeatGridOperationsTest, InitialTempoLaysAnEvenGrid)
{
    Grid g;
    const std::vector<int> p = g.positions();
    ASSERT_EQ(p.size(), 40u);
    for (size_t k = 0; k < p.size(); ++k)
        ASSERT_EQ(p[k], int(k) * kBeat);
    EXPECT_DOUBLE_EQ(g.detector->getDetectedBpm(), 120.0);
    EXPECT_DOUBLE_EQ(g.detector->getInitialTempo(), 120.0);
    EXPECT_DOUBLE_EQ(g.detector->framesPerBeat(), kBeat);
}

TEST(BeatGridOperationsTest, NearestBeatOnTheGrid)
{
    Grid g;
    struct Case { int at; int beat; int place; double phase; };
    // The phase is the part of a beat gone by since the last beat, whichever beat is nearest: 2205
    // frames after beat 3 is 0.1, and 2205 frames before it is 0.9, though the answer is still
    // beat 3.
    const Case cases[] = {
        {3 * kBeat + 2205, 3 * kBeat, 3, 0.1},
        {3 * kBeat - 2205, 3 * kBeat, 3, 0.9},
        {4 * kBeat, 4 * kBeat, 0, 0.0},
        {-500, 0, 0, 0.0},                       // clamped to the track
        {kFrames + 99999, 39 * kBeat, 3, 0.0},   // clamped to its end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const BeatDetector::BeatInfo info = g.detector->findNearestBeat(c.at);
        EXPECT_EQ(info.position, c.beat);
        EXPECT_EQ(info.placeInBar, c.place);
        // Outside the track the phase is not compared, so the 0.0 in those rows carries no
        // meaning.
        if (c.at >= 0 && c.at <= kFrames) {
            EXPECT_NEAR(info.phase, c.phase, 1e-9);
        }
    }
}

TEST(BeatGridOperationsTest, BeatBeforeExactlyOnAGridBeatIsThePreviousBeat)
{
    Grid g;
    // The phase is 0.0 although the beat returned lies a whole beat back.
    expectBeat(g.detector->findBeatBefore(3 * kBeat), 2 * kBeat, 2, 0.0);
    const BeatDetector::BeatInfo between = g.detector->findBeatBefore(3 * kBeat + 100);
    EXPECT_EQ(between.position, 3 * kBeat);
    EXPECT_EQ(between.placeInBar, 3);
    // The end of the track gives the empty answer, unlike findNearestBeat(), which clamps.
    expectBeat(g.detector->findBeatBefore(kFrames), 0, 0, 0.0);
}

TEST(BeatGridOperationsTest, DefinedTempoIgnoresTheGrid)
{
    Grid g;
    g.detector->setDefinedTempo(100.0);  // 26460 frames a beat
    // Beats of a defined tempo are counted from this position: 1000, 27460, 53920 and so on.
    g.data->setCurrentFirstBeatPostition(1000);
    EXPECT_DOUBLE_EQ(g.detector->getCurrentBpm(), 100.0);
    expectBeat(g.detector->findNearestBeat(1000 + 2 * 26460 + 10), 1000 + 2 * 26460, 2, 10.0 / 26460);
    expectBeat(g.detector->findNearestBeat(1000 + 2 * 26460 - 10), 1000 + 2 * 26460, 2, 1.0 - 10.0 / 26460);
    expectBeat(g.detector->findNearestBeat(600), 1000, 0, 0.0);
    // Exactly on a beat of the constant grid the beat itself is "before".
    expectBeat(g.detector->findBeatBefore(1000 + 3 * 26460), 1000 + 3 * 26460, 3, 0.0);
    // Before the first bar the search steps back from it.
    g.data->setCurrentFirstBeatPostition(60000);
    // 30000 lies between 60000 - 2 · 26460 = 7080 and 33540, so the answer is two beats back, and
    // -2 wraps to place 2.
    expectBeat(g.detector->findBeatBefore(30000), 60000 - 2 * 26460, 2, 0.0);
    EXPECT_DOUBLE_EQ(g.detector->localBpm(5000), 100.0);
}

TEST(BeatGridOperationsTest, FirstBarIsReducedIntoTheFirstBarAndCanBeCleared)
{
    Grid g;
    // Remembered so that clearing the first bar further down has a value other than 0 to bring
    // back.
    g.data->setBeatPhaseOffset(3);
    g.data->rememberBeatPhaseOffset();
    // 199450 frames less two whole bars of 88200 leaves 23050, which is the kBeat + 1000 expected
    // next.
    g.detector->setFirstBarPosition(2 * 4 * kBeat + kBeat + 1000);
    EXPECT_EQ(g.data->getDefinedFirstBarPosition(), kBeat + 1000);
    EXPECT_EQ(g.data->getBeatPhaseOffset(), 5 % 4);  // the beat at 22050 is number 5
    EXPECT_NEAR(g.data->getPhaseOffset(), 1000.0 / kBeat, 1e-12);
    EXPECT_EQ(g.detector->getFirstBarPosition(), kBeat + 1000);
    // The grid is now read shifted by the phase: the bar starts there.
    expectBeat(g.detector->findNearestBeat(5 * kBeat + 1000), 5 * kBeat + 1000, 0, 0.0);

    // -1 clears the setting and brings back the remembered offset. With an offset of 3 the first
    // number at place 0 is 7, which is beat 3.
    g.detector->setFirstBarPosition(-1);
    EXPECT_FALSE(g.data->hasDefinedFirstBarPosition());
    EXPECT_EQ(g.data->getBeatPhaseOffset(), 3);
    EXPECT_EQ(g.detector->getFirstBarPosition(), 3 * kBeat);  // the first beat with place 0
}

TEST(BeatGridOperationsTest, FirstBarBeforeTheBeatItIsNearestTo)
{
    Grid g;
    // 21050 is nearer to beat 1 than to beat 0, so the phase is measured back from beat 1 and
    // comes out negative.
    g.detector->setFirstBarPosition(kBeat - 1000);
    EXPECT_NEAR(g.data->getPhaseOffset(), -1000.0 / kBeat, 1e-12);
}

TEST(BeatGridOperationsTest, SameMultiplierTwiceDoublesOnlyOnce)
{
    Grid g;
    // Doubling puts a beat between every two: 40 beats become 79.
    struct Step { double multiplier; double bpm; size_t beats; };
    // The steps run on one grid, so their order counts. A multiplier is relative to the
    // unmultiplied tempo, 0.0 changes nothing and -1.0 undoes the factor. 4.0 puts three beats
    // into each of 39 gaps, 40 + 117 = 157. Halving keeps 20 beats, and filling their 19 gaps
    // gives 39, so the last beat does not come back.
    const Step steps[] = {
        {2.0, 240.0, 79}, {2.0, 240.0, 79}, {-1.0, 120.0, 40},
        {4.0, 480.0, 157}, {1.0, 120.0, 40}, {0.5, 60.0, 20}, {0.0, 60.0, 20}, {-1.0, 120.0, 39},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.multiplier);
        g.detector->setTempoMultiplier(s.multiplier);
        EXPECT_NEAR(g.detector->getDetectedBpm(), s.bpm, 1e-6);
        EXPECT_EQ(g.positions().size(), s.beats);
    }
    EXPECT_EQ(g.detector->tempoMultiplier(), 1.0);
}

TEST(BeatGridOperationsTest, MultiplierOnADefinedTempoScalesIt)
{
    Grid g;
    g.detector->setDefinedTempo(100.0);
    g.detector->setTempoMultiplier(2.0);
    EXPECT_DOUBLE_EQ(g.detector->getCurrentBpm(), 200.0);
    g.detector->setTempoMultiplier(-1.0);
    EXPECT_DOUBLE_EQ(g.detector->getCurrentBpm(), 100.0);
    EXPECT_DOUBLE_EQ(g.detector->getDetectedBpm(), 120.0);
}

TEST(BeatGridOperationsTest, GridPositionForTimeFollowsTheGrid)
{
    Grid g;
    // The grid has to start after 0 to leave time before it: 0.1 s is frame 4410, ahead of 10000.
    g.detector->setBpm(120.0, 10000);
    EXPECT_EQ(g.positions().front(), 10000);
    // Before the first grid beat: plain time.
    EXPECT_EQ(g.detector->gridPositionForTime(0.1), 4410);
    // On an even grid the mapping is the identity.
    for (double t : {0.5, 1.0, 3.3, 7.25})
        EXPECT_NEAR(g.detector->gridPositionForTime(t), t * kRate, 1.0) << t;
}

TEST(BeatGridOperationsTest, SetBpmFromAnAnchorClearsTheBarSettings)
{
    Grid g;
    g.data->setBeatPhaseOffset(2);
    g.data->setPhaseOffset(0.3);
    g.data->setDefinedFirstBarPosition(500);
    // A beat at 125 BPM is 21168 frames, so no earlier beat fits between 0 and 3000.
    g.detector->setBpm(125.0, 3000);
    EXPECT_EQ(g.data->getBeatPhaseOffset(), 0);
    EXPECT_EQ(g.data->getPhaseOffset(), 0.0);
    EXPECT_FALSE(g.data->hasDefinedFirstBarPosition());
    EXPECT_NEAR(g.detector->getDetectedBpm(), 125.0, 0.01);
    EXPECT_EQ(g.positions().front(), 3000);

    // setBpm() has left the initial tempo alone, so this returns to the 120 that Grid set.
    g.detector->resetToInitialTempo();
    EXPECT_NEAR(g.detector->getDetectedBpm(), 120.0, 0.01);
}

TEST(BeatGridOperationsTest, LocalTempoAroundAMovedBeat)
{
    Grid g;
    g.detector->setAnchor(4 * kBeat, true);
    g.detector->setAnchor(8 * kBeat, true);
    EXPECT_EQ(g.detector->countAnchors(), 2);
    // The beats between the moved one and the anchors are spread evenly: (44100 + 4410) / 2 =
    // 24255 frames a beat on the left and (44100 - 4410) / 2 = 19845 on the right.
    g.detector->moveBeat(6 * kBeat, 6 * kBeat + 4410);
    // Between the anchors the beats are spaced 1.1 and 0.9 beat apart.
    const std::vector<int> p = g.positions();
    EXPECT_EQ(p[5], 4 * kBeat + 24255);
    EXPECT_EQ(p[6], 6 * kBeat + 4410);
    EXPECT_NEAR(g.detector->localBpm(4 * kBeat + 100), 60.0 * kRate / 24255, 1e-6);
    EXPECT_NEAR(g.detector->localBpm(7 * kBeat + 100), 60.0 * kRate / 19845, 1e-6);
    EXPECT_NEAR(g.detector->framesPerBeatAt(7 * kBeat + 100), 19845.0, 1e-6);
    // The mean of the beat-to-beat tempi is the grid's tempo now.
    EXPECT_GT(g.detector->getDetectedBpm(), 120.0);
}

TEST(BeatGridOperationsTest, LocalTempoOfAnEvenGridIsTheTempo)
{
    Grid g;
    bool valid = true;
    EXPECT_DOUBLE_EQ(g.detector->localBpm(5 * kBeat + 10, &valid), 120.0);
    EXPECT_TRUE(valid);
    EXPECT_DOUBLE_EQ(g.detector->framesPerBeatAt(5 * kBeat + 10, &valid), kBeat);
}

TEST(BeatGridOperationsTest, FirstAnchorMovesTheGridByItsPhase)
{
    Grid g;
    g.data->setPhaseOffset(0.5);
    // The grid is read half a beat later than it is stored, so this is beat 2 as a caller sees it.
    // Moving the shift into the beats and clearing the phase keeps it at frame 55125.
    g.detector->setAnchor(2 * kBeat + kBeat / 2, true);
    EXPECT_EQ(g.data->getPhaseOffset(), 0.0);
    EXPECT_EQ(g.positions().front(), kBeat / 2);
    EXPECT_TRUE(g.data->getCorrectedMap()->findNearest(2 * kBeat + kBeat / 2).isAnchor());
    EXPECT_EQ(g.detector->countAnchors(), 1);
}

TEST(BeatGridOperationsTest, BeatsAreHandedOutWithPhaseAndBarNumbering)
{
    Grid g;
    g.data->setPhaseOffset(0.1);
    g.data->setBeatPhaseOffset(1);
    BeatRecord records[3];
    int count = 0;
    g.detector->getBeats(records, 3, count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(records[0].position, 2205);
    // The offset of 1 is added as 4 - 1 = 3, and 7 modulo 4 is 3, the same place as subtracting 1
    // would give.
    EXPECT_EQ(records[0].number, 4 + 3);
    EXPECT_EQ(records[2].position, 2 * kBeat + 2205);
    EXPECT_EQ(g.detector->beatNumberAt(2 * kBeat + 2205 + 10), 6 + 3);
    EXPECT_EQ(g.detector->setBeatPhaseOffset(2), 2);
    EXPECT_EQ(g.detector->getBeatPhaseOffset(), 2);
    // No offset was remembered in this test, so 0 comes back.
    EXPECT_EQ(g.detector->restoreBeatPhaseOffset(), 0);
    g.detector->renumberFrom(-5);
    // Number 4 less 5 is -1; a whole bar of 4 is added, giving 3, so the place is kept and the
    // number is not negative.
    EXPECT_EQ(g.data->getCorrectedMap()->findNext(-1).type, 4 - 5 + 4);
}

TEST(BeatGridOperationsTest, RangeChangesReachTheTable)
{
    Grid g;
    EXPECT_TRUE(g.detector->setBpmRange(80, 180));
    // False means that the limits already had these values, not that they were refused.
    EXPECT_FALSE(g.detector->setBpmRange(80, 180));
    EXPECT_EQ(g.data->bpmMap().getMinBpm(), 80);
    g.detector->setStoredBpm(99.0);
    EXPECT_DOUBLE_EQ(g.detector->getDetectedBpm(), 120.0);
}

TEST(BeatGridOperationsTest, NoTempoEverDividesByZeroOrLoopsForever)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double tempo : {0.0, -5.0, 1e-300, 1e300, inf, nan, 1e9, 0.001}) {
        SCOPED_TRACE(tempo);
        Grid g;
        LogCapture quiet;
        g.detector->setBpm(tempo, 0);
        g.detector->setInitialBpm(tempo);
        for (int position : {0, 5000, kFrames - 1, kFrames + 5, -7}) {
            g.detector->findNearestBeat(position);
            g.detector->findBeatBefore(position);
            g.detector->beatNumberAt(position);
            g.detector->localBpm(position);
            // tempo == tempo is false only for NaN, so the spacing must be finite for the other
            // values and is left open for that one.
            EXPECT_TRUE(std::isfinite(g.detector->framesPerBeatAt(position)) || !(tempo == tempo));
        }
        g.detector->gridPositionForTime(3.0);
        g.detector->setFirstBarPosition(123456);
        g.detector->getFirstBarPosition();
        g.detector->setTempoMultiplier(2.0);
        g.detector->setTempoMultiplier(-1.0);
        g.detector->setTempoMultiplier(0.0);
        g.detector->moveBeat(kBeat, kBeat + 100);
        g.detector->setAnchor(0, true);
        g.detector->resetToInitialTempo();

        // A defined tempo is worked out without the grid, so it needs its own round of calls.
        g.detector->setDefinedTempo(tempo);
        g.detector->findNearestBeat(70000);
        g.detector->findBeatBefore(70000);
        g.detector->setTempoMultiplier(0.5);
        // Arriving here is the result: the calls above mainly have to finish, whatever they
        // answer.
        SUCCEED();
    }
}

TEST(BeatGridOperationsTest, FindBeatAfterTakesTheNextGridBeatWithItsPlaceInTheBar)
{
    Grid g;
    struct Case
    {
        int at;
        int position;
        int place;
    };
    // The search is strict: a query on beat 1 answers beat 2, while one frame before beat 7
    // answers beat 7.
    for (const Case& c : {Case{1000, kBeat, 1}, Case{kBeat, 2 * kBeat, 2}, Case{3 * kBeat + 5, 4 * kBeat, 0},
                          Case{7 * kBeat - 1, 7 * kBeat, 3}}) {
        const BeatDetector::BeatInfo after = g.detector->findBeatAfter(c.at);
        EXPECT_EQ(after.position, c.position) << c.at;
        EXPECT_EQ(after.placeInBar, c.place) << c.at;
    }
    // Past the track, or without a tempo, there is none.
    expectBeat(g.detector->findBeatAfter(kFrames + 10), 0, 0, 0.0);
}

TEST(BeatGridOperationsTest, BarIndexCountsWholeBars)
{
    Grid g;
    EXPECT_EQ(g.detector->barIndexAt(10), g.detector->beatNumberAt(10) / 4);
    EXPECT_EQ(g.detector->barIndexAt(4 * kBeat + 10) - g.detector->barIndexAt(10), 1);
    // Beat 13 has number 17, and 17 / 4 gives bar 4; beat 0 has number 4 and gives bar 1, so they
    // are 3 apart.
    EXPECT_EQ(g.detector->barIndexAt(13 * kBeat + 10) - g.detector->barIndexAt(10), 3);
}

TEST(BeatGridOperationsTest, SetBpmKeepGridLaysANewTempoFromTheFirstBeatAndKeepsTheBar)
{
    Grid g;
    g.detector->setFirstBarPosition(kBeat);
    g.detector->setBpmKeepGrid(100.0);
    EXPECT_DOUBLE_EQ(g.detector->getCurrentBpm(), 100.0);
    const std::vector<int> p = g.positions();
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 26460);   // 44100 · 60 / 100
    // The first bar keeps its frame, 22050, though the second beat of the new grid lies at 26460.
    EXPECT_EQ(g.detector->getFirstBarPosition(), kBeat);
    g.detector->setBpmKeepGrid(0.0);   // refused
    EXPECT_DOUBLE_EQ(g.detector->getCurrentBpm(), 100.0);
}

TEST(BeatGridOperationsTest, ShiftAnchorsMovesEveryBeat)
{
    Grid g;
    const std::vector<int> before = g.positions();
    // The last beat, at 859950, is still inside the 882000 frames after the shift, so none is
    // lost.
    g.detector->shiftAnchors(300);
    const std::vector<int> after = g.positions();
    ASSERT_EQ(after.size(), before.size());
    for (size_t k = 0; k < after.size(); ++k)
        EXPECT_EQ(after[k], before[k] + 300);
}

TEST(BeatGridOperationsTest, ACloneAnswersAndEditsOnItsOwn)
{
    Grid g;
    g.detector->setFirstBarPosition(kBeat);
    vyr::ref_ptr<BeatDetector> copy = g.detector->clone();
    copy->refreshGrid();
    EXPECT_DOUBLE_EQ(copy->getCurrentBpm(), 120.0);
    EXPECT_EQ(copy->getFirstBarPosition(), kBeat);
    EXPECT_EQ(copy->findBeatBefore(3 * kBeat + 7).position, g.detector->findBeatBefore(3 * kBeat + 7).position);
    EXPECT_EQ(copy->indexedPosition(2), g.detector->indexedPosition(2));

    // Both edits go to the copy, so the original's tempo, first bar and beats must stay put; they
    // would move if the two shared their data.
    copy->setBpm(100.0, 0);
    copy->setFirstBarPosition(2 * kBeat);
    EXPECT_DOUBLE_EQ(g.detector->getCurrentBpm(), 120.0);
    EXPECT_EQ(g.detector->getFirstBarPosition(), kBeat);
    EXPECT_EQ(g.positions()[1], kBeat);
    EXPECT_DOUBLE_EQ(copy->getCurrentBpm(), 100.0);

    // The copy goes on feeding where the original stopped: the part window
    // the second of silence left over is completed first.
    const std::vector<float> silence(4096, 0.0f);
    LogCapture quiet;
    copy->addSamples(silence.data(), nullptr, 4096, false);
    const int window = copy->windowSize();
    // The 100 frames left over and the 4096 new ones make 4196, which holds 19 whole windows of
    // 220, so the copy moves on by 4180 frames.
    EXPECT_EQ(copy->framesProcessed() - g.detector->framesProcessed(), (kRate % window + 4096) / window * window);
}
