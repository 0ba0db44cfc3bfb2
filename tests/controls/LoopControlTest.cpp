/*
 * Drives one deck's loop buttons and preferences through their property leaves, then compares the
 * engine calls recorded in the rig's log, and the lamp leaves, with what the presses should give.
 * Every test builds its own LoopRig, so the chosen size, its fraction and the loop state begin
 * anew. Taking calls from the log hands over those made since the last look, so calls from the
 * setting up have to be taken before the step under test. Engine events are played in through the
 * rig's listener, where deck 0 is the deck under test.
 */
#include "DeckControlRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using decktest::DeckRig;
using decktest::RecordingDeck;

namespace {

// The deck rig with the loop preferences ("QuantizeTo16th" comes with the
// rig). Created after the deck node, as the preferences node may be.
struct LoopRig : DeckRig
{
    explicit LoopRig(bool direct = false, bool beats = false, bool relative = true)
    {
        make("/Engine/Preferences/LoopOutMode", makeTwoStateState(0, 0, "16th", "Smart"));
        make("/Engine/Preferences/QuickloopSize", makeTwoStateState(beats, 0, "Bar", "Beat"));
        make("/Engine/Preferences/QuickloopMode", makeTwoStateState(direct, 0, "Cut And Grow", "Direct"));
        // A loop action on an absolute deck also sends setAbsoluteMode(0). Going relative
        // beforehand keeps that call out of the tests that compare the whole log.
        if (relative)
            press("RelativeMode");
        log.take();
    }
    void make(const QByteArray& path, const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
    }
    // A button pressed and released, as a controller sends it.
    void click(const std::string& name)
    {
        press(name.c_str());
        press(name.c_str(), false);
    }
    // The lamps of the four sizes, "1" for on ("0100": SetLoop2State on).
    std::string lamps(const char* prefix, const char* suffix) const
    {
        std::string out;
        for (int size : {1, 2, 4, 8})
            out += isOn(leaf((prefix + std::to_string(size) + suffix).c_str())) ? '1' : '0';
        return out;
    }
    // The loop lengths asked for since the last look.
    std::vector<std::string> lengths() { return takeCalls({"setLoopLength", "resizeLoop"}); }
};

struct QuickLoopCase
{
    // Also becomes the test's name suffix in GoogleTest, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    bool direct, beats;
    std::vector<std::string> presses;
    std::vector<std::string> calls;   // one per press
    const char* sizeLamps;
    const char* factorLamps;
};

class QuickLoopTest : public ::testing::TestWithParam<QuickLoopCase>
{
};

std::vector<std::string> repeated(const std::string& s, int n) { return std::vector<std::string>(n, s); }

// Gives 11 calls, one for each press of SetLoop1 in its table row: nine lengths from 1 down to
// 1/256 beat (0.00390625), then that shortest length twice more. Only the first call has 0 as its
// second argument, as it starts the loop.
std::vector<std::string> halvingFromOneBeat()
{
    std::vector<std::string> out;
    double beats = 1.0;
    for (int i = 0; i < 9; ++i, beats /= 2)
        out.push_back("setLoopLength(" + QString::number(beats).toStdString() + (i ? ",1,0)" : ",0,0)"));
    // Shorter than 1/256 beat is refused: the length stays.
    out.push_back("setLoopLength(0.00390625,1,0)");
    out.push_back("setLoopLength(0.00390625,1,0)");
    return out;
}

} // namespace

TEST_P(QuickLoopTest, PressesGiveTheTablesLengthsAndLamps)
{
    const QuickLoopCase& c = GetParam();
    LoopRig r(c.direct, c.beats);
    // Must stop the test here: with fewer calls than presses, c.calls[i] below would read past the
    // end.
    ASSERT_EQ(c.presses.size(), c.calls.size());
    for (size_t i = 0; i < c.presses.size(); ++i) {
        SCOPED_TRACE("press " + std::to_string(i + 1) + ": " + c.presses[i]);
        r.click(c.presses[i]);
        EXPECT_EQ(r.lengths(), std::vector<std::string>{c.calls[i]});
    }
    EXPECT_EQ(r.lamps("SetLoop", "State"), c.sizeLamps);
    EXPECT_EQ(r.lamps("CurrentLoopFactor", ""), c.factorLamps);
    EXPECT_TRUE(DeckRig::isOn(r.leaf("Loop")));
}

