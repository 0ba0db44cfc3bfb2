// The master node's reactions against a recording engine facade: the
// crossfader section, the headphone cue and meters, deck phase alignment and
// timecode ownership. Every change is made once as the user interface makes
// it and once as a controller's MIDI thread does; both must act alike.

#include "MasterControlRig.h"

#include "translators/MeterTranslator.h"

#include <gtest/gtest.h>

#include <functional>

using namespace mastertest;

namespace {

using Calls = std::vector<std::string>;
// The tests that take a Writer run their whole body once for each entry, with a new rig every
// time, so a reaction that works from one thread but not from the other shows up by name in the
// trace.
const Writer Writers[] = {Writer::UserInterface, Writer::Controller};

using M = MasterControl;

} // namespace

// ---- Crossfader section

TEST(MasterControlReactionTest, CrossfaderStylesFromTheListAndTheButtons)
{
    // One row of the style table. The steps in before bring the rig into a state, change is the
    // single write under test, and the remaining fields describe the engine calls and the leaves
    // expected after it.
    struct Case
    {
        const char* name;
        std::function<void(MasterRig&, Writer)> before;   // calls here are not checked
        std::function<void(MasterRig&, Writer)> change;
        Calls calls;
        M::Leaf buttonOn;                                 // LeafCount: none
        int listEntry;
        bool curveEditable;
    };
    // The list entry names the style (0 standard, 1 Freq, 2 Duck, 3 Cut, 4 Morph), while the
    // engine gets one number that also covers the sub-type. Cut is sent as 5 with its type list
    // untouched and as 6 with that list at entry 1; Freq with its filter type at entry 1 is sent
    // as 2. The list and the buttons mirror each other, so each row checks both, whichever of them
    // was written.
    const Case cases[] = {
        {"Cut chosen in the list with its type at 1/16 - 3/16",
         [](MasterRig& r, Writer w) { MasterRig::setIndex(r.leaf(M::CrossfaderCutType), 1, w); },
         [](MasterRig& r, Writer w) { MasterRig::setIndex(r.leaf(M::CrossfaderStyleSelect), 3, w); },
         {"setCrossfaderStyle(6)"}, M::CrossfaderStyleCut, 3, false},
        {"the active style button switched off returns to the standard style",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleDuck), true, w); },
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleDuck), false, w); },
         {"setCrossfaderStyle(0)"}, M::LeafCount, 0, true},
        {"a button that is not the style switched off changes nothing",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleMorph), true, w); },
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleFreq), false, w); },
         {}, M::CrossfaderStyleMorph, 4, false},
        {"Standard chosen in the list switches the active button off",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleFreq), true, w); },
         [](MasterRig& r, Writer w) { MasterRig::setIndex(r.leaf(M::CrossfaderStyleSelect), 0, w); },
         {"setCrossfaderStyle(0)"}, M::LeafCount, 0, true},
        {"a style button switches the previous one off",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleCut), true, w); },
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleMorph), true, w); },
         {"setCrossfaderStyle(3)"}, M::CrossfaderStyleMorph, 4, false},
        {"a sub-type of the running style applies at once",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleFreq), true, w); },
         [](MasterRig& r, Writer w) { MasterRig::setIndex(r.leaf(M::CrossfaderFilterType), 1, w); },
         {"setCrossfaderStyle(2)"}, M::CrossfaderStyleFreq, 1, false},
        {"Duck starts as band duck, Morph as strong",
         [](MasterRig&, Writer) {},
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleDuck), true, w); },
         {"setCrossfaderStyle(8)"}, M::CrossfaderStyleDuck, 2, false},
        {"the running style chosen again in the list changes nothing",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleDuck), true, w); },
         [](MasterRig& r, Writer w) { MasterRig::setIndex(r.leaf(M::CrossfaderStyleSelect), 2, w); },
         {}, M::CrossfaderStyleDuck, 2, false},
        {"a sub-type list of another style re-applies the running one",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleCut), true, w); },
         [](MasterRig& r, Writer w) { MasterRig::setIndex(r.leaf(M::CrossfaderMorphType), 1, w); },
         {"setCrossfaderStyle(5)"}, M::CrossfaderStyleCut, 3, false},
    };
    // A new rig for each row keeps the style and the sub-type lists of one case from leaking into
    // the next.
    for (Writer w : Writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", from the " + writerName(w));
            MasterRig rig;
            rig.start();
            c.before(rig, w);
            // Taking the log empties it, so the comparison below holds only the calls that the
            // change itself caused. Without this the calls from before would be counted too.
            rig.log.take();
            c.change(rig, w);
            EXPECT_EQ(rig.log.take(), c.calls);
            // At most one style button may be on. LeafCount equals none of the four, so rows with
            // the standard style demand that all of them are off.
            for (M::Leaf button : {M::CrossfaderStyleFreq, M::CrossfaderStyleDuck, M::CrossfaderStyleCut,
                                   M::CrossfaderStyleMorph})
                EXPECT_EQ(MasterRig::isOn(rig.leaf(button)), button == c.buttonOn) << M::leafName(button);
            EXPECT_EQ(MasterRig::index(rig.leaf(M::CrossfaderStyleSelect)), c.listEntry);
            // In this table the curve can be edited only under the standard style; every row that
            // ends in another style expects it locked.
            EXPECT_EQ(MasterRig::editable(rig.leaf(M::CrossfaderCurve)), c.curveEditable);
        }
    }
}

