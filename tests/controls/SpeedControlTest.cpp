// The speed node of deck 1 inside its deck node: fader, range, BPM display,
// tap tempo on the engine timer (driven by the test), multipliers, typed
// tempos, locking under sync, and what a new file resets.

#include "SpeedControlRig.h"

#include "state/ChildList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using speedtest::SpeedRig;

namespace {

std::vector<std::string> calls(SpeedRig& rig, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& c : rig.log.take())
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

bool listed(SpeedRig& rig, const char* name)
{
    std::vector<ChildList::Entry> entries;
    ChildList::parse(rig.at("/Engine/Deck1/Deck/children")->state(), entries);
    for (const ChildList::Entry& e : entries)
        if (e.name == name)
            return true;
    return false;
}

} // namespace

TEST(SpeedControlTest, LeavesStartAtTheirDefaultsBesideTheDeckNodesOwn)
{
    SpeedRig rig;
    struct Row
    {
        const char* name;
        const char* text;
        bool listed;
    };
    const Row rows[] = {
        {"Speed", "0.00 %", true},
        {"SpeedState", "0.0 %", false},
        {"SpeedNeutral", "Neutral", false},
        {"ExternalPlatterMotorSpeed", "0.5 %", false},
        {"ExternalPlatterControlled", "Off", false},
        {"SpeedRange", "8%", true},
        {"CurrentBPM", "120.0", true}, // the engine's tempo of an empty deck
        {"TapTempo", "Idle", false},
        {"SongLoaded", "No Song", false},
        {"TempoMultiplier", "*1", true},
        {"ResetTempo", "Idle", false},
        {"SetOriginalTempo", "", false},
        {"FlattenTempo", "On", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(rig.leaf(r.name)->translator());
        EXPECT_EQ(SpeedRig::text(rig.leaf(r.name)), QString::fromUtf8(r.text));
        EXPECT_EQ(listed(rig, r.name), r.listed);
    }
    EXPECT_EQ(rig.deck->speed()->path(), QByteArray("/Engine/Deck1/Deck"));
}

TEST(SpeedControlTest, FaderSendsItsRatioAndShowsItAsTheSpeedPlayed)
{
    struct Case
    {
        float normalized;
        const char* sent;
        bool neutral;
        float motor;
    };
    // +-8 % in steps of 0.01 %: positions within half a step of the middle are 0 %.
    const Case cases[] = {
        {1.0f, "setSpeed(1.08,1,0)", false, 0.54f},
        {0.0f, "setSpeed(0.92,1,0)", false, 0.46f},
        {0.75f, "setSpeed(1.04,1,0)", false, 0.52f},
        {0.4995f, "setSpeed(1,1,0)", true, 0.5f},
        {0.5007f, "setSpeed(1.0001,1,0)", false, 0.50005f},
        {0.498f, "setSpeed(0.9997,1,0)", false, 0.49985f},
    };
    SpeedRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normalized);
        SpeedRig::setValue(rig.leaf("Speed"), 0.3f); // away first, so each case is a change
        rig.log.take();
        SpeedRig::setValue(rig.leaf("Speed"), c.normalized);
        EXPECT_EQ(calls(rig, "setSpeed"), std::vector<std::string>{c.sent});
        EXPECT_EQ(SpeedRig::isOn(rig.leaf("SpeedNeutral")), c.neutral);
        EXPECT_FLOAT_EQ(SpeedRig::value(rig.leaf("SpeedState")), SpeedRig::value(rig.leaf("Speed")));
        EXPECT_NEAR(SpeedRig::value(rig.leaf("ExternalPlatterMotorSpeed")), c.motor, 1e-5);
    }
}

TEST(SpeedControlTest, RangeChangeKeepsTheFaderPercentAndSendsNoPassingSpeed)
{
    SpeedRig rig;
    SpeedRig::setUnits(rig.leaf("Speed"), 4.0f);
    rig.log.take();
    SpeedRig::setIndex(rig.leaf("SpeedRange"), 3); // 20 %
    EXPECT_EQ(calls(rig, "setSpeed"), std::vector<std::string>{"setSpeed(1.04,1,0)"});
    EXPECT_FLOAT_EQ(SpeedRig::units(rig.leaf("Speed")), 4.0f);
    EXPECT_FLOAT_EQ(SpeedRig::value(rig.leaf("Speed")), 0.6f);
    EXPECT_FLOAT_EQ(rig.leaf("SpeedState")->translator<NormalizedFloatTranslator>()->maximum(), 20.0f);
    EXPECT_FLOAT_EQ(rig.leaf("Speed")->translator<NormalizedFloatTranslator>()->minimum(), -20.0f);
}

