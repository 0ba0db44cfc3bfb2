// The effect-slot node on a recording mixer-channel facade: per-effect
// defaults, editable flags, the button's toggle, hold and tap behaviours,
// snapshot recalls, clearing the rack, the rack's chain state and the
// effect's texts, and effect choices made on controller threads.

#include "FxSlotRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace fxtest;

namespace {

// One slot's property values read as a set. The tests fill it by position, so the field order
// matters: {true, 1.0f, false, 0.05f, false, 0.0f} means switched on, mix 1, send off, knob 0.05,
// button off, extra 0. Swapping two fields of the same type would still compile but would change
// what every row of expected values means.
struct SlotValues
{
    bool enable;
    float mix;
    bool send;
    float knob;
    bool buttonState;
    float extra;
};

SlotValues valuesOf(const FxControl& s)
{
    return {FxRig::on(s.enable()), FxRig::value(s.mix()), FxRig::on(s.sendMode()), FxRig::value(s.paramKnob()),
            FxRig::on(s.paramButtonState()), FxRig::value(s.extraParameter())};
}

// Compares field by field with non-fatal checks, so one run reports every value that differs. A
// failure is located in this helper, not at the caller, which is why the looping tests open a
// SCOPED_TRACE naming their case first.
void expectValues(const FxControl& s, const SlotValues& want)
{
    const SlotValues got = valuesOf(s);
    EXPECT_EQ(got.enable, want.enable) << "Enable";
    EXPECT_FLOAT_EQ(got.mix, want.mix) << "Mix";
    EXPECT_EQ(got.send, want.send) << "SendMode";
    EXPECT_FLOAT_EQ(got.knob, want.knob) << "ParamKnob";
    EXPECT_EQ(got.buttonState, want.buttonState) << "ParamButtonState";
    EXPECT_FLOAT_EQ(got.extra, want.extra) << "ExtraParameter";
}

} // namespace

TEST(FxControlTest, EffectListOffersThirteenEffectsAfterTheEmptyEntry)
{
    // The order counts as well as the names, because effectIndex() is a position in this list: the
    // empty entry is 0, Delay 1, Phaser 4 and Brake 10, numbers that other tests here rely on.
    const QStringList expected = {"",        "Delay",       "Reverb",       "Flanger", "Phaser",
                                  "Dual-Filter", "Distortion", "Strobe",   "Reverse", "Beat-Reverse",
                                  "Brake",   "Repeat",      "Resonator",    "Compressor"};
    EXPECT_EQ(FxControl::effectList(), expected);
    FxRig rig;
    // The rig counts decks and slots from 0 while the property paths count from 1, so slot(2, 3)
    // is Deck3 and FX4.
    EXPECT_STREQ(rig.slot(2, 3).effect()->path(), "/Engine/Deck3/Mixer/FXRack/FX4/Effect");
    EXPECT_EQ(rig.slot(0, 0).effect()->translator<StringListTranslator>()->entries(), expected);
}