// CrossFaderPFL can be edited only while the fader rests at an end. The steps pin the limits
// between 0.01 and 0.02 on the left and between 0.98 and 0.99 on the right.
TEST(MasterControlReactionTest, CrossfaderGoesToTheHeadphonesOnlyFromItsEnds)
{
    struct Step
    {
        float position;
        bool pflEditable;
    };
    for (Writer w : Writers) {
        SCOPED_TRACE(writerName(w));
        MasterRig rig;
        rig.start();
        // One rig walks through all the steps, and neighbouring steps expect opposite results, so
        // the lock has to be set and lifted again several times and not just computed once.
        for (const Step& s : {Step{0.01f, true}, Step{0.5f, false}, Step{0.99f, true}, Step{0.02f, false},
                              Step{0.0f, true}, Step{0.98f, false}, Step{1.0f, true}}) {
            SCOPED_TRACE(s.position);
            MasterRig::setPosition(rig.leaf(M::Crossfader), s.position, w);
            // The engine hears every move, whether or not the lock changes. QString::number prints
            // six significant digits, which turns the widened float 0.01f back into the text 0.01.
            EXPECT_EQ(rig.log.take(), Calls{"setCrossfaderPosition(" + QString::number(double(s.position)).toStdString() + ")"});
            EXPECT_EQ(MasterRig::editable(rig.leaf(M::CrossFaderPFL)), s.pflEditable);
        }
        // A new curve is followed by the current position once more. That position is 1 here
        // because the last step above left the fader there.
        MasterRig::setPosition(rig.leaf(M::CrossfaderCurve), 0.25f, w);
        EXPECT_EQ(rig.log.take(), (Calls{"setCrossfaderCurve(0.25)", "setCrossfaderPosition(1)"}));
    }
}