// Lengths are in beats, four to a bar, so SetLoop4 in bars asks for 16. In Cut And Grow the same
// button halves (16, 8, 4) and its Shift form doubles (4 to 8). In Direct the first press chooses
// the size and later ones divide it: SetLoop2 gives 8 beats, SetLoop8 then 8/8 = 1, SetLoop1 again
// 8. The second argument is 0 when a press chooses a size and 1 when it changes the loop of the
// chosen one.
INSTANTIATE_TEST_SUITE_P(
    Tables, QuickLoopTest,
    ::testing::Values(
        QuickLoopCase{"CutAndGrowBarHalvesAndShiftDoubles", false, false,
                      {"SetLoop4", "SetLoop4", "SetLoop4", "SetLoop4Shift"},
                      {"setLoopLength(16,0,0)", "setLoopLength(8,1,0)", "setLoopLength(4,1,0)",
                       "setLoopLength(8,1,0)"},
                      "0010", "0000"},
        QuickLoopCase{"CutAndGrowBeatFloorsAtOne256thBeat", false, true, repeated("SetLoop1", 11),
                      halvingFromOneBeat(), "1000", "0000"},
        QuickLoopCase{"CutAndGrowOtherSizeStartsAfresh", false, false, {"SetLoop4", "SetLoop4", "SetLoop1"},
                      {"setLoopLength(16,0,0)", "setLoopLength(8,1,0)", "setLoopLength(4,0,0)"}, "1000", "0000"},
        QuickLoopCase{"CutAndGrowShiftOnANewSizeResizes", false, true, {"SetLoop2Shift"},
                      {"resizeLoop(2,0,0)"}, "0100", "0000"},
        QuickLoopCase{"DirectBarPlaysAFractionOfTheChosenSize", true, false, {"SetLoop2", "SetLoop8", "SetLoop1"},
                      {"setLoopLength(8,0,0)", "setLoopLength(1,1,0)", "setLoopLength(8,1,0)"}, "0100", "1000"},
        QuickLoopCase{"DirectBarFractionEight", true, false, {"SetLoop2", "SetLoop8"},
                      {"setLoopLength(8,0,0)", "setLoopLength(1,1,0)"}, "0100", "0001"},
        QuickLoopCase{"DirectShiftResizes", true, true, {"SetLoop2", "SetLoop4Shift"},
                      {"setLoopLength(2,0,0)", "resizeLoop(0.5,1,0)"}, "0100", "0010"}),
    [](const ::testing::TestParamInfo<QuickLoopCase>& info) { return std::string(info.param.name); });

// The doubling from 16 to 32 beats is refused, so the deck counts from 16 again and the next plain
// press asks for 8. Had the refused factor stayed, that press would halve 32 and ask for 16.
TEST(LoopControlTest, RefusedGrowthRestoresTheFactor)
{
    LoopRig r;
    r.click("SetLoop4");
    r.click("SetLoop4Shift");
    EXPECT_EQ(r.lengths(), (std::vector<std::string>{"setLoopLength(16,0,0)", "setLoopLength(32,1,0)"}));
    r.listener->loopTooLong(0);
    r.listener->loopTooLong(1);   // another deck's refusal changes nothing here
    r.click("SetLoop4");
    EXPECT_EQ(r.lengths(), std::vector<std::string>{"setLoopLength(8,1,0)"});
}

