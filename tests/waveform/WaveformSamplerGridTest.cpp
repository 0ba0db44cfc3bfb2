/*
 * Checks how a sampler turns the engine's grid bytes and marker positions into marker objects, and
 * what it announces while doing so. Most tests run on the fixture's 441000-frame track: they feed
 * triplets of position, beat number and anchor flag, then read the grid, the anchor list and the
 * calls recorded from the view control. A real grid carries an extra marker at each end, so its
 * beats start at index 1, whereas a faked grid has none and starts at 0. Markers are shared
 * objects, which is why a test can keep one after the sampler has dropped it.
 */
#include "WaveformTestSupport.h"

#include "waveform/WaveformSampler.h"
#include "waveform/WaveformViewControl.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

QList<int> positions(const QList<BeatMarkerPtr>& markers)
{
    QList<int> out;
    for (const BeatMarkerPtr& m : markers)
        out.append(m->position);
    return out;
}

// A sampler on a 441000-frame track at 44100 Hz (20 placeholder beats),
// telling a view control about its anchors.
struct GridFixture : ::testing::Test
{
    // Must stay the first member: the sampler reference and the spy below are both initialised
    // from it.
    vyr::ref_ptr<WaveformViewControl> control{new WaveformViewControl(nullptr)};
    WaveformSampler& s = *control->getSampler(2);
    QSignalSpy hasAnchors{control.get(), &WaveformViewControl::setTrackHasAnchorsChanged};

    void SetUp() override
    {
        s.setViewControl(control);
        s.setTrackLength(441000);
        s.setSampleRate(44100.0);
    }
    // The recorded calls as pairs of deck index and whether the track has anchors, in the order
    // they were made.
    QList<QPair<int, bool>> announced() const
    {
        QList<QPair<int, bool>> out;
        for (const QList<QVariant>& call : hasAnchors)
            out.append({call[0].toInt(), call[1].toBool()});
        return out;
    }
};

using WaveformSamplerGridTest = GridFixture;