// Follows one full cycle: the fader is lent to the headphones, moved there, and then handed back.
// The master position must survive the move in between, and it is kept in CrossfaderMasterValue.
TEST(MasterControlReactionTest, CrossfaderPflRoundTripRestoresTheMasterPosition)
{
    for (Writer w : Writers) {
        SCOPED_TRACE(writerName(w));
        MasterRig rig;
        rig.start();
        // The fader has to stand at an end first, since CrossFaderPFL is editable only there.
        MasterRig::setPosition(rig.leaf(M::Crossfader), 0.0f, w);
        rig.log.take();

        MasterRig::setOn(rig.leaf(M::CrossFaderPFL), true, w);
        EXPECT_EQ(rig.log.take(), Calls{"setCrossfaderPfl(1)"});
        // Going on stores the fader's place and sends no position to the engine. The stored 0 is
        // what the release further down has to bring back.
        EXPECT_FLOAT_EQ(MasterRig::position(rig.leaf(M::CrossfaderMasterValue)), 0.0f);
        EXPECT_FALSE(MasterRig::editable(rig.leaf(M::CrossfaderCurve)));

        // The fader now steers the headphones; the master keeps its place.
        MasterRig::setPosition(rig.leaf(M::Crossfader), 0.3f, w);
        EXPECT_EQ(rig.log.take(), Calls{"setCrossfaderPosition(0.3)"});
        // Away from the ends the switch would normally lock. While it is on it stays editable at
        // 0.3, otherwise the user could not switch it off again.
        EXPECT_TRUE(MasterRig::editable(rig.leaf(M::CrossFaderPFL)));

        // On release the engine must leave the headphone mode before it gets the stored position,
        // so the order of the two calls is part of the check.
        MasterRig::setOn(rig.leaf(M::CrossFaderPFL), false, w);
        EXPECT_EQ(rig.log.take(), (Calls{"setCrossfaderPfl(0)", "setCrossfaderPosition(0)"}));
        EXPECT_FLOAT_EQ(MasterRig::position(rig.leaf(M::Crossfader)), 0.0f);
        EXPECT_TRUE(MasterRig::editable(rig.leaf(M::CrossfaderCurve)));
        EXPECT_FALSE(MasterRig::editable(rig.leaf(M::CrossFaderPFL))) << "left at 0.3, whatever was restored";

        // The same state again only tells the engine.
        MasterRig::setOn(rig.leaf(M::CrossFaderPFL), false, w);
        EXPECT_EQ(rig.log.take(), Calls{"setCrossfaderPfl(0)"});
    }
}

// CrossfaderInverted acts as a trigger: each press moves every deck to the opposite side and flips
// CrossfaderStyleInverted, while the release is ignored.
TEST(MasterControlReactionTest, CrossfaderInvertedSwapsTheSidesAndTogglesTheStyleOption)
{
    for (Writer w : Writers) {
        SCOPED_TRACE(writerName(w));
        MasterRig rig;
        rig.start();
        MasterRig::setOn(rig.leaf(M::CrossfaderInverted), true, w);
        // Deck numbers in the engine calls count from 0, and the second argument is the new state.
        // Deck 1 leaves the left before it joins the right, so it needs two calls. Decks 2 to 4
        // join the left while still on the right: that logs the left on and the right off, as a
        // single button press does, and the swap then logs the right off once more. The comparison
        // is exact, so changing the order of the writes in the swap changes this list.
        EXPECT_EQ(rig.log.take(),
                  (Calls{"setDeckCrossfaderLeft(0,0)", "setDeckCrossfaderRight(0,1)", "setDeckCrossfaderLeft(1,1)",
                         "setDeckCrossfaderRight(1,0)", "setDeckCrossfaderRight(1,0)", "setDeckCrossfaderLeft(2,1)",
                         "setDeckCrossfaderRight(2,0)", "setDeckCrossfaderRight(2,0)", "setDeckCrossfaderLeft(3,1)",
                         "setDeckCrossfaderRight(3,0)", "setDeckCrossfaderRight(3,0)", "setCrossfaderStyleOption(1)"}));
        // The rig starts with deck 1 on the left and the others on the right, so after one swap
        // deck 1 alone feeds the right side.
        for (int d = 1; d <= 4; ++d) {
            EXPECT_EQ(MasterRig::isOn(rig.deckLeft(d)), d >= 2) << d;
            EXPECT_EQ(MasterRig::isOn(rig.deckRight(d)), d == 1) << d;
        }
        EXPECT_TRUE(MasterRig::isOn(rig.leaf(M::CrossfaderStyleInverted)));

        // Releasing the trigger does nothing; the next press swaps back.
        MasterRig::setOn(rig.leaf(M::CrossfaderInverted), false, w);
        EXPECT_TRUE(rig.log.take().empty());
        MasterRig::setOn(rig.leaf(M::CrossfaderInverted), true, w);
        // Only the option call is counted here. The deck calls of the swap back are left to the
        // button states checked below.
        EXPECT_EQ(rig.log.count("setCrossfaderStyleOption(0)"), 1);
        EXPECT_TRUE(MasterRig::isOn(rig.deckLeft(1)));
        EXPECT_TRUE(MasterRig::isOn(rig.deckRight(4)));
    }
}