TEST(SpeedControlTest, EngineSpeedOutsideTheRangeWidensIt)
{
    struct Case
    {
        double speed;
        bool keepRange;
        const char* range;
    };
    const Case cases[] = {
        {1.15, false, "20%"}, {1.6, false, "100%"}, {1.05, false, "8%"},
        {0.85, false, "20%"}, {1.3, true, "8%"},    {2.5, false, "100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        SpeedRig rig;
        rig.load(120.0);
        rig.listener->speedChanged(0, c.speed, c.keepRange, c.speed);
        EXPECT_EQ(SpeedRig::text(rig.leaf("SpeedRange")), c.range);
        if (!c.keepRange && c.speed < 2.0) {
            EXPECT_NEAR(SpeedRig::units(rig.leaf("SpeedState")), (c.speed - 1.0) * 100.0, 0.05);
        }
        EXPECT_NEAR(SpeedRig::units(rig.leaf("CurrentBPM")), 120.0 * c.speed, 0.01);
    }
}

TEST(SpeedControlTest, ARangeWidenedForTheEngineReturnsToTheDjsOnceTheSpeedFitsIt)
{
    // The DJ's range (index), a speed the engine plays past it, then one that
    // fits a range: the range the deck ends on and the fader's percent.
    struct Case
    {
        int range;
        double past, back;
        const char* ends;
        float percent;
    };
    const Case cases[] = {
        {1, 1.1765, 1.0672, "8%", 6.72f},  // a synced deck following another master
        {2, 1.3, 1.09, "10%", 9.0f},       // back to the DJ's, not to the narrowest
        {1, 1.6, 1.15, "20%", 15.0f},      // only as far as the speed allows
        {3, 1.3, 1.05, "20%", 5.0f},       // a range the DJ widened stays
        {1, 0.85, 0.95, "8%", -5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.past);
        SpeedRig rig;
        rig.load(120.0);
        SpeedRig::setIndex(rig.leaf("SpeedRange"), c.range);
        rig.listener->speedChanged(0, c.past, false, c.past);
        rig.log.take();
        rig.listener->speedChanged(0, c.back, false, c.back);
        EXPECT_EQ(SpeedRig::text(rig.leaf("SpeedRange")), c.ends);
        EXPECT_NEAR(SpeedRig::units(rig.leaf("Speed")), c.percent, 0.005);
        EXPECT_TRUE(calls(rig, "setSpeed").empty());
    }

    // The fader's own speed never narrows the range under the DJ's hand.
    SpeedRig rig;
    rig.load(120.0);
    rig.listener->speedChanged(0, 1.15, false, 1.15);
    SpeedRig::setUnits(rig.leaf("Speed"), 2.0f);
    rig.listener->speedChanged(0, 1.02, true, 1.02);
    EXPECT_EQ(SpeedRig::text(rig.leaf("SpeedRange")), "20%");
    EXPECT_NEAR(SpeedRig::units(rig.leaf("Speed")), 2.0f, 0.005);
}

TEST(SpeedControlTest, SpeedSetDirectlyIsShownOnTheFaderAndNeverSentBack)
{
    // A speed set past the fader (a script, a controller's call) stays what
    // the deck plays: the range widens only past its edge, the fader moves
    // to it, and no older fader speed follows it to the engine.
    struct Case
    {
        double speed;
        const char* range;
        float percent;
    };
    const Case cases[] = {{1.08, "8%", 8.0f}, {1.1, "10%", 10.0f}, {1.5, "50%", 50.0f},
                          {0.95, "8%", -5.0f}, {0.92, "8%", -8.0f}, {0.5, "50%", -50.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        SpeedRig rig;
        rig.load(120.0);
        rig.log.take();
        rig.listener->speedChanged(0, c.speed, false, c.speed);
        EXPECT_EQ(SpeedRig::text(rig.leaf("SpeedRange")), c.range);
        EXPECT_NEAR(SpeedRig::units(rig.leaf("Speed")), c.percent, 0.005);
        EXPECT_TRUE(calls(rig, "setSpeed").empty());
    }

    // The fader's own speed coming back leaves the fader where the user has
    // it meanwhile.
    SpeedRig rig;
    rig.load(120.0);
    SpeedRig::setUnits(rig.leaf("Speed"), 0.2f);
    SpeedRig::setUnits(rig.leaf("Speed"), 0.4f);
    rig.listener->speedChanged(0, 1.002, true, 1.002);
    EXPECT_NEAR(SpeedRig::units(rig.leaf("Speed")), 0.4f, 1e-4);
}

TEST(SpeedControlTest, FourTapsHalfASecondApartSetTheTempoOnceTheSeriesEnds)
{
    SpeedRig rig;
    rig.load(126.0);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            rig.run(0.5);
        SpeedRig::press(rig.leaf("TapTempo"));
    }
    EXPECT_EQ(calls(rig, "tapTempo"), std::vector<std::string>{"tapTempo(1)"}) << "once, for the series";
    EXPECT_FLOAT_EQ(SpeedRig::units(rig.leaf("CurrentBPM")), 120.0f) << "the running estimate shows";
    rig.listener->tempoChanged(0, 126.0, false, 126.0);
    EXPECT_FLOAT_EQ(SpeedRig::units(rig.leaf("CurrentBPM")), 120.0f) << "the track tempo waits while tapping";

    rig.run(1.78);
    EXPECT_TRUE(calls(rig, "setTempo").empty());
    rig.run(0.04);
    EXPECT_EQ(calls(rig, "setTempo"), std::vector<std::string>{"setTempo(120,0,1)"});
    rig.listener->tempoChanged(0, 120.0, false, 120.0);
    EXPECT_FLOAT_EQ(SpeedRig::units(rig.leaf("CurrentBPM")), 120.0f);
}

TEST(SpeedControlTest, TappedTempoIsSetSoTheDeckPlaysItWithTheFaderWhereItIs)
{
    SpeedRig rig;
    rig.load(126.0);
    SpeedRig::setUnits(rig.leaf("Speed"), 4.0f);
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            rig.run(0.5);
        SpeedRig::press(rig.leaf("TapTempo"));
    }
    rig.log.take();
    rig.run(2.0);
    const std::vector<std::string> set = calls(rig, "setTempo");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0], "setTempo(" + QString::number(120.0 / 1.04).toStdString() + ",0,1)");
}

