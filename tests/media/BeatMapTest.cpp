/*
 * Checks BeatMap, a table of beats kept in one-second buckets, through adding, searching, grid
 * filling, anchors, moves and renumbering. Each test builds its own map, so nothing carries over
 * between them. Where the rate is 1000, positions read as milliseconds and a 60 BPM grid falls on
 * whole thousands. Edits are mostly judged by the full list of positions afterwards, which also
 * shows that beats outside the edit stayed put. The last test reads the index from a second thread
 * while grids are being replaced.
 */
#include "media/BeatMap.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 1000;  // one bucket is 1000 frames

std::vector<int> positions(const BeatMap& map)
{
    return map.allPositions();
}

std::vector<int> numbers(const BeatMap& map)
{
    std::vector<int> out;
    for (const Beat& b : map.beats())
        out.push_back(b.type);
    return out;
}

} // namespace

TEST(BeatMapTest, BucketsAreOneSecondWithTenSlots)
{
    // The half second at the end still takes a whole bucket: 59.5 seconds give 60 buckets, and ten
    // slots in each make 600.
    BeatMap map(59.5, 44100, false);
    EXPECT_EQ(map.bucketCount(), 60);
    EXPECT_EQ(map.capacity(), 600);
}

TEST(BeatMapTest, EleventhBeatInOneSecondIsDropped)
{
    BeatMap map(10.0, kRate, false);
    // Fills the bucket of second 0 with beats at 100, 150, up to 550. The 990 added below falls in
    // the same second and is later than all ten, so it is the one turned away.
    for (int i = 0; i < 10; ++i)
        map.add(100 + 50 * i, 1.0, 1);
    LogCapture log;
    map.add(990, 1.0, 1);
    EXPECT_EQ(log.count("detected beat not saved"), 1);
    EXPECT_EQ(map.allPositions().size(), 10u);
    EXPECT_FALSE(map.findNearest(990).position == 990);

    // An earlier beat still gets in: the last of the ten falls off.
    map.add(50, 2.0, 4);
    const std::vector<int> p = positions(map);
    ASSERT_EQ(p.size(), 10u);
    EXPECT_EQ(p.front(), 50);
    // The ten are now 50, 100, 150 up to 500; 550 was pushed out to make room.
    EXPECT_EQ(p.back(), 500);
}

TEST(BeatMapTest, PositionsOutsideTheTableAreIgnored)
{
    BeatMap map(2.0, kRate, false);
    map.add(-1, 1.0, 1);
    // A map of 2.0 seconds has room up to 2999, so the table reaches one bucket past a
    // whole-second length and 3000 is the first position outside it.
    map.add(3000, 1.0, 1);
    map.add(2999, 1.0, 1);
    EXPECT_EQ(positions(map), std::vector<int>({2999}));
}

TEST(BeatMapTest, SearchesAreStrictAndTiesGoToTheLaterBeat)
{
    BeatMap map(10.0, kRate, false);
    for (int p : {500, 1500, 2300, 7000})
        map.add(p, 1.0, p == 2300 ? 4 : 1);

    // In the three result columns -1 means that there is no such beat. At 500 the previous beat is
    // -1 because a beat is not its own neighbour, while the nearest search may answer the beat
    // itself.
    struct Case { int at; int previous; int next; int nearest; };
    const Case cases[] = {
        {-1, -1, 500, 500},
        {500, -1, 1500, 500},
        {1000, 500, 1500, 1500},   // exactly between: the later one
        {1499, 500, 1500, 1500},
        {2300, 1500, 7000, 2300},
        {9999, 7000, -1, 7000},
        {50000, 7000, -1, 7000},   // beyond the table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(map.findPrevious(c.at).position, c.previous);
        EXPECT_EQ(map.findNext(c.at).position, c.next);
        EXPECT_EQ(map.findNearest(c.at).position, c.nearest);
    }
    // The beat at 2300 has type 4, which the low band searches pass over, so they go from 1500
    // straight to 7000 and back.
    EXPECT_EQ(map.findNextLowBand(1500).position, 7000);
    EXPECT_EQ(map.findPreviousLowBand(7000).position, 1500);
    EXPECT_EQ(map.findNext(-1).value, 1.0);
}

