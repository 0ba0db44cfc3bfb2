/*
 * Checks how snapshots are recorded, recalled, stacked and released, by writing leaves and reading
 * back what the mixer then holds. Most tests set a control, record it with snapshot(), move the
 * control away and press, so that the recorded value, the value just before the press and the
 * user's own moves can be told apart. Each test, and each case of a table, builds its own rig, so
 * no state passes between them. Stack sizes include the initial state at the bottom: 1 means that
 * no snapshot is applied to that section and deck.
 */
#include "SnapshotRig.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using mastertest::MasterRig;
using snapshottest::SnapshotRig;

namespace {

const char* const EqLowKill = "Mixer/EqLowKill";

float pos(const vyr::ref_ptr<Property>& p)
{
    return MasterRig::position(p);
}

// Counts the property's changes and remembers the values it took.
class Watch : public Property::Observer
{
public:
    explicit Watch(const vyr::ref_ptr<Property>& p) : m_p(p)
    {
        // Whatever is reported while registering is cleared, so an empty list later means that
        // nothing changed since the watch was made.
        p->addObserver(this);
        values.clear();
    }
    // Stops observing before m_p is destroyed, so no report can reach a half-destroyed watch.
    ~Watch() override { stopObserving(); }
    void stateChanged(Property*) override { values.push_back(MasterRig::position(m_p)); }
    std::vector<float> values;

private:
    vyr::ref_ptr<Property> m_p;
};

} // namespace

