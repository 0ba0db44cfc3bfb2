// The master deck, the reference decks, sync re-synchronisation and the
// master clock's beat events, on the mixer device of MixerRig (decks on
// their line inputs) and on the scoring rules alone.

#include "tests/support/AudioGuardedTest.h"
#include "MixerRig.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mixertest;

namespace {

struct Beat
{
    int deck, beat;
    double tempo, phase;
};

// Keeps the beat events in the order they arrive, so a test can clear the list before an update
// and then see what that one update sent.
struct ClockEvents : EngineObserver
{
    void masterBeatChanged(int deck, int beat, double bpm, double phase) override
    {
        beats.push_back({deck, beat, bpm, phase});
    }
    std::vector<Beat> beats;
};

} // namespace

class MasterClockTest : public AudioGuardedTest
{
};
class ReferenceDeckTest : public AudioGuardedTest
{
};

TEST_F(ReferenceDeckTest, ScoresFollowPlayTimeSyncAndTheThirtySecondMark)
{
    struct Case
    {
        const char* what;
        int current;
        float audible[4];
        bool sync[4];
        int expected;
    };
    // The numbers sit close to the limits: a master at 2 s stays against 6.5 s (4.5 s behind) and
    // goes against 7.5 s (5.5 s behind). At 0.9 s it goes although it is just 2.1 s behind, since
    // under a second the 5 s margin does not protect it. Past 30 s it stays even against 500 s,
    // unless it is synced and the best deck is not.
    const Case cases[] = {
        {"over 30 s outranks any shorter time", -1, {29.9f, 30.5f, 0, 0}, {false, true, false, false}, 1},
        {"without sync beats synced by 100", -1, {10, 10, 0, 0}, {true, false, false, false}, 1},
        {"... even with 18 s less", -1, {29, 11, 0, 0}, {true, false, false, false}, 1},
        {"equal scores keep the lower deck", -1, {7, 7, 0, 0}, {false, false, false, false}, 0},
        {"nothing heard: none", -1, {0, 0, 0, 0}, {false, false, false, false}, -1},
        {"master within 5 s of the best stays", 0, {2, 6.5f, 0, 0}, {false, false, false, false}, 0},
        {"master beyond 5 s of the best goes", 0, {2, 7.5f, 0, 0}, {false, false, false, false}, 1},
        {"master under a second goes", 0, {0.9f, 3, 0, 0}, {false, false, false, false}, 1},
        {"master past 30 s stays", 2, {0, 500, 31, 0}, {false, false, false, false}, 2},
        {"synced master gives way to a free best", 0, {31, 40, 0, 0}, {true, false, false, false}, 1},
        {"synced master stays for a synced best", 0, {31, 40, 0, 0}, {true, true, false, false}, 0},
        {"no master: the best", -1, {1, 0, 0, 2}, {false, false, false, false}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Device::pickReferenceDeck(c.current, c.audible, c.sync), c.expected) << c.what;
}

TEST_F(ReferenceDeckTest, CrossfaderReferenceSkipsDecksOnNeitherSide)
{
    const float audible[4] = {500, 0.5f, 0, 0};
    const bool sync[4] = {};
    const bool sides[4] = {false, true, true, false};
    // Deck 0 has by far the longest time but is on neither side, so half a second on deck 1 is
    // enough. With deck 1 silent too the answer is -1, not deck 0.
    EXPECT_EQ(Device::pickCrossfaderReferenceDeck(audible, sync, sides), 1);
    const float silent[4] = {500, 0, 0, 0};
    EXPECT_EQ(Device::pickCrossfaderReferenceDeck(silent, sync, sides), -1);
}

TEST_F(ReferenceDeckTest, PlayTimeResetsAfterFiveSilentSecondsOrAStop)
{
    float audible = 0.0f, silent = 0.0f;
    // Steps of 0.5 s are exact in binary, so the sums reach 10 s and 5 s without rounding and the
    // limit below is met exactly.
    for (int i = 0; i < 20; ++i)
        Device::accountPlayTime(audible, silent, true, true, 0.5f);
    EXPECT_FLOAT_EQ(audible, 10.0f);
    for (int i = 0; i < 10; ++i)   // closed for exactly 5 s: kept
        Device::accountPlayTime(audible, silent, true, false, 0.5f);
    EXPECT_FLOAT_EQ(audible, 10.0f);
    // The eleventh silent step makes 5.5 s, the first value beyond the limit, and clears the play
    // time at once.
    Device::accountPlayTime(audible, silent, true, false, 0.5f);
    EXPECT_EQ(audible, 0.0f);
    Device::accountPlayTime(audible, silent, true, true, 0.5f);
    EXPECT_FLOAT_EQ(audible, 0.5f);
    EXPECT_EQ(silent, 0.0f);
    // A stopped deck loses its time in a single step, without the five seconds of grace.
    Device::accountPlayTime(audible, silent, false, false, 0.5f);
    EXPECT_EQ(audible, 0.0f);
}

TEST_F(ReferenceDeckTest, NothingHeardLeavesBothReferencesOnDeckZero)
{
    MixerRig rig;
    rig.buffer(256);
    // The scoring rule answers -1 when nothing was heard, but the device still names a deck, so
    // callers get a valid index here.
    EXPECT_EQ(rig.device->beatReferenceDeck(), 0);
    EXPECT_EQ(rig.device->crossfaderReferenceDeck(), 0);
}

TEST_F(MasterClockTest, BeatEventsAtTheBarAndQuarterLinesOnlyTheLastOfSeveral)
{
    MixerRig rig;
    ClockEvents events;
    rig.listener->addObserver(&events);
    struct Step
    {
        double phase;
        int beat;   // -1: none
    };
    // Each step starts from the phase of the one before. Movement may go backwards: 0.1 to 0.9
    // counts as 0.2 back over the bar line and gives 0, and 0.9 to 0.6 gives 3. Where two lines
    // are passed the higher beat is reported: 3 for 0.3 to 0.8, 2 for 0.55 back to 0.2.
    const Step steps[] = {{0.1, -1}, {0.3, 1}, {0.8, 3}, {0.1, 0}, {0.9, 0}, {0.6, 3}, {0.6, -1}, {0.45, 2},
                          {0.55, 2}, {0.2, 2}};
    for (const Step& s : steps) {
        events.beats.clear();
        double tempo = 126.0, phase = s.phase;
        rig.wrapper->updateMasterClock(tempo, phase);
        EXPECT_EQ(tempo, 126.0);
        if (s.beat < 0) {
            EXPECT_TRUE(events.beats.empty()) << s.phase;
            continue;
        }
        ASSERT_EQ(events.beats.size(), 1u) << s.phase;
        EXPECT_EQ(events.beats[0].beat, s.beat) << s.phase;
        // No deck was made master in this rig, so the event carries -1 while tempo and phase are
        // those handed to the clock.
        EXPECT_EQ(events.beats[0].deck, -1);
        EXPECT_EQ(events.beats[0].tempo, 126.0);
        EXPECT_EQ(events.beats[0].phase, s.phase);
    }
    // The observer is declared after the rig and is destroyed before it, so it has to be taken off
    // the listener while it still exists.
    rig.listener->removeObserver(&events);
}

TEST_F(MasterClockTest, RequestForNoMasterReportsTempoMinusOne)
{
    MixerRig rig;
    // The sync notifications of a master change are queued, as the engine's audio thread does.
    rig.listener->markAudioThread();
    rig.master().setMasterDeck(2);
    EXPECT_EQ(rig.buffer(128).masterDeck, 2);
    rig.master().setMasterDeck(-1);
    const Outputs out = rig.buffer(128);
    EXPECT_EQ(out.masterDeck, -1);
    EXPECT_EQ(out.tempo, -1.0);
    // Having no master by request counts as an established choice; the -1 above does not mean that
    // the choice is still open.
    EXPECT_TRUE(rig.device->masterEstablished());
    // Without a master deck the clock keeps the beat clock's tempo.
    double tempo = 124.0, phase = 0.3;
    rig.wrapper->updateMasterClock(tempo, phase);
    EXPECT_EQ(tempo, 124.0);
    EXPECT_EQ(rig.device->masterBarPhase(), 0.3);
}

TEST_F(MasterClockTest, FollowerMovedByHandOrInLineModeIsResyncedAtTheFirstBufferAfter)
{
    MixerRig rig;
    rig.master().setDeckSync(1, true);
    ASSERT_TRUE(rig.device->signalPath(1)->isFollowing());
    // Switching sync on sets the mark by itself. A buffer clears it once the deck is neither in
    // line mode nor moved by hand.
    ASSERT_TRUE(rig.device->deckResync(1));
    // Line mode holds the mark.
    rig.buffer(128);
    EXPECT_TRUE(rig.device->deckResync(1));
    rig.channel(1).setLineInput(false);
    // The manual move begins before another buffer runs. A buffer between leaving line mode and
    // this call would find the deck free and use up the mark.
    rig.deck(1).beginManualMove();
    rig.buffer(128);
    EXPECT_TRUE(rig.device->deckResync(1)) << "held while moved by hand";
    rig.deck(1).endManualMove();
    rig.buffer(128);
    EXPECT_FALSE(rig.device->deckResync(1));
    // A new mark while free is consumed by the next buffer.
    rig.device->markDeckChanged(1);
    rig.buffer(128);
    EXPECT_FALSE(rig.device->deckResync(1));
}