// The whole log is compared after each press, so one further call, such as setLoopActive(1) after
// setLoopOut, would fail the test. The Loop leaf has to go on all the same.
TEST(LoopControlTest, LoopOutAfterLoopInSwitchesTheLoopOnWithoutASecondCall)
{
    LoopRig r;
    DeckRig::setOn(r.at("/Engine/Preferences/QuantizeTo16th"), true);
    DeckRig::setOn(r.at("/Engine/Preferences/LoopOutMode"), true);
    r.log.take();
    r.press("LoopIn");
    EXPECT_EQ(r.log.take(), std::vector<std::string>{"setLoopIn(1)"});
    EXPECT_FALSE(DeckRig::isOn(r.leaf("LoopIn")));
    EXPECT_TRUE(DeckRig::isOn(r.leaf("LoopInState")));
    r.press("LoopOut");
    EXPECT_EQ(r.log.take(), std::vector<std::string>{"setLoopOut(1)"});
    EXPECT_FALSE(DeckRig::isOn(r.leaf("LoopOut")));
    EXPECT_FALSE(DeckRig::isOn(r.leaf("LoopInState")));
    EXPECT_TRUE(DeckRig::isOn(r.leaf("Loop")));
    r.press("Loop", false);
    EXPECT_EQ(r.log.take(), std::vector<std::string>{"setLoopActive(0)"});
}

// What the Loop switch sends depends on whether the deck has a loop: with none it makes one of
// size 4, which is 16 beats in bars and 4 in beats; with one it only sends setLoopActive(1).
TEST(LoopControlTest, LoopSwitchWithoutALoopMakesTheFourButtonsLoopAndTogglesAnExistingOne)
{
    struct Case
    {
        const char* name;
        bool loopSet, beats;
        std::vector<std::string> onCalls;
        // "4" pressed while that loop plays: a size not chosen yet starts a
        // loop of its own.
        std::string fourAfter;
    };
    const Case cases[] = {
        {"no loop, bars", false, false, {"setLoopLength(16,0,0)"}, "setLoopLength(16,0,0)"},
        {"no loop, beats", false, true, {"setLoopLength(4,0,0)"}, "setLoopLength(4,0,0)"},
        {"a loop of its own", true, false, {"setLoopActive(1)"}, "setLoopLength(16,0,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRig r(false, c.beats);
        r.engine->recordingDeck().loopSet = c.loopSet;
        r.press("Loop");
        EXPECT_EQ(r.takeCalls({"setLoop", "resizeLoop"}), c.onCalls);
        EXPECT_TRUE(DeckRig::isOn(r.leaf("Loop")));
        // A loop made by the switch counts as no chosen size, so SetLoop4 afterwards begins at
        // full length instead of halving it.
        EXPECT_EQ(r.lamps("SetLoop", "State"), "0000");
        r.engine->recordingDeck().loopSet = true;
        r.click("SetLoop4");
        EXPECT_EQ(r.lengths(), std::vector<std::string>{c.fourAfter});
        // Off again only stops the loop, whichever made it.
        r.press("Loop", false);
        EXPECT_EQ(r.takeCalls({"setLoop", "resizeLoop"}), std::vector<std::string>{"setLoopActive(0)"});
    }
}

TEST(LoopControlTest, EveryLoopActionSwitchesAnAbsoluteDeckToRelative)
{
    for (const char* action : {"Loop", "LoopIn", "LoopOut", "SetLoop2", "SetLoop8Shift"}) {
        SCOPED_TRACE(action);
        LoopRig r(false, false, false);
        ASSERT_FALSE(DeckRig::isOn(r.leaf("RelativeMode")));
        // Pressed without a release: the press alone has to bring the deck to relative, and with
        // exactly one call.
        r.press(action);
        EXPECT_TRUE(DeckRig::isOn(r.leaf("RelativeMode")));
        EXPECT_EQ(r.log.count("setAbsoluteMode(0)"), 1);
    }
}

TEST(LoopControlTest, ChangingTheModeClearsTheLampsExceptWhileDoubling)
{
    LoopRig r(true);
    // In Direct, SetLoop2 chooses the size and SetLoop4 the fraction, so both rows of lamps are
    // lit before the mode changes and the clearing shows in each.
    r.click("SetLoop2");
    r.click("SetLoop4");
    ASSERT_EQ(r.lamps("SetLoop", "State"), "0100");
    ASSERT_EQ(r.lamps("CurrentLoopFactor", ""), "0010");
    DeckRig::setOn(r.at("/Engine/Preferences/QuickloopMode"), false);
    EXPECT_EQ(r.lamps("SetLoop", "State"), "0000");
    EXPECT_EQ(r.lamps("CurrentLoopFactor", ""), "0000");

    r.click("SetLoop8");
    // While InstantDoubling is on, neither a mode change nor a new file clears the size lamp;
    // outside doubling, both do.
    r.press("InstantDoubling");
    DeckRig::setOn(r.at("/Engine/Preferences/QuickloopMode"), true);
    EXPECT_EQ(r.lamps("SetLoop", "State"), "0001");
    r.listener->newFile(0, "/music/b.wav", false);
    EXPECT_EQ(r.lamps("SetLoop", "State"), "0001");
}

TEST(LoopControlTest, NewFileResetsTheQuickLoopAndFollowsTheEnginesLoop)
{
    struct Case { bool loopWasOn, engineLooping; std::vector<std::string> calls; bool loopOn; };
    const Case cases[] = {
        {false, true, {"setLoopActive(1)"}, true},
        {true, true, {"setLoopActive(1)"}, true},
        {true, false, {}, false},
        {false, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.loopWasOn) + " " + std::to_string(c.engineLooping));
        LoopRig r;
        // Two presses take the loop from 16 to 8 beats. A factor kept over the new file would
        // therefore show as a call for 4 at the end, not 16.
        r.click("SetLoop4");
        r.click("SetLoop4");
        r.press("LoopIn");
        if (!c.loopWasOn)
            r.press("Loop", false);
        r.log.take();
        r.listener->newFile(0, "/music/b.wav", c.engineLooping);
        // An engine loop is answered with setLoopActive(1) even when the Loop leaf was on already;
        // without one the leaf goes off and no call is made.
        EXPECT_EQ(r.takeCalls({"setLoop", "resizeLoop"}), c.calls);
        EXPECT_EQ(DeckRig::isOn(r.leaf("Loop")), c.loopOn);
        EXPECT_EQ(r.lamps("SetLoop", "State"), "0000");
        EXPECT_FALSE(DeckRig::isOn(r.leaf("LoopInState")));
        // The size starts afresh: not halved from the old factor.
        r.click("SetLoop4");
        EXPECT_EQ(r.lengths(), std::vector<std::string>{"setLoopLength(16,0,0)"});
    }
}