// Switching a deck to one side takes it off the other, and switching its side off leaves it on
// neither. The transform buttons are held controls that share a single reset.
TEST(MasterControlReactionTest, DeckFeedsOneCrossfaderSideAtMostAndTransformsHoldOne)
{
    struct Case
    {
        const char* name;
        std::function<void(MasterRig&, Writer)> change;
        Calls calls;
    };
    // The new side is reported before the old one is cleared. For the transforms the engine
    // argument is 1 for left and 0 for right. The release row writes off without a hold before it
    // and still expects the reset, so the reaction must not depend on a remembered press.
    const Case cases[] = {
        {"deck 1 to the right while on the left",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.deckRight(1), true, w); },
         {"setDeckCrossfaderRight(0,1)", "setDeckCrossfaderLeft(0,0)"}},
        {"deck 4 to the left while on the right",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.deckLeft(4), true, w); },
         {"setDeckCrossfaderLeft(3,1)", "setDeckCrossfaderRight(3,0)"}},
        {"deck 2 off the right: outside the crossfader",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.deckRight(2), false, w); }, {"setDeckCrossfaderRight(1,0)"}},
        {"transform left held", [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderTransformLeft), true, w); },
         {"setCrossfaderTransform(1)"}},
        {"transform right held",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderTransformRight), true, w); },
         {"setCrossfaderTransform(0)"}},
        {"either transform released resets both",
         [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderTransformRight), false, w); },
         {"resetCrossfaderTransform()"}},
        {"style inverted", [](MasterRig& r, Writer w) { MasterRig::setOn(r.leaf(M::CrossfaderStyleInverted), true, w); },
         {"setCrossfaderStyleOption(1)"}},
    };
    for (Writer w : Writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", from the " + writerName(w));
            MasterRig rig;
            rig.start();
            c.change(rig, w);
            EXPECT_EQ(rig.log.take(), c.calls);
        }
    }
    // The table compares engine calls only. This last press looks at the button itself: the left
    // one of deck 1 must have gone off as well.
    MasterRig rig;
    rig.start();
    MasterRig::setOn(rig.deckRight(1), true);
    EXPECT_FALSE(MasterRig::isOn(rig.deckLeft(1)));
}

// ---- Headphone cue, output levels and meters

TEST(MasterControlReactionTest, ExclusiveCueLeavesOnlyTheNewPflOn)
{
    for (Writer w : Writers) {
        SCOPED_TRACE(writerName(w));
        MasterRig rig;
        rig.start();
        // The first two cues are set before the exclusive mode, so they show the ordinary
        // behaviour and also leave two decks on for the mode to deal with.
        MasterRig::setOn(rig.deck(1, "Mixer/PFL"), true, w);
        MasterRig::setOn(rig.deck(2, "Mixer/PFL"), true, w);
        EXPECT_EQ(rig.pflDecks(), (std::vector<int>{1, 2})) << "several together while not exclusive";

        MasterRig::setOn(rig.at("/Engine/Preferences/CueExclusive"), true, w);
        EXPECT_EQ(rig.pflDecks(), (std::vector<int>{1, 2})) << "switching it on changes nothing at once";
        // The exclusive rule acts when a PFL goes on: deck 3 comes on and decks 1 and 2, left over
        // from before, go off.
        MasterRig::setOn(rig.deck(3, "Mixer/PFL"), true, w);
        EXPECT_EQ(rig.pflDecks(), std::vector<int>{3});
        // Switching the last cue off leaves no deck on; the ones that were cleared earlier do not
        // come back.
        MasterRig::setOn(rig.deck(3, "Mixer/PFL"), false, w);
        EXPECT_EQ(rig.pflDecks(), std::vector<int>{});
        EXPECT_TRUE(rig.log.take().empty()) << "the mixer controls tell the engine";
    }
}

