/*
 * Exercises a table with one strength per whole BPM, and the tempo estimate drawn from it.
 * Strengths enter through addStrength, addCandidate or a direct write. estimateBpm then takes the
 * highest entry, refines it with its neighbours and may double it. Entries are addressed by index,
 * BPM minus minimum, and accesses outside the table are logged, which LogCapture lets the tests
 * count.
 */
#include "media/BPMMap.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {
// Reads an entry by its BPM: in a table starting at 60, BPM 120 is index 60.
double entry(const BPMMap& map, int bpm)
{
    return map.getBpmTableValue(bpm - map.getMinBpm());
}
} // namespace

TEST(BPMMapTest, TableCoversBothLimits)
{
    BPMMap map(60, 250);
    EXPECT_EQ(map.getMinBpm(), 60);
    EXPECT_EQ(map.getMaxBpm(), 250);
    // Both limits have an entry: 250 - 60 + 1 = 191.
    EXPECT_EQ(map.tableSize(), 191);
}

TEST(BPMMapTest, EstimateAtTheMinimumNeverReadsBelowTheTable)
{
    // An empty table, and a peak on the minimum itself: the neighbour below
    // counts as 0 without a read outside the table.
    BPMMap empty(60, 250);
    BPMMap peak(60, 250);
    peak.addStrength(60.0, 1.0);
    peak.addStrength(61.0, 0.5);
    LogCapture log;
    EXPECT_EQ(empty.estimateBpm(), 60.0);
    // With 0 below, 1 at the peak and 0.5 above, the parabola gives 60 + 0.5 * (0 - 0.5) / (0 - 2
    // + 0.5), about 60.17.
    const double estimate = peak.estimateBpm();
    EXPECT_GE(estimate, 60.0);
    EXPECT_LT(estimate, 61.0);
    EXPECT_EQ(log.count("OUT OF BOUNDS"), 0) << log.lines().join('\n').toStdString();
}

TEST(BPMMapTest, StrengthIsSpreadOverTheTwoNeighbouringWholeBpms)
{
    BPMMap map(60, 250);
    // The fraction 0.25 goes to the upper BPM and the remaining 0.75 to the lower one.
    map.addStrength(120.25, 1.0);
    EXPECT_DOUBLE_EQ(entry(map, 120), 0.75);
    EXPECT_DOUBLE_EQ(entry(map, 121), 0.25);
    const double estimate = map.estimateBpm();
    EXPECT_GT(estimate, 120.0);
    EXPECT_LT(estimate, 120.5);
}