TEST(SpeedControlTest, TwoTapsFiveSecondsApartResetTheTempo)
{
    SpeedRig rig;
    rig.load(126.0);
    SpeedRig::setUnits(rig.leaf("Speed"), 4.0f);
    SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 8);
    SpeedRig::press(rig.leaf("TapTempo"));
    rig.run(5.0);
    rig.log.take();
    SpeedRig::press(rig.leaf("TapTempo")); // 12 BPM
    EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"setSpeed(1,1,0)", "resetTempo()", "flattenTempo()",
                                                        "setSpeed(1,1,1)"}));
    EXPECT_FLOAT_EQ(SpeedRig::value(rig.leaf("Speed")), 0.5f);
    EXPECT_EQ(SpeedRig::text(rig.leaf("TempoMultiplier")), "*1");
    rig.run(2.0); // the series' end says 12 again: reset again, never set
    EXPECT_EQ(calls(rig, "setTempo"), std::vector<std::string>{});
}

TEST(SpeedControlTest, ResetTempoEndsATapSeriesWithoutSettingItsTempo)
{
    SpeedRig rig;
    rig.load(126.0);
    SpeedRig::press(rig.leaf("TapTempo"));
    rig.run(0.5);
    SpeedRig::press(rig.leaf("TapTempo"));
    SpeedRig::press(rig.leaf("ResetTempo"));
    EXPECT_EQ(calls(rig, "resetTempo"), std::vector<std::string>{"resetTempo()"});
    rig.run(3.0);
    EXPECT_TRUE(calls(rig, "setTempo").empty());
    rig.listener->tempoChanged(0, 126.0, false, 126.0);
    EXPECT_FLOAT_EQ(SpeedRig::units(rig.leaf("CurrentBPM")), 126.0f) << "the display follows the track again";
}