// One knob picks which of the two switch decks is cued and how much of the cue is mixed. Up to and
// including 0.5 it is the left deck, above that the right one.
TEST(MasterControlReactionTest, CombinedCueKnobChoosesTheSwitchDeckAndTheCueMix)
{
    struct Case
    {
        int left, right;   // deck-switch entries (0-based decks)
        bool headphoneMaster;
        float knob;
        std::vector<int> pfl;
        float cueMix;
    };
    // The mix is the knob's distance to its nearer end. With entries 3 and 0 and the knob at 0.9
    // the right deck is chosen, entry 0 or deck 1, and the mix is 1 - 0.9 = 0.1. In headphone
    // master mode the deck is chosen the same way but the mix stays at 1.
    const Case cases[] = {
        {1, 2, false, 0.2f, {2}, 0.2f}, {1, 2, false, 0.8f, {3}, 0.2f}, {1, 2, false, 0.5f, {2}, 0.5f},
        {1, 2, false, 0.0f, {2}, 0.0f}, {1, 2, false, 1.0f, {3}, 0.0f}, {3, 0, false, 0.1f, {4}, 0.1f},
        {3, 0, false, 0.9f, {1}, 0.1f}, {1, 2, true, 0.2f, {2}, 1.0f},  {1, 2, true, 0.8f, {3}, 1.0f},
    };
    for (Writer w : Writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "decks " << c.left + 1 << "/" << c.right + 1 << " knob " << c.knob
                                              << (c.headphoneMaster ? " headphone master" : "") << ", from the "
                                              << writerName(w));
            MasterRig rig;
            rig.start();
            // Deck 1 is cued beforehand so that the knob has something to clear. Only in the row
            // where deck 1 is itself the chosen deck may it stay on.
            MasterRig::setOn(rig.deck(1, "Mixer/PFL"), true);
            MasterRig::setIndex(rig.at("/Engine/ControllerDevicesControl/DeckSwitchLeft"), c.left, w);
            MasterRig::setIndex(rig.at("/Engine/ControllerDevicesControl/DeckSwitchRight"), c.right, w);
            MasterRig::setOn(rig.leaf(M::HeadPhoneMasterMode), c.headphoneMaster, w);
            // Drops what the setup logged, so that the single call expected below can come only
            // from the knob.
            rig.log.take();
            MasterRig::setPosition(rig.leaf(M::CombinedPFL), c.knob, w);
            EXPECT_EQ(rig.pflDecks(), c.pfl);
            // The comparison needs a tolerance because 1 - 0.8 in floats is not exactly 0.2.
            EXPECT_NEAR(MasterRig::position(rig.leaf(M::CueMix)), c.cueMix, 1e-6);
            const Calls calls = rig.log.take();
            ASSERT_EQ(calls.size(), 1u);
            // Only the start of the call is compared; the value was already checked on the CueMix
            // leaf. A result of 0 from rfind with position 0 means that the text begins with this
            // name.
            EXPECT_EQ(calls[0].rfind("setCueMix(", 0), 0u) << calls[0];
        }
    }
}