TEST(BPMMapTest, StrengthOutsideTheLimits)
{
    struct Case { double bpm; int touched; double expected; };
    // At 249.5 half the strength belongs to 250. At 59.9 the entry for 60 would be due 0.9, but
    // the whole strength is refused.
    const Case cases[] = {
        {250.0, 250, 0.0},  // the maximum itself is ignored
        {249.5, 250, 0.5},  // just below it reaches the maximum's entry
        {59.9, 60, 0.0},    // below the minimum
        {60.0, 60, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        BPMMap map(60, 250);
        map.addStrength(c.bpm, 1.0);
        EXPECT_DOUBLE_EQ(entry(map, c.touched), c.expected);
    }
}

TEST(BPMMapTest, CandidateStrengthensItsOctavesAndWeakensTheirTwoThirds)
{
    BPMMap map(20, 500);
    map.addCandidate(60.0, 4.0);
    EXPECT_DOUBLE_EQ(entry(map, 60), 4.0);
    EXPECT_DOUBLE_EQ(entry(map, 120), 4.0);
    EXPECT_DOUBLE_EQ(entry(map, 240), 4.0);
    // 160, 80 and 40 are two thirds of 240, 120 and 60.
    EXPECT_DOUBLE_EQ(entry(map, 160), -4.0);
    EXPECT_DOUBLE_EQ(entry(map, 80), -4.0);
    EXPECT_DOUBLE_EQ(entry(map, 40), -4.0);
    double sum = 0.0;
    for (int i = 0; i < map.tableSize(); ++i)
        sum += map.getBpmTableValue(i);
    // Three entries of 4 and three of -4 cancel, so a further unpaired entry would shift the sum.
    EXPECT_NEAR(sum, 0.0, 1e-9);
}

TEST(BPMMapTest, LowestOfEqualMaximaWins)
{
    BPMMap map(60, 250);
    map.setBpmTableValue(100 - 60, 5.0);
    map.setBpmTableValue(130 - 60, 5.0);
    // Both neighbours of 100 are 0, so the parabola adds no offset and the result is exact.
    EXPECT_DOUBLE_EQ(map.estimateBpm(), 100.0);
}

TEST(BPMMapTest, PeakAtTheMaximumIsReturnedAsItIs)
{
    BPMMap map(60, 250);
    map.setBpmTableValue(250 - 60, 3.0);
    map.setBpmTableValue(249 - 60, 2.9);
    // No entry exists above the peak. Counting it as 0 would pull the result to about 249.53, so
    // the refinement is left out here.
    EXPECT_DOUBLE_EQ(map.estimateBpm(), 250.0);
}

TEST(BPMMapTest, ParabolaRefinesThePeak)
{
    BPMMap map(60, 250);
    map.setBpmTableValue(127 - 60, 1.0);
    map.setBpmTableValue(128 - 60, 3.0);
    map.setBpmTableValue(129 - 60, 2.0);
    // Vertex of the parabola through (127, 1), (128, 3), (129, 2).
    EXPECT_DOUBLE_EQ(map.estimateBpm(), 128.0 + 0.5 * (1.0 - 2.0) / (1.0 - 6.0 + 2.0));
}

TEST(BPMMapTest, OctaveCheckDoublesWhenTheDoubleHoldsMoreThanHalf)
{
    struct Case { int maximum; int doubled; double strength; double expected; };
    // The peak is 5.0 at 100, so the threshold is 2.5. Strength found at 199 or 201 still answers
    // 200: the estimate is doubled, not replaced by the entry that was found.
    const Case cases[] = {
        {250, 200, 2.6, 200.0},  // 2b above half of b
        {250, 201, 2.6, 200.0},  // 2b + 1
        {250, 199, 2.6, 200.0},  // 2b − 1
        {250, 200, 2.5, 100.0},  // exactly half: no
        {200, 200, 2.6, 200.0},  // the maximum's own entry is read
        {199, 199, 2.6, 200.0},
        {198, 199, 2.6, 100.0},  // beyond the maximum: not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maximum << " " << c.doubled << " " << c.strength);
        BPMMap map(60, c.maximum);
        map.setBpmTableValue(100 - 60, 5.0);
        // In the last case this index is one past the table, so the write is dropped with a
        // warning.
        map.setBpmTableValue(c.doubled - 60, c.strength);
        EXPECT_DOUBLE_EQ(map.estimateBpm(), c.expected);
    }
}

TEST(BPMMapTest, SetRangeClearsOnlyOnARealChange)
{
    BPMMap map(60, 250);
    map.addStrength(120.0, 1.0);
    // Setting the same limits answers false and keeps the collected strengths; a real change
    // starts again from zeros.
    EXPECT_FALSE(map.setRange(60, 250));
    EXPECT_DOUBLE_EQ(entry(map, 120), 1.0);
    EXPECT_TRUE(map.setRange(80, 180));
    EXPECT_EQ(map.tableSize(), 101);
    EXPECT_DOUBLE_EQ(entry(map, 120), 0.0);
}

TEST(BPMMapTest, SetRangeRefusesUnusableRanges)
{
    struct Case { int minimum; int maximum; };
    // A refused range leaves the old limits and table in place. The last case is the first maximum
    // above the allowed limit.
    const Case cases[] = {{180, 80}, {120, 120}, {-5, 100}, {60, 2000000000}, {60, BPMMap::kMaxLimit + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << " " << c.maximum);
        BPMMap map(60, 250);
        EXPECT_FALSE(map.setRange(c.minimum, c.maximum));
        EXPECT_EQ(map.getMinBpm(), 60);
        EXPECT_EQ(map.tableSize(), 191);
    }
    // A table whose own minimum is not below its maximum never changes.
    BPMMap stuck(100, 100);
    EXPECT_FALSE(stuck.setRange(60, 250));
}

TEST(BPMMapTest, TableAccessOutsideWarnsAndChangesNothing)
{
    BPMMap map(60, 70);
    LogCapture log;
    map.setBpmTableValue(11, 1.0);
    map.setBpmTableValue(-1, 1.0);
    EXPECT_EQ(map.getBpmTableValue(11), 0.0);
    // Two writes and one read went outside; indices 0 to 10 are valid for 60 to 70.
    EXPECT_EQ(log.count("XXXX INDEX OUT OF BOUNDS!!!"), 3);
    EXPECT_TRUE(log.lines().front().contains("11 VECTOR SIZE: 11"));
    double value = 0.0;
    // getStrength takes a BPM, not an index, and refuses the maximum itself although the table has
    // an entry for it.
    EXPECT_FALSE(map.getStrength(70, value));
    EXPECT_TRUE(map.getStrength(69, value));
}

TEST(BPMMapTest, InvalidConstructionKeepsAnEmptyTable)
{
    BPMMap inverted(200, 100);
    EXPECT_EQ(inverted.tableSize(), 0);
    BPMMap huge(0, 2000000000);
    EXPECT_EQ(huge.tableSize(), 0);
    LogCapture log;
    // A table without entries must still give an estimate, here 0.
    EXPECT_EQ(huge.estimateBpm(), 0.0);
}