TEST_F(WaveformSamplerGridTest, EngineGridIsFramedBySentinelsAndAnnouncesItsAnchors)
{
    const QByteArray threeBeats = gridBytes({{1000, 0, 0}, {23050, 1, 1}, {45100, 2, 0}});
    const struct
    {
        const char* what;
        QByteArray data;
    } cases[] = {{"three triplets", threeBeats}, {"and 4 stray bytes", threeBeats + QByteArray("\x01\x02\x03\x04", 4)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Drops the calls made so far, including those of the previous case, so that announced()
        // holds what this grid causes.
        hasAnchors.clear();
        QSignalSpy loaded(&s, &WaveformSampler::phaseGridMarkersLoaded);
        QSignalSpy tempoAnchors(&s, &WaveformSampler::tempoAnchorsChanged);
        s.setPhaseGridData(c.data);

        EXPECT_EQ(s.expectedGridCount(), 3);
        // The track length divided by the number of beats: 441000 / 3. The stray bytes do not
        // count, since a triplet takes 12 bytes and 40 bytes still hold three.
        EXPECT_EQ(s.regularBeatLength(), 147000);
        // The outer markers lie one regular beat beyond the real ones, at -146000 and 192100. A
        // marker position can therefore be negative, before the start of the track.
        EXPECT_EQ(positions(s.gridMarkers()), QList<int>({1000 - 147000, 1000, 23050, 45100, 45100 + 147000}));
        const BeatMarker& first = *s.gridMarkers().first();
        const BeatMarker& last = *s.gridMarkers().last();
        for (const BeatMarker* sentinel : {&first, &last}) {
            EXPECT_EQ(sentinel->beatNumber, -1);
            EXPECT_FALSE(sentinel->anchored);
            EXPECT_FALSE(sentinel->downbeat);
            EXPECT_EQ(sentinel->kind, WaveformMarker::Beat);
        }
        EXPECT_EQ(positions(s.anchors()), QList<int>({23050}));
        EXPECT_TRUE(s.gridMarkers()[2]->anchored);
        EXPECT_EQ(s.firstAnchorPosition(), 23050);
        EXPECT_TRUE(s.hasAnchors());
        // The old anchors are withdrawn before the new ones are announced, so a listener sees
        // false first even when the new grid has anchors.
        EXPECT_EQ(announced(), (QList<QPair<int, bool>>{{2, false}, {2, true}}));
        EXPECT_EQ(loaded.count(), 1);
        EXPECT_EQ(tempoAnchors.count(), 1);
    }
}

TEST_F(WaveformSamplerGridTest, DataWithoutACompleteTripletOnlyDropsTheAnchors)
{
    s.setPhaseGridData(gridBytes({{0, 0, 1}, {22050, 1, 0}}));
    const QList<int> before = positions(s.gridMarkers());
    ASSERT_EQ(s.anchors().size(), 1);
    hasAnchors.clear();
    QSignalSpy loaded(&s, &WaveformSampler::phaseGridMarkersLoaded);

    // One byte short of a triplet. The beats stay as they were and no load is reported, but the
    // anchors are dropped and the expected count falls to 0, so the two lists no longer belong to
    // the same data.
    s.setPhaseGridData(QByteArray(11, '\x01'));
    EXPECT_EQ(positions(s.gridMarkers()), before);
    EXPECT_TRUE(s.anchors().isEmpty());
    EXPECT_FALSE(s.hasAnchors());
    EXPECT_EQ(s.expectedGridCount(), 0);
    EXPECT_EQ(announced(), (QList<QPair<int, bool>>{{2, false}}));
    EXPECT_EQ(loaded.count(), 0);
}

TEST_F(WaveformSamplerGridTest, MultiplesOfFourAreDownbeats)
{
    s.setPhaseGridData(gridBytes({{0, -4, 0}, {1, -2, 0}, {2, 0, 0}, {3, 2, 0}, {4, 4, 0}}));
    QList<bool> downbeats;
    // Indexes 1 to 5 leave out the sentinels. The beat numbers are -4, -2, 0, 2 and 4, so the rule
    // has to hold for negative numbers and for zero as well.
    for (int i = 1; i <= 5; ++i)
        downbeats.append(s.gridMarkers()[i]->downbeat);
    EXPECT_EQ(downbeats, QList<bool>({true, false, true, false, true}));
}

TEST_F(WaveformSamplerGridTest, FakedGridIsEvenWithoutSentinelsOrAnchors)
{
    // Gives the sampler an anchor first, so that its loss to the faked grid can be seen.
    s.setPhaseGridData(gridBytes({{5, 0, 1}}));
    ASSERT_FALSE(s.anchors().isEmpty());
    QSignalSpy lengthChanged(&s, &WaveformSampler::regularBeatLengthChanged);
    s.createFakedPhaseGridData(22050, 4);
    EXPECT_EQ(positions(s.gridMarkers()), QList<int>({0, 22050, 44100, 66150}));
    EXPECT_TRUE(s.gridMarkers()[0]->downbeat);
    EXPECT_FALSE(s.gridMarkers()[1]->downbeat);
    EXPECT_EQ(s.gridMarkers()[3]->beatNumber, 3);
    EXPECT_TRUE(s.anchors().isEmpty());
    // The regular beat length again comes from the track length and the number of beats, 441000 /
    // 4 = 110250, and not from the spacing of 22050 handed in.
    EXPECT_EQ(s.regularBeatLength(), 441000 / 4);
    EXPECT_EQ(lengthChanged.count(), 1);

    // No beats must give a length of 0 instead of a division by zero.
    s.createFakedPhaseGridData(22050, 0);
    EXPECT_TRUE(s.gridMarkers().isEmpty());
    EXPECT_EQ(s.regularBeatLength(), 0);
}

TEST_F(WaveformSamplerGridTest, FindGridMarkerGivesTheBeatAtOrBeforeOrTheNearest)
{
    s.createFakedPhaseGridData(100, 3); // beats at 0, 100, 200
    const struct
    {
        int position;
        bool nearest;
        int found;
    } cases[] = {{150, false, 100}, {250, false, 200}, {0, false, 0},   {-7, true, 0},   {100, false, 100},
                 {199, false, 100}, {199, true, 200},  {160, true, 200}, {140, true, 100}, {150, true, 100},
                 {1, false, 0},     {1, true, 0},      {99, true, 100}};
    // 150 is as far from 100 as from 200, and the tie goes to the earlier beat. 250 lies past the
    // last beat and gives 200, while -7 lies before the first and gives 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << (c.nearest ? " nearest" : ""));
        BeatMarkerPtr found = s.findGridMarker(c.position, c.nearest);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->position, c.found);
    }

    s.createFakedPhaseGridData(0, 0);
    EXPECT_EQ(s.findGridMarker(50, true), nullptr);

    // Before the first marker of a grid that starts later: that first marker.
    s.setPhaseGridData(gridBytes({{300000, 0, 0}, {400000, 1, 0}}));
    // Two beats make the regular length 441000 / 2 = 220500, which puts the first sentinel at
    // 79500. The search treats sentinels like any other marker and returns this one for position
    // 50.
    ASSERT_EQ(s.gridMarkers().first()->position, 300000 - 220500);
    EXPECT_EQ(s.findGridMarker(50, false)->position, 79500);
    EXPECT_EQ(s.findGridMarker(50, true)->position, 79500);
}