// Levels are clamped to 0..1 and rounded to hundredths, and a leaf is written only when the
// rounded value changes. This keeps a fast stream of meter events from causing needless updates.
TEST(MasterControlReactionTest, MetersShowHundredthsOnceAndLampsOnlySwitch)
{
    MasterRig rig;
    rig.start();
    struct Meter
    {
        M::Leaf leaf;
        // A pointer to the listener's method lets both meters go through the same table of levels.
        void (EngineListener::*raise)(double);
    };
    for (const Meter& m : {Meter{M::MasterMeter, &EngineListener::masterMeterChanged},
                           Meter{M::CueMeter, &EngineListener::cueMeterChanged}}) {
        SCOPED_TRACE(M::leafName(m.leaf));
        ChangeCounter writes(rig.leaf(m.leaf));
        struct Level
        {
            double level;
            float shown;
            int writes;
        };
        // The write count adds up over the steps. 1.7 is clamped to 1 (first write), 0.4449 rounds
        // to 0.44 (second), and 0.442 rounds to 0.44 again, so nothing is written. 0.4451 crosses
        // the half and gives 0.45 (third). 5.0 after 1.0 and -0.001 after 0.0 are clamped to the
        // value already shown and add no write either.
        for (const Level& l : {Level{1.7, 1.0f, 1}, Level{0.4449, 0.44f, 2}, Level{0.442, 0.44f, 2},
                               Level{0.4451, 0.45f, 3}, Level{1.0, 1.0f, 4}, Level{5.0, 1.0f, 4},
                               Level{0.0, 0.0f, 5}, Level{-0.001, 0.0f, 5}}) {
            SCOPED_TRACE(l.level);
            (rig.listener.get()->*m.raise)(l.level);
            EXPECT_EQ(writes.count.load(), l.writes);
            // The leaf holds the meter translator's level as a fraction of 255, so the expected
            // hundredth is taken through the same conversion before the comparison.
            EXPECT_FLOAT_EQ(MasterRig::position(rig.leaf(m.leaf)), float(MeterTranslator::levelOf(l.shown)) / 255.0f);
        }
    }
    for (M::Leaf lamp : {M::MasterLimiter, M::CueLimiter}) {
        // On comes first and off second, so both directions are seen as real changes. The empty
        // text makes sure that a lamp only switches.
        for (bool limiting : {true, false}) {
            if (lamp == M::MasterLimiter)
                rig.listener->masterLimiterChanged(limiting);
            else
                rig.listener->cueLimiterChanged(limiting);
            EXPECT_EQ(MasterRig::isOn(rig.leaf(lamp)), limiting);
            EXPECT_EQ(MasterRig::text(rig.leaf(lamp)), QString());
        }
    }
    // Meters and lamps carry news from the engine to the display. A call in the log would mean
    // that the display had answered back.
    EXPECT_TRUE(rig.log.take().empty());
}

// Events raised on a thread marked as the audio thread are held back, and deliverDeferred writes
// them later on the thread that calls it. The audio thread itself must not touch the leaves.
TEST(MasterControlReactionTest, AudioThreadEventsAreWrittenAtTheIdleOnTheMainThread)
{
    MasterRig rig;
    rig.start();
    ChangeCounter lamp(rig.leaf(M::MasterLimiter));
    ChangeCounter meter(rig.leaf(M::MasterMeter));
    std::thread audio([&] {
        // The mark has to come first on this thread, since it is what makes the two events below
        // wait instead of being written at once.
        rig.listener->markAudioThread();
        rig.listener->masterLimiterChanged(true);
        rig.listener->masterMeterChanged(0.5);
    });
    // After the join both events have certainly been raised, so the zero counts below mean that
    // they were held back and not that they are still to come.
    audio.join();
    EXPECT_EQ(lamp.count.load(), 0);
    EXPECT_EQ(meter.count.load(), 0);
    rig.listener->deliverDeferred();
    EXPECT_EQ(lamp.count.load(), 1);
    EXPECT_EQ(meter.count.load(), 1);
    // The counts alone would not show where the write happened, so the thread is checked as well.
    EXPECT_TRUE(lamp.onMainThread.load());
    EXPECT_TRUE(meter.onMainThread.load());
}