TEST(BeatMapTest, RemoveTakesOnlyAnExactPosition)
{
    BeatMap map(3.0, kRate, false);
    for (int p : {100, 200, 300})
        map.add(p, 1.0, 1);
    map.remove(201);
    EXPECT_EQ(positions(map).size(), 3u);
    map.remove(200);
    EXPECT_EQ(positions(map), std::vector<int>({100, 300}));
    // The new beat is sorted in between its neighbours, not put at the end, even after a removal
    // has changed the bucket.
    map.add(250, 1.0, 1);
    EXPECT_EQ(positions(map), std::vector<int>({100, 250, 300}));
}

TEST(BeatMapTest, IndexIsBuiltOnlyForACompleteMap)
{
    BeatMap map(3.0, kRate, false);
    map.add(100, 1.0, 1);
    EXPECT_EQ(map.indexedPosition(0), -1);
    map.setComplete(true);
    map.rebuildIndex();
    EXPECT_EQ(map.indexedPosition(0), 100);
    // Once the map is complete, adding a beat brings the index up to date without another
    // rebuildIndex(): 50 becomes entry 0 and 100 moves to entry 1.
    map.add(50, 1.0, 1);
    EXPECT_EQ(map.indexedPosition(0), 50);
    EXPECT_EQ(map.indexedPosition(1), 100);
    EXPECT_EQ(map.indexedPosition(2), -1);
    EXPECT_EQ(map.indexedPosition(-1), -1);
    map.clear();
    EXPECT_EQ(map.indexedPosition(0), -1);
}

TEST(BeatMapTest, FillGridFromAnAnchorNumbersTheAnchorAsABarStart)
{
    // 22050 frames per beat at 120 BPM and 44100 Hz.
    BeatMap map(5.0, 44100, false);
    map.fillGrid(120.0, 10000);
    const std::vector<Beat> beats = map.beats();
    ASSERT_FALSE(beats.empty());
    EXPECT_EQ(beats.front().position, 10000);
    EXPECT_EQ(beats.front().type, 4);
    EXPECT_EQ(beats[1].position, 32050);
    // The tenth beat lies at 208450; an eleventh would be at 230500, past the end.
    EXPECT_EQ(beats.back().position, 10000 + 9 * 22050);  // below 5 s = 220500 frames
    EXPECT_TRUE(map.isComplete());
    EXPECT_EQ(map.countAnchors(false), 0);
    EXPECT_EQ(map.indexedPosition(0), 10000);

    // Anchor four beats in: the grid starts at the earliest point at or after 0.
    map.fillGrid(120.0, 10000 + 5 * 22050);
    EXPECT_EQ(map.beats().front().position, 10000);
    // The anchor lies five beats after the first one. Starting the count at 3 gives it 3 + 5 = 8,
    // a multiple of four, so it begins a bar.
    EXPECT_EQ(map.beats().front().type, 4 - 1);
    EXPECT_EQ(map.findNearest(10000 + 5 * 22050).type % 4, 0);
}

TEST(BeatMapTest, FillGridWithoutAnchorStartsAtTheFirstBeat)
{
    BeatMap map(5.0, 44100, false);
    map.add(3000, 1.0, 7);
    // An anchor of -1 stands for none: the first beat already in the map gives the start, and its
    // old number 7 is replaced by 0.
    map.fillGrid(120.0, -1);
    EXPECT_EQ(map.beats().front().position, 3000);
    EXPECT_EQ(map.beats().front().type, 0);
    EXPECT_EQ(map.beats()[1].type, 1);
}

TEST(BeatMapTest, FillGridRefusesTempiItCannotHold)
{
    // 1e9 BPM would put beats 44100 · 60 / 1e9, about 0.003 frames, apart. A refused tempo must
    // leave the old beats in place, which the beat at 1000 shows.
    for (double bpm : {0.0, -120.0, 1e9, std::numeric_limits<double>::infinity(), std::nan("")}) {
        SCOPED_TRACE(bpm);
        BeatMap map(5.0, 44100, false);
        map.add(1000, 1.0, 1);
        map.fillGrid(bpm, 0);
        EXPECT_EQ(positions(map), std::vector<int>({1000}));
    }
}

