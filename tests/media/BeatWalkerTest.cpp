/*
 * Tests how BeatWalker turns raw detected beats into a corrected beat grid. Raw beats go into the
 * raw map of a BeatAnalysisData; walk() or fillGrid() then lays the corrected map, and the tests
 * read back its positions along with the tempo, the original phase and the bar phase. Further
 * tests halve, double or edit a finished grid and check that tempo and phase follow. The walker
 * and the data object share their state, so a tempo set on one is used by the other.
 */
#include "media/BeatAnalysisData.h"
#include "media/BeatWalker.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// 1000 frames a second keeps the numbers readable: 120 BPM is 500 frames.
constexpr int kRate = 1000;
constexpr double kSeconds = 10.0;
// Has to stay equal to kSeconds · kRate, as the data takes the length in seconds and the walker
// takes it in frames.
constexpr int kFrames = 10000;

struct Fixture
{
    vyr::ref_ptr<BeatAnalysisData> data{new BeatAnalysisData(kSeconds, kRate, 60, 250)};
    // Declared after data because members are initialised in order of declaration and the walker
    // is built from it.
    vyr::ref_ptr<BeatWalker> walker{new BeatWalker(data, kRate, kFrames, 5.0)};

    void lowBeat(int position) { data->getRawMap()->add(position, 1.0, 1); }
    std::vector<int> grid() const { return walker->correctedMap()->allPositions(); }
};

} // namespace

TEST(BeatWalkerTest, WalkWithoutLowBandBeatsLaysAConstantGridFromZero)
{
    Fixture f;
    // These beats sit at 250, 750 and so on. A grid starting at 0 therefore shows that they had no
    // say in the phase.
    for (int p = 250; p < kFrames; p += 500)
        f.data->getRawMap()->add(p, 1.0, 4);  // high band only
    f.walker->walk(120.0, true);
    EXPECT_DOUBLE_EQ(f.data->getBpm(), 120.0);
    std::vector<int> expected;
    for (int p = 0; p < kFrames; p += 500)
        expected.push_back(p);
    EXPECT_EQ(f.grid(), expected);
    EXPECT_EQ(f.data->getOriginalPhase(), 0);
    EXPECT_TRUE(f.walker->correctedMap()->isComplete());
    EXPECT_EQ(f.walker->correctedMap(), f.data->getCorrectedMap());
    EXPECT_EQ(f.walker->indexedPosition(1), 500);
}

TEST(BeatWalkerTest, WalkFollowsRegularLowBandBeats)
{
    Fixture f;
    std::srand(7);
    // Each beat strays by -4 to 4 frames from an exact 500 frame spacing. The walk is started at
    // 119 BPM, so it has to find the 120 from the beats.
    for (int k = 0; k * 500 + 230 < kFrames; ++k)
        f.lowBeat(230 + 500 * k + (std::rand() % 9) - 4);
    f.walker->walk(119.0, true);
    const std::vector<int> grid = f.grid();
    ASSERT_EQ(grid.size(), 20u);
    for (size_t k = 0; k < grid.size(); ++k)
        EXPECT_NEAR(grid[k], 230 + 500 * int(k), 6) << k;
    EXPECT_NEAR(f.data->getBpm(), 120.0, 0.2);
    EXPECT_NEAR(f.data->getOriginalPhase(), 230, 6);
    // The first beat is confirmed by a raw beat: it starts the bar.
    EXPECT_EQ(f.data->getBeatPhaseOffset(), 0);
}

TEST(BeatWalkerTest, WalkFillsAGapOnTheGrid)
{
    Fixture f;
    for (int k = 0; k * 500 + 100 < kFrames; ++k)
        if (k < 7 || k > 10)
            f.lowBeat(100 + 500 * k);
    f.walker->walk(120.0, true);
    const std::vector<int> grid = f.grid();
    ASSERT_EQ(grid.size(), 20u);
    for (size_t k = 0; k < grid.size(); ++k)
        EXPECT_NEAR(grid[k], 100 + 500 * int(k), 2) << k;
}

TEST(BeatWalkerTest, WalkKeepsTheGridMostBeatsAgreeOn)
{
    Fixture f;
    // The main grid with a break in which a short series runs off-beat.
    for (int k = 0; k < 8; ++k)
        f.lowBeat(230 + 500 * k);
    // The main series would have beats at 4230, 4730 and 5230 here, so these three are half a
    // beat, 250 frames, off.
    for (int p : {4480, 4980, 5480})
        f.lowBeat(p);
    for (int k = 12; 230 + 500 * k < kFrames; ++k)
        f.lowBeat(230 + 500 * k);
    f.walker->walk(120.0, true);
    for (int p : f.grid()) {
        // Distance to the nearest point of the main grid, on either side: 227 gives |247 - 250| =
        // 3, 233 gives |253 - 250| = 3, and 4480 gives |0 - 250| = 250.
        const int offBeat = std::abs((p - 230 + 250) % 500 - 250);
        EXPECT_LE(offBeat, 3) << p;
    }
}

TEST(BeatWalkerTest, LateEstimateWithinOnePercentKeepsTheTempo)
{
    Fixture f;
    f.data->setBpm(120.0);
    // 120.9 is 0.75 % away from 120 and is ignored; 125 is over 4 % away and is taken.
    f.walker->walk(120.9, false);
    EXPECT_DOUBLE_EQ(f.data->getBpm(), 120.0);
    f.walker->walk(125.0, false);
    EXPECT_DOUBLE_EQ(f.data->getBpm(), 125.0);
}