TEST(LoopControlTest, UnloadSwitchesTheLoopAndItsLampsOff)
{
    LoopRig r;
    r.click("SetLoop1");
    r.press("LoopIn");
    r.log.take();
    r.press("Unload");
    EXPECT_EQ(r.log.count("setLoopActive(0)"), 1);
    EXPECT_FALSE(DeckRig::isOn(r.leaf("Loop")));
    EXPECT_FALSE(DeckRig::isOn(r.leaf("LoopInState")));
    EXPECT_EQ(r.lamps("SetLoop", "State"), "0000");
    // One bar, 4 beats, at full length again: a size remembered over the unload would have been
    // halved to 2.
    r.click("SetLoop1");
    EXPECT_EQ(r.lengths(), std::vector<std::string>{"setLoopLength(4,0,0)"});
}

// Loop actions the engine makes no loop of (a track too short for the loop,
// loop in within a quarter beat of the end): it says so within the call.
// The press then changes nothing: the Loop lamp shows the loop that plays,
// the size and fraction lamps and the quick-loop state are as before, so the
// next press of the switch reaches the engine and the next size press starts
// from the loop that plays. A refusal that comes later (raised on the audio
// thread, heard at the next idle) sets the Loop lamp alone.
TEST(LoopControlTest, ALoopTheEngineDoesNotMakeLightsNoLamp)
{
    // Made lets the call through. The two NotMade answers come within the press and differ in
    // whether an earlier loop goes on playing. LateRefusal is no press at all but an event heard
    // between presses.
    enum Answer { Made, NotMade, NotMadeLoopPlays, LateRefusal };
    struct Press
    {
        const char* name; // a button clicked, "Loop" switched on or "Loop off"
        Answer answer;
    };
    struct Case
    {
        const char* what;
        bool direct, loopSet;
        std::vector<Press> presses;
        bool loopOn;
        const char* sizeLamps;
        const char* factorLamps;
        const char* probe;       // pressed afterwards
        std::string probeCall;   // the engine call it makes
    };
    // The probes show which state survived. With 4 playing at 16 beats and 8 refused, SetLoop4
    // halves 16 to 8; had size 8 been taken, it would start afresh at 16. In Direct the refused
    // fraction leaves 8 beats at factor 1, so SetLoop4 asks for 8/4 = 2.
    const Case cases[] = {
        {"loop out with loop in at the track's end", false, true, {{"LoopIn", Made}, {"LoopOut", NotMade}}, false,
         "0000", "0000", "Loop", "setLoopActive(1)"},
        {"4 on a track too short for it", false, true, {{"SetLoop4", NotMade}}, false, "0000", "0000", "SetLoop4",
         "setLoopLength(16,0,0)"},
        {"the loop switch with no loop, on a track too short for it", false, false, {{"Loop", NotMade}}, false,
         "0000", "0000", "Loop", "setLoopLength(16,0,0)"},
        {"8 while a loop of 4 plays", false, true, {{"SetLoop4", Made}, {"SetLoop8", NotMadeLoopPlays}}, true,
         "0010", "0000", "SetLoop4", "setLoopLength(8,1,0)"},
        {"a doubling refused while the loop is off", false, true,
         {{"SetLoop4", Made}, {"Loop off", Made}, {"SetLoop4Shift", NotMade}}, false, "0010", "0000", "SetLoop4",
         "setLoopLength(8,1,0)"},
        {"Direct: a fraction refused while the chosen size plays", true, true,
         {{"SetLoop2", Made}, {"SetLoop8", NotMadeLoopPlays}}, true, "0100", "1000", "SetLoop4",
         "setLoopLength(2,1,0)"},
        {"a refusal heard at the next idle", false, true, {{"SetLoop4", Made}, {"", LateRefusal}}, false, "0010",
         "0000", "Loop", "setLoopActive(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRig r(c.direct);
        RecordingDeck& deck = r.engine->recordingDeck();
        deck.loopSet = c.loopSet;
        // Loop is a switch, so it is only pressed or only released; a click would turn it on and
        // straight off again.
        const auto act = [&r](const std::string& name) {
            if (name == "Loop" || name == "Loop off")
                r.press("Loop", name == "Loop");
            else
                r.click(name);
        };
        for (const Press& p : c.presses) {
            if (p.answer == LateRefusal) {
                r.listener->loopNotMade(1, false); // another deck's: nothing here
                r.listener->loopNotMade(0, false);
                continue;
            }
            // Set anew for each press, so a row can have one loop made and the next refused. The
            // refusal goes to the rig's own listener during the engine call, before act returns.
            deck.refuseTo = p.answer == Made ? nullptr : r.listener.get();
            deck.refusedLooping = p.answer == NotMadeLoopPlays;
            r.log.take();
            act(p.name);
            if (p.answer != Made) {
                // Putting the Loop leaf back must not reach the engine: setLoopActive(0) here
                // would stop a loop that still plays.
                EXPECT_EQ(r.takeCalls({"setLoopActive"}), std::vector<std::string>{}) << p.name;
            }
        }
        EXPECT_EQ(DeckRig::isOn(r.leaf("Loop")), c.loopOn);
        EXPECT_EQ(r.lamps("SetLoop", "State"), c.sizeLamps);
        EXPECT_EQ(r.lamps("CurrentLoopFactor", ""), c.factorLamps);
        r.log.take();
        act(c.probe);
        EXPECT_EQ(r.takeCalls({"setLoop", "resizeLoop"}), std::vector<std::string>{c.probeCall});
    }
}