TEST(BeatMapTest, AnchorIsSetOnlyExactlyOnABeat)
{
    BeatMap map(10.0, kRate, false);
    map.fillGrid(60.0, 0);  // a beat every 1000 frames
    map.setAnchor(2001, true);
    EXPECT_EQ(map.countAnchors(true), 0);
    map.setAnchor(2000, true);
    EXPECT_EQ(map.countAnchors(false), 1);
    EXPECT_TRUE(map.findNearest(2000).isAnchor());
    map.setAnchor(2000, true);  // already an anchor: nothing
    EXPECT_EQ(map.countAnchors(false), 1);
}

TEST(BeatMapTest, ReleasingAnAnchorRespacesBetweenItsNeighbouringAnchors)
{
    BeatMap map(10.0, kRate, false);
    for (int p : {0, 1000, 2000, 2600, 4000, 5000, 6000})
        map.add(p, 0.0, p / 1000);
    map.setAnchor(1000, true);
    map.setAnchor(2600, true);
    map.setAnchor(5000, true);
    // The nearest remaining anchors are 1000 and 5000. Three beats between them make four steps of
    // 4000 / 4 = 1000, so 2600 lands on 3000, while the beats outside the two anchors are left
    // alone.
    map.setAnchor(2600, false);
    // Between the anchors at 1000 and 5000 the three beats are spread evenly.
    EXPECT_EQ(positions(map), std::vector<int>({0, 1000, 2000, 3000, 4000, 5000, 6000}));
    EXPECT_EQ(map.countAnchors(false), 2);
    EXPECT_EQ(map.findNearest(2000).type, 2);
    EXPECT_EQ(map.findNearest(4000).type, 4);
}

TEST(BeatMapTest, ShiftDropsBeatsBeforeTheStart)
{
    BeatMap map(5.0, kRate, false);
    for (int p : {100, 600, 1200})
        map.add(p, 1.0, 1);
    // The fraction is cut toward zero before the shift: -300.7 moves by -300, so 600 becomes 300
    // and 100 falls off the start. Likewise 250.9 below moves by 250.
    map.shift(-300.7);
    EXPECT_EQ(positions(map), std::vector<int>({300, 900}));
    map.shift(250.9);
    EXPECT_EQ(positions(map), std::vector<int>({550, 1150}));
}

TEST(BeatMapTest, RenumberingKeepsOrRestartsTheCount)
{
    BeatMap map(5.0, kRate, false);
    map.add(100, 0.0, 7);
    map.add(600, 0.0, 2);
    map.add(1100, 0.0, 0);
    // With true the first beat keeps its 7 and the others count on from it, whatever numbers they
    // had; with false the count starts at 0.
    map.renumber(true);
    EXPECT_EQ(numbers(map), std::vector<int>({7, 8, 9}));
    map.renumber(false);
    EXPECT_EQ(numbers(map), std::vector<int>({0, 1, 2}));
    map.renumberFrom(-2);  // 0 − 2 is raised by 4
    EXPECT_EQ(numbers(map), std::vector<int>({2, 3, 4}));
    // The argument is added to the first beat's present number and is not the new number itself: 2
    // + 1 = 3.
    map.renumberFrom(1);
    EXPECT_EQ(numbers(map), std::vector<int>({3, 4, 5}));
}