TEST_F(WaveformSamplerGridTest, NeighboursAnchorsAndMembership)
{
    s.setPhaseGridData(gridBytes({{1000, 0, 1}, {2000, 1, 0}, {3000, 2, 1}, {4000, 3, 0}}));
    // A copy of the list, so the markers can still be named by index while the sampler's own lists
    // change. The anchors are grid[1] and grid[3].
    const QList<BeatMarkerPtr> grid = s.gridMarkers(); // sentinel, 4 beats, sentinel
    ASSERT_EQ(grid.size(), 6);
    EXPECT_EQ(s.previousGridMarker(grid[2]), grid[1]);
    EXPECT_EQ(s.nextGridMarker(grid[2]), grid[3]);
    EXPECT_EQ(s.previousGridMarker(grid[0]), nullptr);
    EXPECT_EQ(s.nextGridMarker(grid[5]), nullptr);
    EXPECT_TRUE(s.isBetweenAnchors(grid[2]));
    EXPECT_FALSE(s.isBetweenAnchors(grid[1])); // an anchor itself
    // grid[4] comes after the last anchor, so it has an anchor on one side only.
    EXPECT_FALSE(s.isBetweenAnchors(grid[4]));
    EXPECT_EQ(s.firstAnchorPosition(), 1000);

    hasAnchors.clear();
    QSignalSpy tempoAnchors(&s, &WaveformSampler::tempoAnchorsChanged);
    s.removeAnchor(grid[1]);
    // One anchor is left, so the answer for the track has not changed and the control is not told.
    // The next removal takes the last anchor and announces false. The sampler's own signal comes
    // both times.
    EXPECT_TRUE(hasAnchors.isEmpty());
    s.removeAnchor(grid[3]);
    EXPECT_EQ(announced(), (QList<QPair<int, bool>>{{2, false}}));
    EXPECT_EQ(tempoAnchors.count(), 2);

    // The count is kept apart from the list: removing both anchors leaves it at 2 until it is
    // lowered by hand. The third decrement finds it at 0 and leaves it there.
    EXPECT_EQ(s.anchorCount(), 2);
    s.decrementAnchorCount();
    s.decrementAnchorCount();
    s.decrementAnchorCount();
    EXPECT_EQ(s.anchorCount(), 0);
    EXPECT_FALSE(s.hasAnchors());
}