TEST(SpeedControlTest, MultipliersScaleTheTrackTempoUpTo599)
{
    struct Case
    {
        double bpm;
        int index;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {130.0, 8, {"setTempo(260,0,1)"}},    // *2
        {160.0, 12, {}},                      // *4: 640
        {150.0, 12, {}},                      // *4: 600
        {149.75, 12, {"setTempo(599,0,1)"}},  // *4: 599
        {130.0, 4, {"setTempo(65,0,1)"}},     // *1/2
        {126.0, 7, {"setTempo(189,0,1)"}},    // *1.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " " << c.index);
        SpeedRig rig;
        rig.load(c.bpm);
        rig.log.take();
        SpeedRig::setIndex(rig.leaf("TempoMultiplier"), c.index);
        EXPECT_EQ(calls(rig, "setTempo"), c.sent);
    }
}

TEST(SpeedControlTest, MultiplierIsRelativeToTheOneInForceWhenTheTrackTempoArrived)
{
    SpeedRig rig;
    rig.load(130.0);
    SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 8); // *2: 260
    rig.listener->tempoChanged(0, 260.0, false, 260.0);      // the engine took it: *2 is the base now
    rig.log.take();
    SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 6); // *1: back to 130
    EXPECT_EQ(calls(rig, "setTempo"), std::vector<std::string>{"setTempo(130,0,1)"});
}

// The deck reports a typed tempo at its next idle: a multiplier pressed
// before then scales the tempo the engine holds (the typed one), not the
// one reported before it; once reported, the multipliers go on from it.
TEST(SpeedControlTest, AMultiplierPressedBeforeATypedTempoIsReportedScalesTheTypedTempo)
{
    SpeedRig rig;
    rig.load(120.0);
    SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 4); // *1/2: 60
    rig.listener->tempoChanged(0, 60.0, false, 60.0);
    rig.setText(rig.leaf("SetOriginalTempo"), "126");
    EXPECT_EQ(SpeedRig::text(rig.leaf("TempoMultiplier")), "*1");
    rig.log.take();
    SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 4);
    std::vector<std::string> sent;
    for (const std::string& c : rig.log.take())
        if (c.rfind("multiplyTempoTo", 0) == 0 || c.rfind("setTempo", 0) == 0)
            sent.push_back(c);
    EXPECT_EQ(sent, std::vector<std::string>{"multiplyTempoTo(0.5,599)"});
    rig.engine->tempoDeck().gridMultiplier = 0.5;
    rig.listener->tempoChanged(0, 63.0, false, 63.0);
    EXPECT_EQ(SpeedRig::text(rig.leaf("TempoMultiplier")), "*1/2");
    rig.log.take();
    SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 6); // *1: back to 126
    EXPECT_EQ(calls(rig, "setTempo"), std::vector<std::string>{"setTempo(126,0,1)"});
}

TEST(SpeedControlTest, WithoutATrackMultipliersSnapBackToOne)
{
    SpeedRig rig;
    SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 8);
    EXPECT_EQ(SpeedRig::text(rig.leaf("TempoMultiplier")), "*1");
    rig.setText(rig.leaf("SetOriginalTempo"), "126");
    SpeedRig::press(rig.leaf("ResetTempo"));
    EXPECT_TRUE(rig.log.take().empty());
}

