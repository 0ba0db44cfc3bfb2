/*
 * Presses the quick-cue leaves of one deck and feeds it engine reports, then compares the calls
 * the recording engine logged and the lamps that are lit. Each test builds its own CueRig, in
 * which cue 1 is already stored. A press leads to an engine call, but a lamp lights on a report
 * through the listener, so storing a cue does not light it by itself. Where a test compares the
 * log exactly, it first empties it with take to drop the calls of its own set-up. Leaves number
 * the cues from 1 and the engine from 0, so JumpToQuickCue3 means cue 2 there.
 */
#include "DeckControlRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using decktest::DeckRig;

namespace {

// The deck rig with the controller layer's Control modifier and cue 1
// stored at frame 1000.
struct CueRig : DeckRig
{
    // Creates the Control leaf that decides how a jump ends, then reports cue 1 as stored through
    // the listener, as the engine would. The calls made so far are dropped, so a test begins with
    // an empty log.
    CueRig()
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, "/Engine/ControlStates/Control", makeStringListState(0, 0, {"Released", "Pressed"}),
                            true);
        listener->quickCueChanged(0, 0, 1000, true);
        log.take();
    }
    void holdControl(bool held)
    {
        at("/Engine/ControlStates/Control")->translator<StringListTranslator>()->setIndex(held ? 1 : 0);
    }
    // Gives one digit for each cue from 1 to 5, with 1 for lit; a new rig gives 10000.
    std::string lamps() const
    {
        std::string out;
        for (int n = 1; n <= 5; ++n)
            out += isOn(leaf(("QuickCue" + std::to_string(n) + "Exists").c_str())) ? '1' : '0';
        return out;
    }
};

using Calls = std::vector<std::string>;

} // namespace

TEST(QuickCueControlTest, SetModeStoresWithoutJumpingAndReturnsToJump)
{
    CueRig r;
    DeckRig::setOn(r.at("/Engine/Preferences/QuantizeTo16th"), true);
    r.press("CueButtonMode");
    r.log.take();
    r.press("JumpToQuickCue3");
    EXPECT_EQ(r.log.take(), Calls{"setQuickCue(2,1)"});
    // Set mode lasts for one press: both the mode and the pressed leaf are off again afterwards.
    EXPECT_FALSE(DeckRig::isOn(r.leaf("CueButtonMode")));
    EXPECT_FALSE(DeckRig::isOn(r.leaf("JumpToQuickCue3")));
    // The lamp waits for the engine's report of the stored cue.
    EXPECT_EQ(r.lamps(), "10000");
    r.listener->quickCueChanged(0, 2, 5000, true);
    EXPECT_EQ(r.lamps(), "10100");

    r.press("SetQuickCue5");
    EXPECT_EQ(r.log.take(), Calls{"setQuickCue(4,1)"});
}

TEST(QuickCueControlTest, JumpStartsOrStopsTheDeckByTheControlModifier)
{
    struct Case { const char* name; bool playing, control, external; Calls calls; bool relativeAfter; };
    const Case cases[] = {
        {"stopped: jumps and plays", false, false, false, {"jumpToQuickCue(0)", "play()"}, false},
        {"stopped with Control: stays stopped", false, true, false, {"jumpToQuickCue(0)"}, false},
        {"playing: plays on", true, false, false, {"jumpToQuickCue(0)"}, false},
        {"playing with Control: pauses", true, true, false, {"jumpToQuickCue(0)", "pause()"}, false},
        {"external control: only the jump, relative", false, false, true, {"jumpToQuickCue(0)"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CueRig r;
        r.listener->playStateChanged(0, c.playing);
        r.holdControl(c.control);
        r.press("ExternalControl", c.external);
        r.log.take();
        r.press("JumpToQuickCue1");
        // Compares these three calls alone and in order, so the jump has to come before play or
        // pause.
        EXPECT_EQ(r.takeCalls({"jumpToQuickCue", "play", "pause"}), c.calls);
        EXPECT_EQ(DeckRig::isOn(r.leaf("RelativeMode")), c.relativeAfter);
        EXPECT_FALSE(DeckRig::isOn(r.leaf("JumpToQuickCue1")));
    }
}

TEST(QuickCueControlTest, JumpToAnEmptyCueDoesNothing)
{
    for (bool playing : {false, true}) {
        CueRig r;
        r.listener->playStateChanged(0, playing);
        // A frame of -1 reports the cue as empty, which undoes the one the rig stored. Cue 4 was
        // never stored.
        r.listener->quickCueChanged(0, 0, -1, true);
        r.log.take();
        r.press("JumpToQuickCue1");
        r.press("JumpToQuickCue4");
        EXPECT_TRUE(r.log.take().empty());
    }
}

TEST(QuickCueControlTest, ReportsOutsideTheFiveCuesOrForOtherDecksChangeNothing)
{
    CueRig r;
    // Cue indexes run from 0 to 4, so 5 and -1 are dropped, as is the report for deck 1; index 4
    // lights the fifth lamp.
    r.listener->quickCueChanged(0, 5, 100, true);
    r.listener->quickCueChanged(0, -1, 100, true);
    r.listener->quickCueChanged(1, 1, 100, true);
    EXPECT_EQ(r.lamps(), "10000");
    r.listener->quickCueChanged(0, 4, 100, true);
    EXPECT_EQ(r.lamps(), "10001");
}

TEST(QuickCueControlTest, UnloadClearsTheLampsWithoutCallingTheEngine)
{
    CueRig r;
    r.listener->quickCueChanged(0, 3, 100, true);
    r.press("Unload");
    EXPECT_EQ(r.lamps(), "00000");
    EXPECT_EQ(r.log.count("clearQuickCues"), 0);
    r.press("JumpToQuickCue1");
    EXPECT_EQ(r.log.count("jumpToQuickCue"), 0);
}

TEST(QuickCueControlTest, ANewTracksLoadingClearsOnlyTheLampsAndTheSetMode)
{
    CueRig r;
    r.press("CueButtonMode");
    // This report is for the second deck, so deck 0 keeps its lamps.
    r.listener->quickCuesCleared(1);
    EXPECT_EQ(r.lamps(), "10000");
    r.listener->quickCuesCleared(0);
    EXPECT_EQ(r.lamps(), "00000");
    EXPECT_FALSE(DeckRig::isOn(r.leaf("CueButtonMode")));
    // Another deck holding the same file keeps its cues.
    EXPECT_EQ(r.log.count("clearQuickCues"), 0);
}

TEST(QuickCueControlTest, ResetClearsTheEnginesCuesAndTheLamps)
{
    CueRig r;
    r.press("CueButtonMode");
    r.log.take();
    r.press("ResetQuickCues");
    EXPECT_EQ(r.log.take(), Calls{"clearQuickCues(1)"});
    EXPECT_EQ(r.lamps(), "00000");
    EXPECT_FALSE(DeckRig::isOn(r.leaf("CueButtonMode")));
    EXPECT_FALSE(DeckRig::isOn(r.leaf("ResetQuickCues")));
}