// A view may hold a marker it grabbed across a new grid or a new track: the
// marker stays a valid object and is no grid marker any more.
TEST_F(WaveformSamplerGridTest, HeldMarkersOutliveANewGridAndAReset)
{
    s.setPhaseGridData(gridBytes({{1000, 0, 1}, {2000, 1, 0}}));
    BeatMarkerPtr grabbed = s.findGridMarker(1000, false);
    s.addVisibleMarker(grabbed);
    // Adding the same marker twice keeps one entry.
    s.addVisibleMarker(grabbed);
    grabbed->x = 12.5;
    EXPECT_EQ(s.visibleMarkers().size(), 1);
    EXPECT_TRUE(s.isGridMarker(grabbed));

    // Replaces every marker object of the old grid. The one held here survives through its shared
    // pointer, with its position intact, but the sampler no longer knows it and finds no neighbour
    // for it.
    s.setPhaseGridData(gridBytes({{1500, 0, 0}, {2500, 1, 0}}));
    EXPECT_FALSE(s.isGridMarker(grabbed));
    EXPECT_TRUE(s.visibleMarkers().isEmpty());
    EXPECT_TRUE(s.anchors().isEmpty());
    EXPECT_EQ(grabbed->position, 1000);
    EXPECT_EQ(s.nextGridMarker(grabbed), nullptr);

    BeatMarkerPtr again = s.findGridMarker(1500, false);
    s.addVisibleMarker(again);
    again->x = 3;
    s.clearVisibleMarkers();
    // Clearing the visible list also sets the x of its markers back to -1, so a marker that is
    // still held does not keep an outdated place in the view.
    EXPECT_EQ(again->x, -1);
    EXPECT_TRUE(s.visibleMarkers().isEmpty());

    s.setPhaseGridData(gridBytes({{100, 0, 1}}));
    s.addVisibleMarker(s.findGridMarker(100, false));
    BeatMarkerPtr anchor = s.anchors().first();
    // Unlike a new grid, a new file leaves no grid markers at all, not even sentinels.
    s.newFile();
    EXPECT_TRUE(s.gridMarkers().isEmpty());
    EXPECT_TRUE(s.visibleMarkers().isEmpty());
    EXPECT_TRUE(s.anchors().isEmpty());
    EXPECT_EQ(anchor->position, 100);
    EXPECT_FALSE(s.isGridMarker(anchor));
}

TEST_F(WaveformSamplerGridTest, MarkerSlotsCreateMoveAndAnnounce)
{
    QSignalSpy moved(&s, &WaveformSampler::markerPositionChanged);
    s.setCueMarker(500);
    const CueMarkerPtr cue = s.cue();
    s.setCueMarker(600);
    ASSERT_NE(cue, nullptr);
    // The second call moved the existing marker instead of making another, so a view holding the
    // pointer sees the new position.
    EXPECT_EQ(s.cue(), cue);
    EXPECT_EQ(cue->position, 600);
    EXPECT_EQ(cue->kind, WaveformMarker::Cue);
    EXPECT_EQ(cue->number, -1);
    EXPECT_EQ(cue->label, "-1");

    s.setLoopInMarker(1000);
    s.setLoopOutMarker(2000);
    EXPECT_EQ(s.loopIn()->kind, WaveformMarker::LoopIn);
    EXPECT_EQ(s.loopOut()->kind, WaveformMarker::LoopOut);
    EXPECT_EQ(s.loopOut()->position, 2000);

    s.setQuickCueMarker(4, 7000);
    s.setQuickCueMarker(5, 8000);
    s.setQuickCueMarker(-1, 9000);
    EXPECT_EQ(s.quickCues()[4]->position, 7000);
    // The label counts from one, the index from zero.
    EXPECT_EQ(s.quickCues()[4]->label, "5");
    EXPECT_EQ(s.quickCues()[0]->position, -1);
    // Seven setter calls, five signals: two for the cue, one for each end of the loop and one for
    // quick cue 4. Indexes 5 and -1 name no slot and announce nothing.
    EXPECT_EQ(moved.count(), 5);

    QSignalSpy lengthChanged(&s, &WaveformSampler::regularBeatLengthChanged);
    s.setRegularBeatLength(333);
    EXPECT_EQ(s.regularBeatLength(), 333);
    EXPECT_EQ(s.property("regularBeatLength").toInt(), 333);
    EXPECT_EQ(s.property("trackLength").toInt(), 441000);
    EXPECT_EQ(lengthChanged.count(), 1);
}