// ---- Deck phase alignment and timecode ownership

TEST(MasterControlReactionTest, PhaseAlignmentValueOfADifference)
{
    struct Case
    {
        float difference, shown;
    };
    // Phases run over four units, so differences wrap: 3 reads like -1 and gives 0, -3 reads like
    // 1 and gives 1, and 4 reads like 0 and gives the middle, 0.5. The curve is not linear: 0.2
    // already gives 0.864 and 0.3 reaches the end. It is mirrored around 0.5, so -0.2 gives 1 -
    // 0.86411 = 0.13589.
    const Case cases[] = {
        {0.0f, 0.5f},  {1.0f, 1.0f},  {-1.0f, 0.0f},   {3.0f, 0.0f},    {-3.0f, 1.0f},
        {4.0f, 0.5f},  {2.0f, 1.0f},  {-2.0f, 0.0f},   {0.2f, 0.86411f}, {-0.2f, 0.13589f},
        {0.29f, 0.99f}, {0.3f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(phaseAlignmentValue(c.difference), c.shown, 2e-3) << c.difference;
}

// The three alignment leaves approach their target by a fifth of the remaining way on each update.
// A pair moves only when its higher-numbered deck reports, so two reports for the same moment do
// not count twice.
TEST(MasterControlReactionTest, AlignmentMovesAFifthPerUpdateOfThePairsHigherDeck)
{
    // The last three fields are the leaf values expected after this update. They build on the
    // earlier rows of the same case, so rows cannot be reordered.
    struct Update
    {
        int deck;       // 1 to 4
        float phase;    // display 0..4
        float deck12, deck34, deckSwitch;
    };
    struct Case
    {
        const char* name;
        int left, right;
        std::vector<Update> updates;
    };
    // In the first case deck 2 is 1 ahead, so the target is 1: 0.5 + 0.5 / 5 = 0.6, then 0.6 + 0.4
    // / 5 = 0.68. The second step repeats the same phase and must still count as an update. Once
    // deck 1 has caught up the target is 0.5, and deck 2's next report gives 0.68 - 0.18 / 5 =
    // 0.644. The fixed pairs take the higher deck less the lower; the switch pair takes the right
    // deck less the left, even when the left number is higher.
    const Case cases[] = {
        {"one unit ahead drives 1-2 toward 1",
         1, 2,
         {{1, 0.0f, 0.5f, 0.5f, 0.5f}, {2, 1.0f, 0.6f, 0.5f, 0.5f}, {2, 1.0f, 0.68f, 0.5f, 0.5f},
          // Deck 1 alone does not move the pair until deck 2 reports again.
          {1, 1.0f, 0.68f, 0.5f, 0.5f}, {2, 1.0f, 0.644f, 0.5f, 0.5f}}},
        {"a difference of 3 wraps and reads like -1",
         1, 2, {{1, 0.0f, 0.5f, 0.5f, 0.5f}, {2, 3.0f, 0.4f, 0.5f, 0.5f}, {2, 3.0f, 0.32f, 0.5f, 0.5f}}},
        {"decks 3 and 4 one unit apart the other way (deck 3 also closes the switch pair 2-3)",
         1, 2, {{3, 1.0f, 0.5f, 0.5f, 0.6f}, {4, 0.0f, 0.5f, 0.4f, 0.6f}}},
        {"switch pair decks 2 and 3 moves on deck 3, from deck 3 less deck 2",
         1, 2,
         {{2, 0.0f, 0.5f, 0.5f, 0.5f}, {3, 1.0f, 0.5f, 0.5f, 0.6f}, {2, 0.0f, 0.5f, 0.5f, 0.6f},
          {3, 1.0f, 0.5f, 0.5f, 0.68f}}},
        {"switch pair decks 4 and 1 (left higher) moves on deck 4, from deck 1 less deck 4",
         3, 0, {{1, 1.0f, 0.5f, 0.5f, 0.5f}, {4, 0.0f, 0.5f, 0.5f, 0.6f}, {1, 1.0f, 0.5f, 0.5f, 0.6f}}},
    };
    for (Writer w : Writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", from the " + writerName(w));
            MasterRig rig;
            rig.start();
            // The switch entries count from 0, so 1 and 2 stand for decks 2 and 3. They must be
            // set before the first phase, because they decide which deck's report moves the switch
            // pair.
            MasterRig::setIndex(rig.at("/Engine/ControllerDevicesControl/DeckSwitchLeft"), c.left, w);
            MasterRig::setIndex(rig.at("/Engine/ControllerDevicesControl/DeckSwitchRight"), c.right, w);
            int step = 0;
            for (const Update& u : c.updates) {
                SCOPED_TRACE(step++);
                // The table uses display units from 0 to 4, while the leaf takes a position from 0
                // to 1.
                MasterRig::setPosition(rig.deck(u.deck, "Deck/Phase"), u.phase / 4.0f, w);
                // All three leaves are checked after every update, so a pair that moves on a
                // report from the wrong deck is noticed at that step.
                EXPECT_NEAR(MasterRig::position(rig.leaf(M::PhaseAlignmentDeck12)), u.deck12, 1e-5);
                EXPECT_NEAR(MasterRig::position(rig.leaf(M::PhaseAlignmentDeck34)), u.deck34, 1e-5);
                EXPECT_NEAR(MasterRig::position(rig.leaf(M::PhaseAlignmentDeckSwitch)), u.deckSwitch, 1e-5);
            }
            EXPECT_TRUE(rig.log.take().empty());
        }
    }
}