TEST(SnapshotTest, LatchOffFollowsTheButtonAndLatchOnTogglesOnEachPress)
{
    struct Case
    {
        bool latch;
        std::vector<bool> presses; // Active values written in turn
        std::vector<bool> applied; // EqLowKill of deck 1 after each
    };
    // Without the latch the kill follows the button. With it just the presses count: the first
    // turns the kill on, the release leaves it, the second press turns it off, and the third turns
    // it on again.
    const Case cases[] = {
        {false, {true, false}, {true, false}},
        {true, {true, false, true, false, true}, {true, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SnapshotRig r;
        MasterRig::setOn(r.deck(1, EqLowKill), true);
        Snapshot* a = r.snapshot("A", {"EqKills"});
        // The kill is on in the recording and off now, so an applied snapshot shows as on and a
        // released one as off.
        MasterRig::setOn(r.deck(1, EqLowKill), false);
        MasterRig::setOn(r.leafOf(a, "Latch"), c.latch);
        for (size_t i = 0; i < c.presses.size(); ++i) {
            r.press(a, c.presses[i]);
            EXPECT_EQ(MasterRig::isOn(r.deck(1, EqLowKill)), c.applied[i]) << "latch " << c.latch << " step " << i;
            EXPECT_EQ(MasterRig::isOn(r.leafOf(a, "ActiveState")), c.applied[i]);
        }
    }
}

TEST(SnapshotTest, FileMissingMakesActiveNotEditableWithoutAPress)
{
    SnapshotRig r;
    MasterRig::setOn(r.deck(1, EqLowKill), true);
    Snapshot* a = r.snapshot("A", {"EqKills"});
    MasterRig::setOn(r.deck(1, EqLowKill), false);
    // With the latch on, a press raised by mistake would stay visible in "ActiveState" instead of
    // vanishing at the next release.
    MasterRig::setOn(r.leafOf(a, "Latch"), true);
    MasterRig::setOn(r.leafOf(a, "FileMissing"), true);
    EXPECT_FALSE(MasterRig::editable(r.leafOf(a, "Active")));
    EXPECT_FALSE(MasterRig::isOn(r.leafOf(a, "ActiveState")));
    // The file coming back makes the button editable again, but must not apply the snapshot
    // either.
    MasterRig::setOn(r.leafOf(a, "FileMissing"), false);
    EXPECT_TRUE(MasterRig::editable(r.leafOf(a, "Active")));
    EXPECT_FALSE(MasterRig::isOn(r.leafOf(a, "ActiveState")));
    EXPECT_FALSE(MasterRig::isOn(r.deck(1, EqLowKill)));
}

TEST(SnapshotTest, InitialStateLiesAtTheBottomAndIgnoresItsActiveState)
{
    SnapshotRig r;
    vyr::ref_ptr<Snapshot> initial = r.control->initialState();
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->path(), QByteArray("/Engine/Snapshots/InitialState"));
    for (int section = 0; section < Snapshot::SectionCount; ++section) {
        // The crossfader belongs to no single deck, so just its stack at index 0 is filled; the
        // other sections have one stack for each of the four decks.
        const int decks = section == Snapshot::Crossfader ? 1 : 4;
        for (int d = 0; d < 4; ++d) {
            const std::vector<Snapshot::Module*> s = r.control->stack(section, d);
            // Asserts the size before s[0] is read, since an empty stack would make that read
            // invalid.
            ASSERT_EQ(s.size(), size_t(d < decks ? 1 : 0)) << section << " " << d;
            if (d < decks) {
                EXPECT_EQ(s[0]->snapshot(), initial.get());
            }
        }
    }
    // The kill is moved away from its start value first: if either write to "ActiveState" applied
    // the initial state again, the kill would go back off.
    MasterRig::setOn(r.deck(1, EqLowKill), true);
    MasterRig::setOn(r.leafOf(initial.get(), "ActiveState"), false);
    MasterRig::setOn(r.leafOf(initial.get(), "ActiveState"), true);
    EXPECT_TRUE(MasterRig::isOn(r.deck(1, EqLowKill)));
    EXPECT_EQ(r.control->stack(Snapshot::EqKills, 0).size(), 1u);
}

TEST(SnapshotTest, SwapOffWithDeckBOffWritesNothingOnDeck2WhileTheCrossfaderApplies)
{
    SnapshotRig r;
    MasterRig::setPosition(r.deck(1, "Mixer/Volume"), 0.2f);
    MasterRig::setPosition(r.deck(2, "Mixer/Volume"), 0.3f);
    MasterRig::setPosition(r.at("/Engine/Master/Crossfader"), 0.1f);
    // Deck A alone is switched on, but the crossfader section is not tied to a deck and must still
    // be recalled.
    Snapshot* a = r.snapshot("A", {"Volume", "Crossfader"}, {"DeckA"});
    MasterRig::setPosition(r.deck(1, "Mixer/Volume"), 0.9f);
    MasterRig::setPosition(r.deck(2, "Mixer/Volume"), 0.8f);
    MasterRig::setPosition(r.at("/Engine/Master/Crossfader"), 0.7f);
    // Made after the last manual move, so any entry here comes from the press or the release.
    Watch deck2(r.deck(2, "Mixer/Volume"));
    r.press(a, true);
    EXPECT_FLOAT_EQ(pos(r.deck(1, "Mixer/Volume")), 0.2f);
    EXPECT_TRUE(deck2.values.empty());
    EXPECT_NEAR(pos(r.at("/Engine/Master/Crossfader")), 0.1f, 1e-6);
    // stack() counts decks from 0 while deck() counts from 1: index 1 is deck 2, which holds just
    // the initial state, and index 0 is deck 1 with the snapshot on top.
    EXPECT_EQ(r.control->stack(Snapshot::Volume, 1).size(), 1u);
    EXPECT_EQ(r.control->stack(Snapshot::Volume, 0).size(), 2u);
    r.press(a, false);
    // The release brings back 0.9, the value just before the press, not the 0.2 that was recorded.
    EXPECT_FLOAT_EQ(pos(r.deck(1, "Mixer/Volume")), 0.9f);
    EXPECT_NEAR(pos(r.at("/Engine/Master/Crossfader")), 0.7f, 1e-6);
    EXPECT_TRUE(deck2.values.empty());
}

TEST(SnapshotTest, DeckSourcesChooseWhichRecordedDeckADeckReceives)
{
    struct Case
    {
        int source1;      // index of DeckSource1
        bool deck1Written;
        float deck1;      // deck 1 volume after the press
    };
    // Index 0 means no source, so deck 1 keeps its 0.9. Any other index names the deck whose
    // recording is written: 3 gives 0.3 and 1 gives 0.1, as deck d is recorded at 0.1 * d.
    const Case cases[] = {{3, true, 0.3f}, {0, false, 0.9f}, {1, true, 0.1f}};
    for (const Case& c : cases) {
        SnapshotRig r;
        for (int d = 1; d <= 4; ++d)
            MasterRig::setPosition(r.deck(d, "Mixer/Volume"), 0.1f * float(d));
        // No deck is switched on here, yet decks are written below: once Swap has changed, the
        // sources decide and not the deck switches.
        Snapshot* a = r.snapshot("A", {"Volume"}, {});
        for (int d = 1; d <= 4; ++d)
            MasterRig::setPosition(r.deck(d, "Mixer/Volume"), 0.9f);
        MasterRig::setIndex(r.leafOf(a, "DeckSource1"), c.source1);
        MasterRig::setIndex(r.leafOf(a, "DeckSource2"), 3);   // two targets may name one source
        // Sources count only from the first change of Swap on.
        MasterRig::setOn(r.leafOf(a, "Swap"), true);
        Watch deck1(r.deck(1, "Mixer/Volume"));
        r.press(a, true);
        EXPECT_EQ(!deck1.values.empty(), c.deck1Written) << c.source1;
        EXPECT_NEAR(pos(r.deck(1, "Mixer/Volume")), c.deck1, 1e-6) << c.source1;
        EXPECT_NEAR(pos(r.deck(2, "Mixer/Volume")), 0.3f, 1e-6);
        // Decks 3 and 4 have had no source set and receive their own recordings, 0.3 and 0.4.
        EXPECT_NEAR(pos(r.deck(3, "Mixer/Volume")), 0.3f, 1e-6);
        EXPECT_NEAR(pos(r.deck(4, "Mixer/Volume")), 0.4f, 1e-6);
    }
}

TEST(SnapshotTest, SwapRestoredOnDoesNotMapBySourcesUntilSwapChanges)
{
    SnapshotRig r;
    MasterRig::setPosition(r.deck(1, "Mixer/Volume"), 0.1f);
    MasterRig::setPosition(r.deck(3, "Mixer/Volume"), 0.3f);
    // Recording takes in all decks, whichever are switched on: the 0.3 expected at the end is deck
    // 3's value from this moment.
    Snapshot* a = r.snapshot("A", {"Volume"}, {"DeckA"});
    // A deck source changed while the source mode is off changes nothing.
    MasterRig::setIndex(r.leafOf(a, "DeckSource1"), 3);
    MasterRig::setPosition(r.deck(1, "Mixer/Volume"), 0.9f);
    r.press(a, true);
    EXPECT_NEAR(pos(r.deck(1, "Mixer/Volume")), 0.1f, 1e-6);
    // Released before Swap changes, so that the next press applies afresh with the new mapping.
    r.press(a, false);
    MasterRig::setOn(r.leafOf(a, "Swap"), true);
    r.press(a, true);
    EXPECT_NEAR(pos(r.deck(1, "Mixer/Volume")), 0.3f, 1e-6);
}

TEST(SnapshotTest, NestedRecallsShowTheNewestAndReleasesBringBackTheOneBelow)
{
    struct Case
    {
        bool releaseBFirst;
    };
    // Both release orders must end at the same 0.4. The recordings are 0.2 for A and 0.6 for B, so
    // each value read names the module that wrote it.
    for (const Case& c : {Case{true}, Case{false}}) {
        SnapshotRig r;
        const vyr::ref_ptr<Property> high = r.deck(1, "Mixer/EqHigh");
        MasterRig::setPosition(high, 0.2f);
        Snapshot* a = r.snapshot("A", {"EqKnobs"});
        MasterRig::setPosition(high, 0.6f);
        Snapshot* b = r.snapshot("B", {"EqKnobs"});
        MasterRig::setPosition(high, 0.4f); // the value just before A
        r.press(a, true);
        EXPECT_NEAR(pos(high), 0.2f, 1e-6);
        EXPECT_EQ(r.stateOf(a, "EqKnobsState"), "Active");
        r.press(b, true);
        EXPECT_NEAR(pos(high), 0.6f, 1e-6);
        // A stays applied below B, which its list shows as "Over"; it is not released by the newer
        // recall.
        EXPECT_EQ(r.stateOf(a, "EqKnobsState"), "Over");
        EXPECT_EQ(r.stateOf(b, "EqKnobsState"), "Active");
        // Three entries: the initial state, A and B.
        EXPECT_EQ(r.control->stack(Snapshot::EqKnobs, 0).size(), 3u);
        if (c.releaseBFirst) {
            r.press(b, false);
            EXPECT_NEAR(pos(high), 0.2f, 1e-6);
            EXPECT_EQ(r.stateOf(a, "EqKnobsState"), "Active");
            EXPECT_EQ(r.stateOf(b, "EqKnobsState"), "On");
            r.press(a, false);
        } else {
            // A lies in the middle of the stack, so taking it out must not touch the knob that B
            // holds.
            Watch w(high);
            r.press(a, false);
            EXPECT_TRUE(w.values.empty());
            EXPECT_NEAR(pos(high), 0.6f, 1e-6);
            EXPECT_EQ(r.stateOf(a, "EqKnobsState"), "On");
            r.press(b, false);
        }
        // With A released first, B's release gives 0.4 and not the 0.2 that stood when B was
        // pressed: a release looks at what now lies below, not at a value saved at its own press.
        EXPECT_NEAR(pos(high), 0.4f, 1e-6) << c.releaseBFirst;
        EXPECT_EQ(r.control->stack(Snapshot::EqKnobs, 0).size(), 1u);
    }
}

TEST(SnapshotTest, AReleaseWritesTheModuleBelowOverAUserMove)
{
    SnapshotRig r;
    const vyr::ref_ptr<Property> high = r.deck(1, "Mixer/EqHigh");
    MasterRig::setPosition(high, 0.2f);
    Snapshot* a = r.snapshot("A", {"EqKnobs"});
    MasterRig::setPosition(high, 0.6f);
    Snapshot* b = r.snapshot("B", {"EqKnobs"});
    MasterRig::setPosition(high, 0.4f);
    r.press(a, true);
    MasterRig::setPosition(high, 0.9f); // the user's move
    r.press(b, true);
    // B's release writes A's recorded 0.2, so the move to 0.9 made while A was applied is lost.
    r.press(b, false);
    EXPECT_NEAR(pos(high), 0.2f, 1e-6);
    r.press(a, false);
    // The move did not reach the bottom of the stack either, which still holds the 0.4 from just
    // before A.
    EXPECT_NEAR(pos(high), 0.4f, 1e-6);
}

TEST(SnapshotTest, TheEffectGroupRaisesTheBlockOnceAroundAllSlotWrites)
{
    SnapshotRig r;
    for (int d = 1; d <= 4; ++d)
        MasterRig::setPosition(r.deck(d, "Mixer/FXRack/FX2/Mix"), 0.25f);
    MasterRig::setIndex(r.deck(3, "Mixer/FXRack/FX1/Effect"), 3);
    Snapshot* a = r.snapshot("A", {"FX"});
    MasterRig::setIndex(r.deck(3, "Mixer/FXRack/FX1/Effect"), 0);
    for (int d = 1; d <= 4; ++d)
        MasterRig::setPosition(r.deck(d, "Mixer/FXRack/FX2/Mix"), 0.75f);

    // One list shared by the three observers, so that the order of changes across different leaves
    // can be compared. It is declared before them and so outlives them.
    std::vector<std::string> order;
    struct Log : Property::Observer
    {
        Log(const vyr::ref_ptr<Property>& p, std::vector<std::string>* out, std::string name)
            : p(p), out(out), name(std::move(name))
        {
            p->addObserver(this);
            out->clear();
        }
        ~Log() override { stopObserving(); }
        void stateChanged(Property*) override
        {
            // Turns a change into a name and a digit, split at 0.5: the recorded mix of 0.25 logs
            // as "0", the later 0.75 would log as "1".
            out->push_back(name + (MasterRig::position(p) > 0.5f ? "1" : "0"));
        }
        vyr::ref_ptr<Property> p;
        std::vector<std::string>* out;
        std::string name;
    };
    Log block(r.at("/Engine/BlockEffectUpdates"), &order, "block");
    Log first(r.deck(1, "Mixer/FXRack/FX2/Mix"), &order, "deck1-");
    Log last(r.deck(4, "Mixer/FXRack/FX2/Mix"), &order, "deck4-");
    // Cleared once more, after all three observers are registered, so the list starts at the
    // press.
    order.clear();
    r.press(a, true);
    // The slot writes of the first and the last deck both lie inside a single raise and drop of
    // the block; a block for each deck would show further "block0" and "block1" entries between
    // them.
    EXPECT_EQ(order, (std::vector<std::string>{"block1", "deck1-0", "deck4-0", "block0"}));
    EXPECT_EQ(MasterRig::index(r.deck(3, "Mixer/FXRack/FX1/Effect")), 3);
    EXPECT_NEAR(pos(r.deck(2, "Mixer/FXRack/FX2/Mix")), 0.25f, 1e-6);

    // A disabled group leaves the block alone.
    r.press(a, false);
    // Only the volume section is on in this snapshot, so its press has no effect slot to write.
    Snapshot* off = r.snapshot("Off", {"Volume"});
    order.clear();
    r.press(off, true);
    EXPECT_TRUE(std::find(order.begin(), order.end(), "block1") == order.end());
}

TEST(SnapshotTest, EffectSlotsPerDeckFollowTheConstantWithinTheEnginesRange)
{
    struct Case
    {
        QByteArray numFX;
        size_t fxUnits;
        size_t total;
    };
    // A slot has 6 units, and the total is 4 * (10 + 6 * slots) + 3: "5" gives 4 * (10 + 30) + 3 =
    // 163. An absent or unreadable constant counts as 4 slots, "200" is held to 64, and a negative
    // number gives none, which leaves 4 * 10 + 3 = 43.
    const Case cases[] = {
        {"4", 24, 139}, {"5", 30, 163}, {"", 24, 139}, {"many", 24, 139}, {"200", 64 * 6, 4 * (10 + 384) + 3},
        {"-3", 0, 43},
    };
    for (const Case& c : cases) {
        // No slot leaves are built, as the units are counted from the constant and not from the
        // leaves found.
        SnapshotRig r(c.numFX, 0);
        Snapshot* a = r.snapshot("A", {});
        size_t total = 0;
        for (const auto& m : a->modules()) {
            total += m->units().size();
            if (m->sectionType() == Snapshot::FX) {
                EXPECT_EQ(m->units().size(), c.fxUnits) << c.numFX.constData();
            }
        }
        // One crossfader module and four modules for each of six other sections, whatever the slot
        // count is.
        EXPECT_EQ(a->modules().size(), 25u);
        EXPECT_EQ(total, c.total) << c.numFX.constData();
    }
}

TEST(SnapshotTest, AUnitWithoutItsTranslatorReadsZeroAndTakesNoWrite)
{
    SnapshotRig r("3", 2); // the third slot has no leaves
    Snapshot* a = r.snapshot("A", {"FX"});
    Snapshot::Module* fx = nullptr;
    // Picks the effect module of deck 1, whose index is 0.
    for (const auto& m : a->modules())
        if (m->sectionType() == Snapshot::FX && m->deck() == 0)
            fx = m.get();
    ASSERT_NE(fx, nullptr);
    // Three slots of 6 units: the third slot has its units although its leaves are absent. The
    // check also guards the index 15 used below.
    ASSERT_EQ(fx->units().size(), 18u);
    // Two full slots come first, 12 units, and Mix is at place 3 within its slot, which makes
    // index 15.
    fx->setStoredValue(12 + 3, 0.8f); // FX3/Mix
    // The stored 0.8 must not show up as the current value, nor as a value applied after the
    // press.
    EXPECT_EQ(fx->units()[15]->value(), 0.0f);
    r.press(a, true);
    EXPECT_FALSE(r.at("/Engine/Deck1/Mixer/FXRack/FX3/Mix")->translator());
    EXPECT_EQ(fx->units()[15]->lastApplied(), 0.0f);
    // The slot without leaves does not keep the rest of the group from being applied.
    EXPECT_EQ(r.stateOf(a, "FXState"), "Active");
}

TEST(SnapshotTest, ModulesMapSourcesAndMarksMoveTheListOnlyFromActive)
{
    SnapshotRig r;
    Snapshot* a = r.snapshot("A", {"EqKnobs"});
    Snapshot::ModuleGroup* knobs = a->groupOf(Snapshot::EqKnobs);
    Snapshot::ModuleGroup* fader = a->groupOf(Snapshot::Crossfader);
    ASSERT_TRUE(knobs && fader);
    // Target first, then source, both counted from 0: module 1 now writes what module 3 recorded.
    knobs->setSourceMapping(1, 3);
    EXPECT_EQ(knobs->modules()[1]->source(), knobs->modules()[3]);
    // A target out of range falls back to module 0, and -1 as the source means none. In the next
    // call a source out of range falls back to module 0 too.
    knobs->setSourceMapping(9, -1);
    EXPECT_EQ(knobs->modules()[0]->source(), nullptr);
    knobs->setSourceMapping(2, 9);
    EXPECT_EQ(knobs->modules()[2]->source(), knobs->modules()[0]);
    // The crossfader group has a single module, which stays its own source even when asked to have
    // none.
    fader->setSourceMapping(2, -1);
    EXPECT_EQ(fader->modules()[0]->source(), fader->modules()[0]);

    struct Case
    {
        int listBefore;
        int mark;
        int listAfter;
    };
    // Mark 2 moves the list to 2 from 1 or from 3, mark 3 moves it to 3 from 2 alone, and a list
    // at 0 stays there whatever the mark. Mark 1 does not pull a list at 2 back.
    const Case cases[] = {{0, 2, 0}, {0, 3, 0}, {1, 3, 1}, {1, 2, 2}, {2, 3, 3}, {3, 2, 2}, {2, 1, 2}, {3, 3, 3}};
    for (const Case& c : cases) {
        MasterRig::setIndex(knobs->stateList(), c.listBefore);
        knobs->modules()[3]->setMark(c.mark);
        EXPECT_EQ(MasterRig::index(knobs->stateList()), c.listAfter) << c.listBefore << " " << c.mark;
        // The module keeps its mark even where the list did not follow.
        EXPECT_EQ(knobs->modules()[3]->mark(), c.mark);
    }
}

TEST(SnapshotTest, AModuleWithNoSourceWritesNothingAndTellsNoOne)
{
    SnapshotRig r;
    Snapshot* a = r.snapshot("A", {"Gain"}, {"DeckA"});
    Snapshot::ModuleGroup* gain = a->groupOf(Snapshot::Gain);
    // Applied directly, without the button. Deck B is not switched on, so the stack of deck 2
    // keeps just the initial state, while the same call for deck 1 below adds an entry.
    gain->modules()[1]->apply(true);
    EXPECT_EQ(r.control->stack(Snapshot::Gain, 1).size(), 1u);
    gain->modules()[0]->apply(true);
    EXPECT_EQ(r.control->stack(Snapshot::Gain, 0).size(), 2u);
}

TEST(SnapshotTest, LearnHandsTheActivePathToTheLearner)
{
    SnapshotRig r;
    Snapshot* a = r.snapshot("A", {});
    Snapshot* b = r.snapshot("B", {});
    const vyr::ref_ptr<Property> learner = r.at("/Engine/AssignmentLearner/LearnSnapShot");
    MasterRig::setOn(r.leafOf(a, "Learn"), true);
    EXPECT_EQ(MasterRig::text(learner), "/Engine/Snapshots/List/A/Active");
    // Emptying the learner ends the learning from its side, and the snapshot's own leaf must
    // follow.
    learner->translator<StringTranslator>()->setString(QString());
    EXPECT_EQ(MasterRig::text(r.leafOf(a, "Learn")), "Idle");

    MasterRig::setOn(r.leafOf(a, "Learn"), true);
    // The learner now names B while A is still learning. Switching A's learning off empties the
    // learner all the same, and B does not start to learn.
    learner->translator<StringTranslator>()->setString(QStringLiteral("/Engine/Snapshots/List/B/Active"));
    MasterRig::setOn(r.leafOf(a, "Learn"), false);
    EXPECT_TRUE(MasterRig::text(learner).isEmpty());
    EXPECT_FALSE(MasterRig::isOn(r.leafOf(b, "Learn")));
}

TEST(SnapshotTest, QuitMarksALearnedExpressionOnce)
{
    struct Case
    {
        QString before;
        QString after;
    };
    // The mark is put in front once: an expression that already starts with it stays as it is, and
    // so does "Unassigned". An empty expression is not treated as unassigned and becomes the bare
    // mark.
    const Case cases[] = {
        {"Note 36 ch 1", "!! Note 36 ch 1"}, {"!! Note 36", "!! Note 36"}, {"Unassigned", "Unassigned"}, {"", "!! "},
    };
    for (const Case& c : cases) {
        SnapshotRig r;
        Snapshot* a = r.snapshot("A", {});
        ExternalControllerTranslator* active = ExternalControllerTranslator::of(r.leafOf(a, "Active")->translator().get());
        active->setLearnedExpression(c.before);
        MasterRig::setOn(r.at("/Engine/Quit"), true);
        EXPECT_EQ(active->learnedExpression(), c.after) << c.before.toStdString();
        MasterRig::setOn(r.at("/Engine/Quit"), false); // a second quit
        // The change of the quit leaf back to off must not add another mark.
        EXPECT_EQ(active->learnedExpression(), c.after) << c.before.toStdString();
        EXPECT_FALSE(MasterRig::isOn(r.leafOf(a, "ActiveState")));
    }
}

// The start-up's pass over every observer reports "/Engine/Quit" too, off:
// no quit, so no learned expression is marked.
TEST(SnapshotTest, QuitOffAtStartUpMarksNothing)
{
    SnapshotRig r;
    Snapshot* a = r.snapshot("A", {});
    ExternalControllerTranslator* active = ExternalControllerTranslator::of(r.leafOf(a, "Active")->translator().get());
    active->setLearnedExpression(QStringLiteral("Note 36 ch 1"));
    // Reports every observed property without changing any, so the quit leaf arrives here with its
    // off state.
    r.map->notifyAllObservers();
    EXPECT_EQ(active->learnedExpression(), "Note 36 ch 1");
    // A real quit afterwards still marks, so the report above has not used up the one marking.
    MasterRig::setOn(r.at("/Engine/Quit"), true);
    EXPECT_EQ(active->learnedExpression(), "!! Note 36 ch 1");
}

TEST(SnapshotTest, ActivePressedOnAControllerThreadAppliesAtTheNextIdle)
{
    SnapshotRig r;
    r.timer->idlePass(); // the test's thread is the main thread from here on
    MasterRig::setOn(r.deck(1, EqLowKill), true);
    Snapshot* a = r.snapshot("A", {"EqKills"});
    // B also records the kill as on, so if its job were applied at the end of the test, the kill
    // would show it.
    Snapshot* b = r.snapshot("B", {"EqKills"});
    MasterRig::setOn(r.deck(1, EqLowKill), false);
    MasterRig::setOn(r.leafOf(a, "Latch"), true);

    // A quick tap of a latched button still applies: the press is carried.
    MasterRig::setOn(r.leafOf(a, "Active"), true, mastertest::Writer::Controller);
    // By the next idle the button reads off again, so the press must have been kept with the job;
    // reading the leaf at that time would miss it.
    MasterRig::setOn(r.leafOf(a, "Active"), false, mastertest::Writer::Controller);
    EXPECT_FALSE(MasterRig::isOn(r.deck(1, EqLowKill)));
    r.timer->idlePass();
    EXPECT_TRUE(MasterRig::isOn(r.deck(1, EqLowKill)));

    // ActiveState written on another thread waits for the idle too.
    MasterRig::setOn(r.leafOf(a, "ActiveState"), false, mastertest::Writer::Controller);
    EXPECT_TRUE(MasterRig::isOn(r.deck(1, EqLowKill)));
    r.timer->idlePass();
    EXPECT_FALSE(MasterRig::isOn(r.deck(1, EqLowKill)));

    // A snapshot that left its control before its job runs changes nothing.
    MasterRig::setOn(r.leafOf(b, "Active"), true, mastertest::Writer::Controller);
    // Leaves between the queued press and the idle pass that runs it. B stays in the list, so the
    // rig can still remove it at the end.
    b->leaveControl();
    r.timer->idlePass();
    EXPECT_FALSE(MasterRig::isOn(r.deck(1, EqLowKill)));
    EXPECT_FALSE(MasterRig::isOn(r.leafOf(b, "ActiveState")));
}

TEST(SnapshotTest, ASnapshotLeavingItsControlIsReleasedAndLeavesNoStack)
{
    SnapshotRig r;
    const vyr::ref_ptr<Property> high = r.deck(1, "Mixer/EqHigh");
    MasterRig::setPosition(high, 0.2f);
    Snapshot* a = r.snapshot("A", {"EqKnobs"});
    MasterRig::setPosition(high, 0.6f);
    Snapshot* b = r.snapshot("B", {"EqKnobs"});
    MasterRig::setPosition(high, 0.4f);
    r.press(a, true);
    r.press(b, true);
    // B goes while on top: A shows again; then A goes: the bottom shows.
    r.list->removeChild(b);
    // Drops the rig's own reference, so b must not be used from here on. B was added last and is
    // the entry popped; A has to follow in that order.
    r.snapshots.pop_back();
    EXPECT_NEAR(pos(high), 0.2f, 1e-6);
    // The initial state and A: B's module left the stack together with its snapshot.
    EXPECT_EQ(r.control->stack(Snapshot::EqKnobs, 0).size(), 2u);
    r.list->removeChild(a);
    r.snapshots.pop_back();
    EXPECT_NEAR(pos(high), 0.4f, 1e-6);
    // Goes through the sections at deck 1, including those A and B never switched on, so a module
    // left behind in any of them shows.
    for (int section = 0; section < Snapshot::SectionCount; ++section)
        EXPECT_LE(r.control->stack(section, 0).size(), 1u);
}

TEST(SnapshotTest, ALatchChangeAloneAppliesAndReleasesNothing)
{
    SnapshotRig r;
    MasterRig::setOn(r.deck(1, EqLowKill), true);
    Snapshot* a = r.snapshot("A", {"EqKills"});
    MasterRig::setOn(r.deck(1, EqLowKill), false);
    MasterRig::setOn(r.leafOf(a, "Latch"), true);
    r.press(a, true);
    // With the latch on, this release leaves the snapshot applied while the button is up.
    r.press(a, false);
    // Button and applied state now differ, and the latch that allowed it is gone; the snapshot
    // must stay applied until a press or a release comes.
    MasterRig::setOn(r.leafOf(a, "Latch"), false);
    EXPECT_TRUE(MasterRig::isOn(r.deck(1, EqLowKill)));
    EXPECT_TRUE(MasterRig::isOn(r.leafOf(a, "ActiveState")));
}