TEST(BeatMapTest, GetBeatsHandsOutAtMostTheCapacity)
{
    BeatMap map(5.0, kRate, false);
    // The value carries the anchor mark: -1.0 reads back as an anchor, 0.0 does not.
    map.add(100, -1.0, 3);
    map.add(600, 0.0, 4);
    map.add(1100, 1.0, 5);
    BeatRecord records[2];
    int count = -1;
    map.getBeats(records, 2, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(records[0].position, 100);
    EXPECT_EQ(records[0].number, 3);
    EXPECT_TRUE(records[0].anchor);
    EXPECT_FALSE(records[1].anchor);
}

TEST(BeatMapTest, MoveBeatIsRefusedAtOrBeyondItsNeighbours)
{
    BeatMap map(10.0, kRate, false);
    map.fillGrid(60.0, 0);
    const std::vector<int> before = positions(map);
    struct Case { int from; int to; };
    const Case cases[] = {{3000, 2000}, {3000, 4000}, {3000, 1500}, {3000, 10000}, {3000, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        // A successful move can return 0 as well, so the result alone does not prove a refusal and
        // the positions are compared too.
        EXPECT_EQ(map.moveBeat(c.from, c.to, 1000.0), 0);
        EXPECT_EQ(positions(map), before);
    }
}

TEST(BeatMapTest, MoveBeatBetweenAnchorsRespacesBothSides)
{
    BeatMap map(10.0, kRate, false);
    map.fillGrid(60.0, 0);
    map.setAnchor(2000, true);
    map.setAnchor(6000, true);
    // One beat lies on each side between the moved beat and an anchor, so each goes to the middle:
    // (2000 + 4400) / 2 = 3200 and (4400 + 6000) / 2 = 5200.
    EXPECT_EQ(map.moveBeat(4000, 4400, 1000.0), 0);
    EXPECT_EQ(positions(map), std::vector<int>({0, 1000, 2000, 3200, 4400, 5200, 6000, 7000, 8000, 9000}));
    const int anchorNumber = map.findNearest(2000).type;
    EXPECT_EQ(map.findNearest(3200).type, anchorNumber + 1);
    EXPECT_EQ(map.findNearest(4400).type, anchorNumber + 2);
    EXPECT_EQ(map.findNearest(5200).type, anchorNumber + 3);
    EXPECT_EQ(map.findNearest(4400).value, 0.0);
}

TEST(BeatMapTest, MoveBeatWithoutAnchorsRegridsFromTheMovedBeat)
{
    BeatMap map(10.0, kRate, false);
    map.fillGrid(60.0, 0);
    // No anchor anywhere: the earlier beats go, the spacing to the last
    // beat (9000) is kept, and the grid is laid again from the moved beat.
    const int gained = map.moveBeat(3000, 3500, 1000.0);
    const std::vector<int> p = positions(map);
    ASSERT_FALSE(p.empty());
    EXPECT_NE(std::find(p.begin(), p.end(), 3500), p.end());
    // From 3500 to the last beat at 9000 there are six steps, 5500 / 6 = 916.7 frames each.
    // Positions are whole frames, hence the tolerance of 2.
    for (size_t k = 1; k < p.size(); ++k)
        EXPECT_NEAR(p[k] - p[k - 1], 916, 2) << k;
    EXPECT_EQ(numbers(map).front(), 0);
    // Three removed (3 · 3) and three filled in (3 · 1): 12, nothing gained modulo 4.
    EXPECT_EQ(gained, 0);
}

TEST(BeatMapTest, MovingAnAnchorCarriesTheBeatsAroundIt)
{
    BeatMap map(10.0, kRate, false);
    map.fillGrid(60.0, 0);
    map.setAnchor(5000, true);
    map.moveBeat(5000, 5300, 1000.0);
    const std::vector<int> p = positions(map);
    // Every beat moved by 300, and the stretch before the first is filled.
    EXPECT_EQ(p, std::vector<int>({300, 1300, 2300, 3300, 4300, 5300, 6300, 7300, 8300, 9300}));
    EXPECT_TRUE(map.findNearest(5300).isAnchor());
}

TEST(BeatMapTest, IndexReadsNeverSeeAnythingButWholeGrids)
{
    BeatMap map(600.0, 44100, true);
    map.fillGrid(120.0, 0);
    // Holds the positions of both grids, as the reader may meet either one. It is filled before
    // the thread starts and not changed afterwards, so the thread can search it without a lock.
    std::set<int> valid;
    for (int p : map.allPositions())
        valid.insert(p);
    BeatMap other(600.0, 44100, false);
    other.fillGrid(125.0, 0);
    for (int p : other.allPositions())
        valid.insert(p);

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            // The grid at 120 BPM has 600 · 2 = 1200 beats, so this range covers it from end to
            // end.
            for (int i = 0; i < 1200; i += 7) {
                const int p = map.indexedPosition(i);
                if (p != -1 && !valid.count(p))
                    bad.fetch_add(1);
            }
        }
    });
    for (int round = 0; round < 20; ++round)
        map.fillGrid(round % 2 ? 125.0 : 120.0, 0);
    // Has to come before the join, since the reader loops until it sees the flag.
    done.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}