// When a deck starts to own its timecode channel, StealExternalControl goes on for the other decks
// that are set to the same channel.
TEST(MasterControlReactionTest, DeckTakingItsTimecodeChannelStealsItFromTheOthers)
{
    for (Writer w : Writers) {
        SCOPED_TRACE(writerName(w));
        MasterRig rig;
        rig.start();
        // Decks 1, 2 and 4 share a channel entry and deck 3 has another, so deck 3 shows that
        // decks on a different channel are left alone.
        const int channel[] = {1, 1, 2, 1};
        for (int d = 1; d <= 4; ++d)
            MasterRig::setIndex(rig.deck(d, "Deck/TimecodeChannel"), channel[d - 1], w);
        // The counters are attached after the channels are set, so they count only what the
        // ownership writes cause.
        std::vector<std::unique_ptr<ChangeCounter>> steals;
        for (int d = 1; d <= 4; ++d)
            steals.push_back(std::make_unique<ChangeCounter>(rig.deck(d, "Deck/StealExternalControl")));

        MasterRig::setOn(rig.deck(2, "Deck/DeckOwnsTimeCodeChannel"), false, w);
        for (int d = 1; d <= 4; ++d)
            EXPECT_EQ(steals[d - 1]->count.load(), 0) << "Idle does nothing, deck " << d;
        MasterRig::setOn(rig.deck(2, "Deck/DeckOwnsTimeCodeChannel"), true, w);
        // Deck 2 takes the channel, so decks 1 and 4 are each written exactly once. Deck 2 must
        // not steal from itself.
        for (int d = 1; d <= 4; ++d) {
            EXPECT_EQ(MasterRig::isOn(rig.deck(d, "Deck/StealExternalControl")), d == 1 || d == 4) << d;
            EXPECT_EQ(steals[d - 1]->count.load(), d == 1 || d == 4 ? 1 : 0) << d;
        }
        EXPECT_TRUE(rig.log.take().empty());
    }
}