TEST(FxControlTest, ChoosingAnEffectAppliesItsRow)
{
    struct Case
    {
        const char* first;  // chosen before (uses up the start-up choice)
        const char* second;
        SlotValues expected;
        bool editable;
    };
    // Each row changes from one effect to another. Repeat is the one that leaves the slot switched
    // off, and Reverse is the one whose switch, mix, send and knob cannot be edited.
    const std::vector<Case> cases = {
        {"Phaser", "Delay", {true, 0.0f, true, 0.0f, false, 0.0f}, true},
        {"Delay", "Reverb", {true, 0.0f, true, 0.0f, false, 0.0f}, true},
        {"Reverb", "Flanger", {true, 0.0f, false, 0.0f, false, 1.0f}, true},
        {"Reverb", "Dual-Filter", {true, 0.0f, false, 0.5f, false, 0.0f}, true},
        {"Reverb", "Brake", {true, 1.0f, false, 0.05f, false, 0.0f}, true},
        {"Reverb", "Repeat", {false, 0.0f, false, 0.0f, false, 0.0f}, true},
        {"Phaser", "Reverse", {true, 0.0f, false, 0.0f, false, 0.0f}, false},
        {"Reverse", "Strobe", {true, 0.0f, false, 0.0f, false, 0.0f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        FxRig rig;
        FxControl& s = rig.slot(1, 2);
        FxRig::choose(s, c.first);
        // Leftovers that match no expected value, so a value the second choice failed to write
        // shows up. For Reverb then Brake the mix must go from 0.7 to 1 and the knob from 0.3 to
        // 0.05.
        FxRig::set(s.mix(), 0.7f);
        FxRig::set(s.paramKnob(), 0.3f);
        FxRig::set(s.extraParameter(), 0.4f);
        FxRig::press(s.paramButtonState(), true);
        // Drops the calls made while setting up, so that front() below is the first call of the
        // second choice.
        rig.log.take();
        FxRig::choose(s, c.second);
        expectValues(s, c.expected);
        for (const auto& p : {s.enable(), s.mix(), s.sendMode(), s.paramKnob()})
            EXPECT_EQ(FxRig::editable(p), c.editable) << p->path();
        // The button stays editable even for Reverse, where the other four controls are locked.
        EXPECT_TRUE(FxRig::editable(s.paramButton()));
        // The effect has to reach the facade before the values that belong to it.
        EXPECT_EQ(rig.log.calls().front(), "setEffect(1,2," + std::string(c.second) + ")");
        // count() matches the start of a call; the open bracket keeps setEffectMix,
        // setEffectEnabled and the like out of the total.
        EXPECT_EQ(rig.log.count("setEffect("), 1);
    }
}

TEST(FxControlTest, EmptyEntryClearsTheSlotAndItsTexts)
{
    FxRig rig;
    FxControl& s = rig.slot(0, 1);
    FxRig::choose(s, "Reverb");
    FxRig::choose(s, "Delay");
    // Gives all four texts some content first, otherwise finding them empty after the clear would
    // prove nothing.
    rig.listener->effectKnobLabelChanged(0, 1, "Time");
    rig.listener->effectKnobToolTipChanged(0, 1, "Delay time");
    rig.listener->effectButtonLabelChanged(0, 1, "Tap");
    rig.listener->effectButtonToolTipChanged(0, 1, "Tap the time");
    FxRig::set(s.mix(), 0.8f);
    rig.log.take();
    FxRig::choose(s, "");
    EXPECT_FALSE(FxRig::on(s.enable()));
    EXPECT_FLOAT_EQ(FxRig::value(s.mix()), 0.0f);
    EXPECT_FALSE(FxRig::on(s.sendMode()));
    EXPECT_FLOAT_EQ(FxRig::value(s.paramKnob()), 0.0f);
    // Unlike a choice of Reverse, the empty entry locks the button too.
    for (const auto& p : {s.enable(), s.mix(), s.sendMode(), s.paramKnob(), s.paramButton()})
        EXPECT_FALSE(FxRig::editable(p)) << p->path();
    for (const auto& p : {s.paramKnobLabel(), s.paramKnobToolTip(), s.paramButtonLabel(), s.paramButtonToolTip()})
        EXPECT_EQ(FxRig::text(p), QString()) << p->path();
    EXPECT_EQ(rig.log.calls().front(), "setEffect(0,1,)");
    EXPECT_EQ(s.effectIndex(), 0);
}

TEST(FxControlTest, ButtonTogglesOrFollowsThePress)
{
    struct Case
    {
        const char* effect;
        std::vector<bool> presses; // ParamButton states written in turn
        std::vector<bool> states;  // ParamButtonState after each
    };
    // Reverb flips its state on each press and ignores the release, so press, release, press,
    // release gives on, on, off, off. Repeat and Reverse are on just while the button is held.
    const std::vector<Case> cases = {
        {"Reverb", {true, false, true, false}, {true, true, false, false}},
        {"Repeat", {true, false, true, false}, {true, false, true, false}},
        {"Reverse", {true, false}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        FxRig rig;
        FxControl& s = rig.slot(3, 0);
        FxRig::choose(s, "Phaser");
        FxRig::choose(s, c.effect);
        rig.log.take();
        for (size_t i = 0; i < c.presses.size(); ++i) {
            FxRig::press(s.paramButton(), c.presses[i]);
            EXPECT_EQ(FxRig::on(s.paramButtonState()), c.states[i]) << "step " << i;
        }
        int switchedOn = 0;
        // Counts the steps where the state goes from off to on, taking it as off before the first.
        // Reverb's on, on, off, off gives 1 and Repeat's on, off, on, off gives 2; the facade must
        // be told exactly that often.
        for (size_t i = 0; i < c.states.size(); ++i)
            switchedOn += c.states[i] && (i == 0 || !c.states[i - 1]);
        EXPECT_EQ(rig.log.count("setEffectButton(3,0,0,1)"), switchedOn);
    }
}

TEST(FxControlTest, DelayButtonTapsTheDelayTime)
{
    FxRig rig;
    FxControl& s = rig.slot(0, 0);
    FxRig::choose(s, "Reverb");
    FxRig::choose(s, "Delay");
    // The rig's clock is set by hand, in seconds, so the tap intervals are exact.
    rig.setTime(10.0);
    rig.log.take();

    FxRig::press(s.paramButton(), true);
    FxRig::press(s.paramButton(), false);
    rig.setTime(10.5);
    FxRig::press(s.paramButton(), true);
    FxRig::press(s.paramButton(), false);
    // Taps at 10.0 and 10.5 are 0.5 s apart and send 500. Comparing the whole log also shows that
    // the first tap and both releases send nothing.
    EXPECT_EQ(rig.log.take(), std::vector<std::string>{"setEffectExtraParameter(0,0,500)"})
        << "the button state does not reach the facade";
    // The tapped time goes to the facade without being stored in the slot's own ExtraParameter
    // property.
    EXPECT_FLOAT_EQ(FxRig::value(s.extraParameter()), 0.0f);

    // A press more than a second after the first starts a new series.
    FxRig::press(s.paramButton(), true);
    // The press before this was made at 10.5, so 1.1 s have passed and the idle call drops the
    // pending tap. The next press then opens a series at 11.6, and the one at 11.85 closes it with
    // 250.
    rig.setTime(11.6);
    rig.idle();
    EXPECT_FALSE(s.tapPending());
    FxRig::press(s.paramButton(), true);
    EXPECT_TRUE(rig.log.take().empty());
    rig.setTime(11.85);
    FxRig::press(s.paramButton(), true);
    EXPECT_EQ(rig.log.take(), std::vector<std::string>{"setEffectExtraParameter(0,0,250)"});
}

TEST(FxControlTest, SnapshotChoiceSetsOnlyTheSwitch)
{
    FxRig rig;
    FxControl& s = rig.slot(2, 0);
    FxRig::choose(s, "Reverb");
    // Repeat leaves the switch off, so the recall below has to turn it on visibly.
    FxRig::choose(s, "Repeat");
    FxRig::set(s.mix(), 0.6f);
    FxRig::set(s.paramKnob(), 0.2f);
    FxRig::set(s.extraParameter(), 0.3f);
    FxRig::press(s.paramButtonState(), true);
    FxRig::choose(s, "Delay", ChangeKind::SnapshotRecall);
    // Only the switch changed. Delay's own row would have set send on and put mix, knob, button
    // state and extra back to 0.
    expectValues(s, {true, 0.6f, false, 0.2f, true, 0.3f});
    EXPECT_EQ(s.effectIndex(), 1);
}

TEST(FxControlTest, ChoicesPostedFromAControllerThreadKeepTheirOwnValueAndKind)
{
    FxRig rig;
    FxControl& s = rig.slot(2, 1);
    FxRig::choose(s, "Reverb");
    FxRig::choose(s, "Repeat");
    FxRig::set(s.mix(), 0.6f);
    rig.log.take();
    std::thread controller([&] {
        // A snapshot's recall, then a plain choice before the next idle.
        FxRig::choose(s, "Strobe", ChangeKind::SnapshotRecall);
        // Both choices wait for the same idle call. If the slot kept just the latest one, Strobe
        // would never be installed; if it kept one shared kind, the wrong choice would apply its
        // row.
        FxRig::choose(s, "Brake", ChangeKind::Plain);
    });
    // Joining before the log is read or idle runs ensures that both choices are posted and that
    // the two threads never touch the rig at once.
    controller.join();
    EXPECT_EQ(rig.log.count("setEffect("), 0) << "nothing installed off the main thread";
    rig.idle();
    const std::vector<std::string> calls = rig.log.take();
    const auto strobe = std::find(calls.begin(), calls.end(), "setEffect(2,1,Strobe)");
    const auto brake = std::find(calls.begin(), calls.end(), "setEffect(2,1,Brake)");
    ASSERT_NE(strobe, calls.end());
    ASSERT_NE(brake, calls.end());
    EXPECT_LT(strobe, brake);
    // The search covers only the calls between the two installs and returns its end, brake, when
    // nothing is found. Not equal therefore means the recall switched Strobe on, while equal in
    // the next check means it sent no mix.
    EXPECT_NE(std::find(strobe, brake, "setEffectEnabled(2,1,1)"), brake);
    EXPECT_EQ(std::find_if(strobe, brake, [](const std::string& c) { return c.rfind("setEffectMix", 0) == 0; }), brake)
        << "the recall kept the mix";
    EXPECT_NE(std::find(brake, calls.end(), "setEffectMix(2,1,1)"), calls.end()) << "the plain choice applied its row";
    EXPECT_EQ(s.effectIndex(), 10);
    // A second idle finds nothing left to do, so a posted choice is not installed again.
    rig.idle();
    EXPECT_TRUE(rig.log.take().empty());
}

TEST(FxControlTest, ControllerThreadChoiceIsInstalledOnceAtTheNextIdle)
{
    FxRig rig;
    FxControl& s = rig.slot(1, 0);
    FxRig::choose(s, "Reverb");
    rig.log.take();
    std::thread controller([&] { FxRig::choose(s, "Flanger", ChangeKind::Plain); });
    controller.join();
    EXPECT_TRUE(rig.log.calls().empty());
    rig.idle();
    EXPECT_EQ(rig.log.count("setEffect(1,0,Flanger)"), 1);
    EXPECT_EQ(rig.log.count("setEffect("), 1);
    EXPECT_TRUE(FxRig::on(s.enable()));
    EXPECT_FLOAT_EQ(FxRig::value(s.extraParameter()), 1.0f);
    rig.idle();
    // The log was not emptied since the first idle, so a total still at 1 means the second one
    // installed nothing.
    EXPECT_EQ(rig.log.count("setEffect("), 1);
}

TEST(FxControlTest, ClearFxRackEmptiesEverySlotOfThatDeck)
{
    FxRig rig;
    // Deck index 0 is filled as well, as the control that must survive clearing index 1, which is
    // Deck2 in the path.
    for (int d : {0, 1}) {
        for (int s = 0; s < FxRig::Slots; ++s) {
            FxRig::choose(rig.slot(d, s), "Reverb");
            FxRig::choose(rig.slot(d, s), "Phaser");
        }
    }
    rig.log.take();
    FxRig::press(rig.map->property("/Engine/Deck2/Mixer/FXRack/ClearFxRack"), true);
    for (int s = 0; s < FxRig::Slots; ++s) {
        EXPECT_EQ(rig.slot(1, s).effectIndex(), 0);
        EXPECT_FALSE(FxRig::on(rig.slot(1, s).enable()));
        EXPECT_EQ(rig.log.count("setEffect(1," + std::to_string(s) + ",)"), 1);
        // 4 is Phaser, the last effect chosen in each slot.
        EXPECT_EQ(rig.slot(0, s).effectIndex(), 4) << "another deck's rack keeps its effects";
    }
    EXPECT_EQ(rig.log.count("setEffect(0,"), 0);
}

TEST(FxControlTest, ChainStateAndEffectTextsAreShownOnTheirSlotOnly)
{
    FxRig rig;
    FxControl& s = rig.slot(0, 2);
    FxControl& other = rig.slot(0, 3);
    // The flag reads the other way round from the text: false shows "Chained" and true shows "Not
    // Chained".
    rig.listener->effectChainedChanged(0, 2, false);
    EXPECT_EQ(FxRig::text(s.chained()), "Chained");
    rig.listener->effectChainedChanged(0, 2, true);
    EXPECT_EQ(FxRig::text(s.chained()), "Not Chained");
    rig.listener->effectChainedChanged(0, 3, false);
    EXPECT_EQ(FxRig::text(s.chained()), "Not Chained");
    EXPECT_EQ(FxRig::text(other.chained()), "Chained");

    rig.listener->effectKnobValueChanged(0, 2, "120 ms");
    rig.listener->effectKnobLabelChanged(0, 2, "Zeit \xc3\xa4");
    // Same slot number on another deck, so a slot that compared only the slot index would wrongly
    // take this label.
    rig.listener->effectButtonLabelChanged(1, 2, "Tap");
    rig.listener->effectDelayLengthChanged(0, 2, 0.5);
    EXPECT_EQ(FxRig::text(s.paramKnobValue()), "120 ms");
    EXPECT_EQ(FxRig::text(s.paramKnobLabel()), QString::fromUtf8("Zeit \xc3\xa4"));
    EXPECT_EQ(FxRig::text(s.paramButtonLabel()), "");
    EXPECT_EQ(FxRig::text(rig.slot(1, 2).paramButtonLabel()), "Tap");
    // What the listener reports must not be sent back to the facade as if the user had changed it.
    EXPECT_TRUE(rig.log.calls().empty());
}

TEST(FxControlTest, SlotRestoredEmptyAppliesTheRowOfItsFirstEffect)
{
    // Nothing was restored in an empty slot: the first choice after start-up
    // is switched on with its row's values, as every later one.
    struct Case { const char* effect; SlotValues expected; };
    const Case cases[] = {{"Dual-Filter", {true, 0.0f, false, 0.5f, false, 0.0f}},
                          {"Delay", {true, 0.0f, true, 0.0f, false, 0.0f}},
                          {"Flanger", {true, 0.0f, false, 0.0f, false, 1.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        // A fresh rig for each case, since only the first choice after start-up is under test.
        FxRig rig;
        FxControl& s = rig.slot(0, 0);
        FxRig::choose(s, c.effect);
        EXPECT_EQ(rig.log.count("setEffect(0,0," + std::string(c.effect) + ")"), 1);
        expectValues(s, c.expected);
    }
}

TEST(FxControlTest, StartUpPassesTheSlotsValuesToTheFacade)
{
    FxRig rig;
    FxControl& s = rig.slot(0, 0);
    FxRig::set(s.mix(), 0.25f);
    FxRig::press(s.enable(), true);
    FxRig::press(s.sendMode(), true);
    FxRig::set(s.paramKnob(), 0.5f);
    FxRig::set(s.extraParameter(), 0.75f);
    // No effect has been chosen here, yet each write is passed on once and in the order it was
    // made.
    EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"setEffectMix(0,0,0.25)", "setEffectEnabled(0,0,1)",
                                                        "setEffectSendMode(0,0,1)", "setEffectParameter(0,0,0,0.5)",
                                                        "setEffectExtraParameter(0,0,0.75)"}));
    // Shift is written as pressed twice with no release between; the total of 2 below covers both
    // writes together.
    FxRig::press(s.paramButtonShift(), true);
    FxRig::press(s.paramButtonShift(), true);
    EXPECT_TRUE(FxRig::on(s.paramButtonState()));
    EXPECT_EQ(rig.log.count("setEffectButton(0,0,0,1)"), 2) << "the shift, then the state it sets";
}