// A tempo press on a deck whose track is on its way acts on that track:
// asked for (its file not open yet, the deck still showing the track it
// had or none), announced (loading, or in its first analysis), or loaded a
// moment ago, before the deck reported its tempo. The engine scales
// whatever tempo the track brings by a multiplier's step; a typed tempo
// and a reset go as they would once it has loaded.
TEST(SpeedControlTest, ATempoPressedForATrackOnItsWayActsOnThatTrack)
{
    enum class Stage { AskedOnAnEmptyDeck, AskedOverAnotherTrack, Announced, LoadedTempoNotReported };
    const struct
    {
        const char* name;
        Stage stage;
    } stages[] = {{"asked for, on an empty deck", Stage::AskedOnAnEmptyDeck},
                  {"asked for, over a *2 track at 100", Stage::AskedOverAnotherTrack},
                  {"announced", Stage::Announced},
                  {"loaded, its tempo not reported", Stage::LoadedTempoNotReported}};
    const struct
    {
        const char* name;
        std::vector<int> multipliers;       // entries pressed in turn
        const char* typed;                  // or a tempo typed
        bool reset;                         // or ResetTempo
        std::vector<std::string> sent;
        const char* shown;                  // the multiplier once the track is announced
    } presses[] = {
        {"*2", {8}, nullptr, false, {"multiplyTempoTo(2,599)"}, "*2"},
        {"*1/2", {4}, nullptr, false, {"multiplyTempoTo(0.5,599)"}, "*1/2"},
        {"*2, then *4", {8, 12}, nullptr, false, {"multiplyTempoTo(2,599)", "multiplyTempoTo(4,599)"}, "*4"},
        {"*2, then *1", {8, 6}, nullptr, false, {"multiplyTempoTo(2,599)", "multiplyTempoTo(1,599)"}, "*1"},
        {"126 typed", {}, "126", false, {"setTempo(126,-1,1)"}, "*1"},
        {"ResetTempo", {}, nullptr, true, {"resetTempo()", "flattenTempo()"}, "*1"},
    };
    for (const auto& stage : stages)
        for (const auto& press : presses) {
            SCOPED_TRACE(std::string(stage.name) + ", " + press.name);
            SpeedRig rig;
            speedtest::TempoDeck& deck = rig.engine->tempoDeck();
            if (stage.stage == Stage::AskedOverAnotherTrack) {
                rig.load(100.0);
                SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 8);
                rig.listener->tempoChanged(0, 200.0, false, 200.0);
            }
            const bool asked = stage.stage == Stage::AskedOnAnEmptyDeck || stage.stage == Stage::AskedOverAnotherTrack;
            deck.ask();
            if (!asked) {
                deck.announce();
                rig.listener->newFile(0, "/music/b.wav", false);
            }
            deck.pending = asked;
            if (stage.stage == Stage::LoadedTempoNotReported)
                rig.listener->fileLoaded(0);
            rig.log.take();
            for (const int m : press.multipliers)
                SpeedRig::setIndex(rig.leaf("TempoMultiplier"), m);
            if (press.typed)
                rig.setText(rig.leaf("SetOriginalTempo"), press.typed);
            if (press.reset)
                SpeedRig::press(rig.leaf("ResetTempo"));
            std::vector<std::string> sent;
            for (const std::string& c : rig.log.take())
                if (c.rfind("multiplyTempoTo", 0) == 0 || c.rfind("setTempo", 0) == 0 || c.rfind("resetTempo", 0) == 0
                    || c.rfind("flattenTempo", 0) == 0)
                    sent.push_back(c);
            EXPECT_EQ(sent, press.sent);
            if (deck.pending) {
                deck.announce();
                rig.listener->newFile(0, "/music/b.wav", false);
                deck.pending = false;
            }
            EXPECT_EQ(SpeedRig::text(rig.leaf("TempoMultiplier")), press.shown);
            // Loaded and reported with the press in it: the multipliers go on
            // from the one shown, by the tempo shown.
            rig.listener->fileLoaded(0);
            const double tempo = 120.0 * SpeedControl::multiplierOf(SpeedRig::index(rig.leaf("TempoMultiplier")));
            rig.listener->tempoChanged(0, tempo, false, tempo);
            rig.log.take();
            const bool neutral = std::string(press.shown) == "*1";
            SpeedRig::setIndex(rig.leaf("TempoMultiplier"), neutral ? 8 : 6);
            EXPECT_EQ(calls(rig, "setTempo"), std::vector<std::string>{neutral ? "setTempo(240,0,1)" : "setTempo(120,0,1)"});
        }
}