TEST_F(WaveformSamplerGridTest, LoopSwitchesOnlyWhenItIsAPartOfTheTrack)
{
    const struct
    {
        const char* what;
        int in;
        int out;
        bool switches;
    } cases[] = {
        {"part of the track", 1000, 5000, true}, {"the whole track", 0, 441000, false},
        {"from the start", 0, 5000, true},       {"to the end", 1000, 441000, true},
        {"empty", 5000, 5000, false},            {"reversed", 5000, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case, because the loop state carries over: the first case switches it
        // on, the third off and the fourth on again, while the others leave it as it was.
        const bool before = s.loopActive();
        s.setLoopInMarker(c.in);
        s.setLoopOutMarker(c.out);
        s.switchLoop();
        EXPECT_EQ(s.loopActive(), c.switches ? !before : before);
    }
    WaveformSampler fresh(0);
    fresh.setLoopInMarker(10);
    fresh.switchLoop(); // no loop out yet
    EXPECT_FALSE(fresh.loopActive());
}

TEST_F(WaveformSamplerGridTest, ColumnTestsOnTheTrack)
{
    // Columns a tenth of the track wide.
    EXPECT_TRUE(s.isPositionInColumn(0.2, 0.3, 110250));
    // 220500 is the middle of the track, 0.5, outside the column from 0.2 to 0.3; the 110250 above
    // is 0.25 and lies inside.
    EXPECT_FALSE(s.isPositionInColumn(0.2, 0.3, 220500));
    EXPECT_TRUE(s.isColumnInLoop(0.25, 0.35, 44100, 176400));  // snapped to 0.2 .. 0.3
    // The loop runs from 44100 to 176400, that is 0.1 to 0.4 of the track, and this column starts
    // after it.
    EXPECT_FALSE(s.isColumnInLoop(0.5, 0.6, 44100, 176400));

    // Without a track length no position can be turned into a share of the track, so both tests
    // answer false.
    WaveformSampler empty(0);
    EXPECT_FALSE(empty.isPositionInColumn(0.0, 0.5, 0));
    EXPECT_FALSE(empty.isColumnInLoop(0.0, 0.5, 0, 10));
}

// The deck is found whatever the case of its letters and whether or not more path follows; its
// number is lowered by one to give the index. Zero, a negative number, one too large for an int
// and a path without a deck all give -1, so callers must check for that before using the index.
TEST(WaveformSamplerPathTest, DeckIndexFromAPropertyPath)
{
    WaveformSampler s(0);
    const struct
    {
        const char* path;
        int index;
    } cases[] = {
        {"/Engine/Deck3/Deck/TrackName", 2},
        {"/Engine/deck1/Deck/TrackName", 0},
        {"/Engine/DECK4/Mixer/Volume", 3},
        {"/Engine/Master/Crossfader", -1},
        {"/Engine/Deck0/Deck/TrackName", -1},
        {"/Engine/Deck-2/Deck/TrackName", -1},
        {"/Engine/Deck12", 11},
        {"/Engine", -1},
        {"", -1},
        {"/Engine/Deck99999999999/Deck", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.getIndexFromPath(c.path), c.index) << c.path;
}

} // namespace