TEST(BeatWalkerTest, WalkWithoutTempoDoesNothing)
{
    Fixture f;
    f.lowBeat(500);
    LogCapture log;
    f.walker->walk(0.0, true);
    EXPECT_EQ(log.count("currentBpm is 0"), 1);
    EXPECT_TRUE(f.grid().empty());
}

TEST(BeatWalkerTest, FindBeatGivesTheNearestBeatAndThePhase)
{
    Fixture f;
    f.walker->fillGrid(120.0, 100);
    BeatWalker::Found found = f.walker->findBeat(700);
    EXPECT_EQ(found.position, 600);
    EXPECT_DOUBLE_EQ(found.phase, 0.2);
    found = f.walker->findBeat(1000);
    EXPECT_EQ(found.position, 1100);
    EXPECT_DOUBLE_EQ(found.phase, 0.8);  // -0.2 + 1
}

TEST(BeatWalkerTest, FindBeatOnAnEmptyGridStartsAtTheOriginalPhase)
{
    Fixture f;
    f.data->setBpm(120.0);
    f.data->setOriginalPhase(300);
    // The empty grid is replaced by the original phase: 550 - 300 = 250 frames, half of a 500
    // frame beat.
    const BeatWalker::Found found = f.walker->findBeat(550);
    EXPECT_EQ(found.position, 300);
    EXPECT_EQ(found.number, 0);
    EXPECT_DOUBLE_EQ(found.phase, 0.5);
}

TEST(BeatWalkerTest, HalvingWithPhaseOffsetOneKeepsTheOddBeats)
{
    Fixture f;
    f.walker->fillGrid(120.0, -1);
    f.data->setBeatPhaseOffset(1);
    // Offset 1 drops the beats at 0, 1000 and so on. Of the 20 beats the ten at 500, 1500 up to
    // 9500 remain, counted from 0 again.
    f.walker->halveTempo();
    const std::vector<int> grid = f.grid();
    ASSERT_EQ(grid.size(), 10u);
    EXPECT_EQ(grid[0], 500);
    EXPECT_EQ(grid[1], 1500);
    EXPECT_EQ(f.walker->correctedMap()->beats().front().type, 0);
    EXPECT_DOUBLE_EQ(f.data->getBpm(), 60.0);
}

TEST(BeatWalkerTest, DoublingInsertsMidpointsAndABeatBeforeTheFirst)
{
    Fixture f;
    f.walker->fillGrid(60.0, 700);  // 700, 1700, ...
    // The argument is half the old spacing of 1000 frames; the extra first beat lies that far
    // before 700, at 200.
    f.walker->doubleTempo(500);
    const std::vector<int> grid = f.grid();
    ASSERT_GE(grid.size(), 4u);
    EXPECT_EQ(grid[0], 200);
    EXPECT_EQ(grid[1], 700);
    EXPECT_EQ(grid[2], 1200);
    EXPECT_EQ(grid[3], 1700);
    EXPECT_EQ(f.walker->correctedMap()->beats()[3].type, 3);
    EXPECT_DOUBLE_EQ(f.data->getBpm(), 120.0);
}

TEST(BeatWalkerTest, MovedBeatsAdjustTheBarPhase)
{
    Fixture f;
    f.walker->fillGrid(120.0, 0);
    f.data->setBeatPhaseOffset(2);
    // Without anchors the moved beat regrids the track: three earlier beats
    // removed (3 · 3) and three filled back (3 · 1) gain 12, which is 0 modulo 4.
    f.walker->moveBeat(1500, 1600);
    EXPECT_EQ(f.data->getBeatPhaseOffset(), 2);

    // An anchor dragged back by 400 pushes the beat at 0 off the track: one
    // beat lost before it, three gained modulo 4.
    f.walker->fillGrid(120.0, 0);
    f.walker->setAnchor(1500, true);
    f.walker->moveBeat(1500, 1100);
    EXPECT_EQ(f.grid().front(), 100);
    // The sum wraps within the bar: 2 + 3 = 5 becomes 1.
    EXPECT_EQ(f.data->getBeatPhaseOffset(), (2 + 3) % 4);
}

TEST(BeatWalkerTest, LowBandHelpersUseTheTolerance)
{
    Fixture f;
    f.data->setBpm(120.0);  // tolerance 25 frames
    f.lowBeat(1000);
    f.data->getRawMap()->add(2000, 1.0, 4);
    EXPECT_TRUE(f.walker->hasLowBandBeatNear(1020));
    // The tolerance is exclusive: 20 frames away counts as near, exactly 25 does not.
    EXPECT_FALSE(f.walker->hasLowBandBeatNear(1025));
    EXPECT_FALSE(f.walker->hasLowBandBeatNear(2000));
    EXPECT_EQ(f.walker->snapToLowBand(980), 1000);
    EXPECT_EQ(f.walker->snapToLowBand(1100), 1100);
    // One beat back from 1510 is 1010, and the low band beat at 1000 is within tolerance; the
    // answer 1005 lies midway between the two. From 1600 the expected 1100 is 100 frames off,
    // hence -1.
    EXPECT_EQ(f.walker->previousInSeries(1510), 1005);
    EXPECT_EQ(f.walker->previousInSeries(1600), -1);
    EXPECT_DOUBLE_EQ(f.walker->beatLength(), 500.0);
}