// A load that brings no track (it fails, or is an eject) leaves the tempo
// the deck showed, and the multiplier that tempo was made with: what was
// pressed for the track that did not come goes with it.
TEST(SpeedControlTest, ALoadWithoutATrackShowsTheMultiplierOfTheTempoShown)
{
    const struct
    {
        const char* name;
        bool asked;                      // a load asked for, which then fails
        std::vector<int> pressed;        // entries pressed after the ask
        bool snappedBack;                // the deck empty before, *4 pressed on it
        const char* shown;
    } cases[] = {
        {"*2 pressed for the track", true, {8}, false, "*1/2"},
        {"*2, then *1, pressed for the track", true, {8, 6}, false, "*1/2"},
        {"*1 pressed for the track", true, {6}, false, "*1/2"},
        {"nothing pressed", true, {}, false, "*1/2"},
        {"an eject", false, {}, false, "*1/2"},
        {"a deck emptied before, whose *4 snapped back to *1", true, {}, true, "*1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeedRig rig;
        speedtest::TempoDeck& deck = rig.engine->tempoDeck();
        rig.load(120.0);
        SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 4);
        rig.listener->tempoChanged(0, 60.0, false, 60.0);
        if (c.snappedBack) {
            rig.listener->fileLoadingAborted(0);
            SpeedRig::setIndex(rig.leaf("TempoMultiplier"), 12);
            ASSERT_EQ(SpeedRig::text(rig.leaf("TempoMultiplier")), "*1");
        }
        if (c.asked)
            deck.ask();
        for (const int m : c.pressed)
            SpeedRig::setIndex(rig.leaf("TempoMultiplier"), m);
        deck.pending = false;
        rig.listener->fileLoadingAborted(0);
        EXPECT_EQ(SpeedRig::text(rig.leaf("TempoMultiplier")), c.shown);
        EXPECT_FLOAT_EQ(SpeedRig::units(rig.leaf("CurrentBPM")), 60.0f);
    }
}

TEST(SpeedControlTest, TypedTempoIsSetWithinTwentyAndFourHundred)
{
    SpeedRig rig;
    rig.load(126.0);
    rig.setText(rig.leaf("SetOriginalTempo"), "128.5");
    EXPECT_EQ(calls(rig, "setTempo"), std::vector<std::string>{"setTempo(128.5,-1,1)"});
    for (const char* typed : {"500", "20", "abc", ""}) {
        SCOPED_TRACE(typed);
        rig.setText(rig.leaf("SetOriginalTempo"), "126");
        rig.log.take();
        rig.setText(rig.leaf("SetOriginalTempo"), typed);
        EXPECT_TRUE(calls(rig, "setTempo").empty());
        EXPECT_FLOAT_EQ(SpeedRig::units(rig.leaf("CurrentBPM")), 126.0f);
    }
}

TEST(SpeedControlTest, SpeedIsLockedWhileSyncedToAnotherDeckAndThenTakesTheSpeedPlayed)
{
    SpeedRig rig;
    rig.load(120.0);
    SpeedRig::setIndex(rig.at("/Engine/Master/MasterDeck"), 1);
    SpeedRig::setOn(rig.leaf("Sync"), true);
    for (const char* name : {"Speed", "TapTempo", "CurrentBPM"})
        EXPECT_FALSE(SpeedRig::editable(rig.leaf(name))) << name;

    rig.log.take();
    rig.listener->speedChanged(0, 1.03, false, 1.03); // following the master
    EXPECT_NEAR(SpeedRig::units(rig.leaf("SpeedState")), 3.0f, 0.05);
    // The locked fader shows the speed played at once, and sends nothing.
    EXPECT_NEAR(SpeedRig::units(rig.leaf("Speed")), 3.0f, 0.005);
    rig.listener->speedChanged(0, 1.068, true, 1.068);
    EXPECT_NEAR(SpeedRig::units(rig.leaf("Speed")), 6.8f, 0.005);
    EXPECT_EQ(SpeedRig::text(rig.leaf("SpeedRange")), "8%");
    const std::vector<std::string> sent = calls(rig, "setSpeed");
    EXPECT_TRUE(sent.empty()) << sent.front();
    rig.listener->speedChanged(0, 1.03, false, 1.03);
    rig.log.take();

    SpeedRig::setOn(rig.leaf("Sync"), false);
    for (const char* name : {"Speed", "TapTempo", "CurrentBPM"})
        EXPECT_TRUE(SpeedRig::editable(rig.leaf(name))) << name;
    EXPECT_NEAR(SpeedRig::units(rig.leaf("Speed")), 3.0f, 0.05);
    EXPECT_TRUE(calls(rig, "setSpeed").empty()) << "the engine already plays that speed";

    // The master deck itself stays editable while synced.
    SpeedRig::setIndex(rig.at("/Engine/Master/MasterDeck"), 0);
    SpeedRig::setOn(rig.leaf("Sync"), true);
    EXPECT_TRUE(SpeedRig::editable(rig.leaf("Speed")));
}

TEST(SpeedControlTest, NewFileResetsTheFaderUnlessDoublingOrThePreferenceSaysNo)
{
    struct Case
    {
        bool resetPreference;
        bool doubling;
        bool resets;
    };
    for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.resetPreference << c.doubling);
        SpeedRig rig;
        SpeedRig::setOn(rig.pref("ResetSpeedOnFileLoad"), c.resetPreference);
        SpeedRig::setUnits(rig.leaf("Speed"), 4.0f);
        if (c.doubling)
            SpeedRig::setOn(rig.leaf("InstantDoubling"), true);
        rig.listener->newFile(0, "/music/b.wav", false);
        EXPECT_FLOAT_EQ(SpeedRig::units(rig.leaf("Speed")), c.resets ? 0.0f : 4.0f);
        EXPECT_TRUE(SpeedRig::isOn(rig.leaf("SongLoaded")));
        EXPECT_EQ(rig.deck->speed()->filePath(), "/music/b.wav");
        rig.listener->fileLoadingAborted(0);
        EXPECT_FALSE(SpeedRig::isOn(rig.leaf("SongLoaded")));
    }
}

TEST(SpeedControlTest, BpmShownIsTheTrackTempoAtTheSpeedPlayed)
{
    SpeedRig rig;
    rig.load(120.0);
    EXPECT_FLOAT_EQ(SpeedRig::units(rig.leaf("CurrentBPM")), 120.0f);
    rig.listener->speedChanged(0, 1.04, false, 1.04);
    EXPECT_NEAR(SpeedRig::units(rig.leaf("CurrentBPM")), 124.8f, 0.006);
    rig.listener->tempoChanged(1, 90.0, false, 90.0); // another deck's
    EXPECT_NEAR(SpeedRig::units(rig.leaf("CurrentBPM")), 124.8f, 0.006);
    // A grid with anchors shows the grid tempo at the playback factor while flattened.
    SpeedRig::setOn(rig.leaf("TrackHasAnchors"), true);
    EXPECT_TRUE(SpeedRig::editable(rig.leaf("FlattenTempo")));
    rig.listener->tempoChanged(0, 121.0, false, 100.0);
    rig.listener->speedChanged(0, 1.04, false, 1.1);
    EXPECT_NEAR(SpeedRig::units(rig.leaf("CurrentBPM")), 110.0f, 0.006);
}

TEST(SpeedControlTest, FlatteningSwitchesTheSpeedHoldAndResendsTheFaderSpeed)
{
    SpeedRig rig;
    rig.load(120.0);
    SpeedRig::setUnits(rig.leaf("Speed"), 2.0f);
    rig.log.take();
    SpeedRig::setOn(rig.leaf("FlattenTempo"), false);
    EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"setSpeedHold(0)", "setSpeed(1.02,1,0)"}));
}

TEST(SpeedControlTest, LineInputLocksTheFaderAtItsMiddle)
{
    SpeedRig rig;
    rig.load(120.0);
    SpeedRig::setOn(rig.leaf("TrackHasAnchors"), true);
    SpeedRig::setUnits(rig.leaf("Speed"), 4.0f);
    rig.log.take();
    rig.listener->lineModeChanged(0, true);
    EXPECT_FLOAT_EQ(SpeedRig::value(rig.leaf("Speed")), 0.5f);
    EXPECT_EQ(calls(rig, "setSpeed"), std::vector<std::string>{"setSpeed(1,1,0)"});
    for (const char* name : {"Speed", "TapTempo", "CurrentBPM", "FlattenTempo"})
        EXPECT_FALSE(SpeedRig::editable(rig.leaf(name))) << name;
    SpeedRig::press(rig.leaf("ResetTempo"));
    EXPECT_TRUE(calls(rig, "resetTempo").empty()) << "no tempo to reset on a line input";

    rig.listener->lineModeChanged(0, false);
    for (const char* name : {"Speed", "TapTempo", "CurrentBPM", "FlattenTempo"})
        EXPECT_TRUE(SpeedRig::editable(rig.leaf(name))) << name;
}

TEST(SpeedControlTest, TapInAnchorEditModeAddsAnAnchorInstead)
{
    SpeedRig rig;
    rig.load(120.0);
    SpeedRig::setOn(rig.at("/Engine/Master/AnchorEditMode"), true);
    rig.log.take();
    SpeedRig::press(rig.leaf("TapTempo"));
    EXPECT_EQ(rig.log.take(), std::vector<std::string>{"addAnchor(4410,-1)"});
    EXPECT_EQ(rig.deck->speed()->tempoTap()->tapCount(), 0);
}

TEST(SpeedControlTest, LeavingExternalControlKeepsTheSpeedTheRecordPlayed)
{
    SpeedRig rig;
    rig.load(120.0);
    SpeedRig::setUnits(rig.leaf("Speed"), 2.0f);
    SpeedRig::setOn(rig.leaf("ExternalControl"), true);
    EXPECT_FALSE(SpeedRig::editable(rig.leaf("Speed")));
    rig.listener->externalSpeedChanged(0, 0, 1.3, 1.3); // a record played fast
    EXPECT_EQ(SpeedRig::text(rig.leaf("SpeedRange")), "50%");
    EXPECT_NEAR(SpeedRig::units(rig.leaf("CurrentBPM")), 156.0f, 0.01);
    rig.log.take();
    SpeedRig::setOn(rig.leaf("ExternalControl"), false);
    EXPECT_TRUE(SpeedRig::editable(rig.leaf("Speed")));
    EXPECT_NEAR(SpeedRig::units(rig.leaf("Speed")), 30.0f, 0.05) << "the fader takes the speed played";
    EXPECT_NEAR(SpeedRig::units(rig.leaf("CurrentBPM")), 156.0f, 0.01);
    EXPECT_TRUE(calls(rig, "setSpeed").empty());
}

TEST(SpeedControlTest, WithoutAnEngineNothingIsSentAndTapsEndQuietly)
{
    SpeedRig rig(false);
    SpeedRig::setUnits(rig.leaf("Speed"), 4.0f);
    SpeedRig::press(rig.leaf("TapTempo"));
    rig.run(2.0);
    EXPECT_TRUE(rig.log.take().empty());
}

TEST(SpeedControlThreadTest, ControllerTapsAndFaderBesideLoaderEventsAndIdlePasses)
{
    SpeedRig rig;
    rig.load(120.0);
    std::atomic<int> running{2};
    std::thread controller([&] {
        for (int i = 0; i < 400; ++i) {
            SpeedRig::press(rig.leaf("TapTempo"));
            SpeedRig::setValue(rig.leaf("Speed"), float(i % 11) / 10.0f);
            if (i % 50 == 0)
                SpeedRig::press(rig.leaf("ResetTempo"));
            if (i % 7 == 0)
                SpeedRig::setIndex(rig.leaf("TempoMultiplier"), i % 13);
        }
        --running;
    });
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            if (i % 40 == 0) {
                rig.listener->newFile(0, "/music/b.wav", false);
                rig.listener->fileLoaded(0);
            }
            rig.listener->tempoChanged(0, 100.0 + i % 50, false, 100.0 + i % 50);
            rig.listener->speedChanged(0, 0.9 + (i % 5) * 0.05, false, 1.0);
        }
        --running;
    });
    while (running.load() > 0)
        rig.run(0.1);
    controller.join();
    loader.join();
    // A lone tap waits for the next however long it takes, and a busy machine
    // can leave the controller's last tap alone after an ended series: two
    // more make the last series one that ends.
    SpeedRig::press(rig.leaf("TapTempo"));
    SpeedRig::press(rig.leaf("TapTempo"));
    rig.run(2.0); // the last series ends on the main thread
    EXPECT_EQ(rig.deck->speed()->tempoTap()->tapCount(), 0);
    const float bpm = SpeedRig::units(rig.leaf("CurrentBPM"));
    EXPECT_GE(bpm, 0.0f);
    EXPECT_LE(bpm, 500.0f);
}
