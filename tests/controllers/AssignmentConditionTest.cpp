/*
 * Checks the conditions that decide whether an assignment reacts: each pairs the name of a state
 * under /Engine/ControlStates with the entry that state must show. Names and values set on an
 * assignment are stored in a block of its state with room for four, and readers get them as a list
 * of condition objects. The tests follow them from single conditions through the and/or join and
 * change notices to storage, mapping files and note messages. Most of them move the fixture's
 * shift and alt states with select() and then ask the assignment again. Comparing condition lists,
 * deck-neutral paths and a device's editor refresh are covered on their own.
 */
#include "InputAssignmentTestSupport.h"

#include "controllers/AssignmentCondition.h"
#include "controllers/ControllerDevice.h"

#include <QDomDocument>

using namespace assignmenttest;

namespace {

// Counts the calls of the condition hook, as an output assignment re-sends on them.
class CountingAssignment : public MIDIInputAssignment
{
public:
    CountingAssignment(Key key, int number, StateMap* map)
        : MIDIInputAssignment(key, 1, number, QStringLiteral("Controller"), map, nullptr, nullptr)
    {
    }
    void conditionChanged() override { changes.fetch_add(1); }
    std::atomic<int> changes{0};
};

class AssignmentConditionTest : public InputAssignmentFixture
{
protected:
    // The raw condition block, which follows the MIDI input part of the state. Comparing bytes
    // also catches a change in a slot that conditions() would not reveal. The QByteArray copies
    // the data, so it outlives the local state.
    QByteArray conditionBytes(const MIDIInputAssignment& a)
    {
        const State s = a.nodeProperty()->state();
        return QByteArray(s.data() + MIDIInputLayout::Size, AssignmentLayout::ConditionBytes);
    }
    // The name has to be added before its value, since setConditionValue ignores a name it does
    // not find. Tests that need several assignments at once pass different numbers.
    std::unique_ptr<MIDIInputAssignment> shifted(int number = 2)
    {
        auto a = assignment(nullptr, number);
        a->addCondition("Shift");
        a->setConditionValue("Shift", "Pressed");
        return a;
    }
};

} // namespace

TEST_F(AssignmentConditionTest, ConditionHoldsOnlyWhileItsStateShowsTheEntry)
{
    auto a = shifted();
    ASSERT_EQ(a->conditions()->size(), 1u);
    EXPECT_FALSE(a->conditionsMet());
    // Entry 1 is "Pressed", the value the condition asks for.
    select(shift, 1);
    EXPECT_TRUE(a->conditionsMet());
    EXPECT_TRUE(a->hasCondition("Shift", "Pressed"));
    EXPECT_FALSE(a->hasCondition("Shift", "Released"));
    EXPECT_EQ(a->conditionValue("Shift"), "Pressed");
    // An unknown name gives an empty string.
    EXPECT_EQ(a->conditionValue("Alt"), "");
}

// A condition that cannot be matched against an entry must not block its assignment, so it counts
// as met.
TEST_F(AssignmentConditionTest, IncompleteConditionsAlwaysHold)
{
    target("/Engine/ControlStates/Empty", makeStringListState(0, 0, QStringList()));
    target("/Engine/ControlStates/Text", makeStringState("Pressed"));
    struct Case { const char* name; const char* value; };
    const Case cases[] = {
        {"Shift", ""},              // no value
        {"Shift", "Held"},          // not one of the entries
        {"Empty", "Pressed"},       // a state without entries
        {"Text", "Pressed"},        // not a list
        {"Nowhere", "Pressed"},     // no such state: created empty
    };
    for (const Case& c : cases) {
        AssignmentCondition condition(map, nullptr);
        condition.setName(c.name);
        condition.setValue(c.value);
        EXPECT_TRUE(condition.holds()) << c.name << "=" << c.value;
    }
    // Neither name nor value set.
    EXPECT_TRUE(AssignmentCondition(map, nullptr).holds());
}

TEST_F(AssignmentConditionTest, ConditionBoundBeforeItsStateHasAValueKeepsHoldingUntilBoundAgain)
{
    AssignmentCondition condition(map, nullptr);
    condition.setName("Later");
    condition.setValue("Pressed");
    vyr::ref_ptr<Property> later = map->property("/Engine/ControlStates/Later");
    // The state now shows "Released" while the condition wants "Pressed", yet holds() stays true:
    // the entry was looked up when the condition was bound, and at that time there was none.
    later->setValue(makeStringListState(0, 0, {"Released", "Pressed"}), true);
    EXPECT_TRUE(condition.holds());
    // The value is the same as before, so setValue must not return early on an unchanged value;
    // binding again is what finds the entry.
    condition.setValue("Pressed"); // binds again
    EXPECT_FALSE(condition.holds());
}

TEST_F(AssignmentConditionTest, ConditionsJoinByAndOrByOr)
{
    auto a = assignment();
    // With no conditions, "and" has nothing that fails and "or" has nothing that holds, so the
    // same empty list gives opposite answers.
    EXPECT_TRUE(a->conditionsMet()); // none, "and"
    a->setOrCondition(true);
    EXPECT_FALSE(a->conditionsMet()); // none, "or"
    a->addCondition("Shift");
    a->setConditionValue("Shift", "Pressed");
    a->addCondition("Alt");
    a->setConditionValue("Alt", "Pressed");
    struct Case { int shift, alt; bool orMode, met; };
    // All four combinations in both modes. Shift alone (1, 0) is enough for "or" but not for
    // "and", which needs both.
    const Case cases[] = {{0, 0, true, false}, {1, 0, true, true},  {0, 1, true, true},   {1, 1, true, true},
                          {0, 0, false, false}, {1, 0, false, false}, {0, 1, false, false}, {1, 1, false, true}};
    for (const Case& c : cases) {
        a->setOrCondition(c.orMode);
        select(shift, c.shift);
        select(alt, c.alt);
        EXPECT_EQ(a->conditionsMet(), c.met) << c.shift << c.alt << c.orMode;
    }
}

TEST_F(AssignmentConditionTest, ChangingAStateTellsEveryAssignmentWithAConditionOnItOnce)
{
    ZorletTimer::Receiver<CountingAssignment> a(2, map), b(4, map), c(6, map);
    for (CountingAssignment* x : {&a, &b}) {
        x->addCondition("Shift");
        x->setConditionValue("Shift", "Pressed");
    }
    // A condition on another state, to show that a change of Shift does not reach it.
    c.addCondition("Alt");
    // Reset after the set-up, so that only calls caused by the change of Shift are counted.
    a.changes = b.changes = c.changes = 0;
    select(shift, 1);
    // Exactly one call, although the condition was first named and then given a value: the two
    // steps must not leave two registrations behind.
    EXPECT_EQ(a.changes.load(), 1);
    EXPECT_EQ(b.changes.load(), 1);
    EXPECT_EQ(c.changes.load(), 0);
}

TEST_F(AssignmentConditionTest, OtherSettingsLeaveTheConditionObjectsInPlace)
{
    auto a = shifted();
    // Compared below as a handle, not by content: equal means the very same list object, so an
    // unrelated setting has not rebuilt it.
    const Assignment::Conditions before = a->conditions();
    a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
    a->setInputIndex1(40);
    EXPECT_EQ(a->conditions(), before);
    a->setConditionValue("Shift", "Released");
    // A changed value puts a new list in place instead of editing the one readers may hold.
    EXPECT_NE(a->conditions(), before);
    EXPECT_EQ(before->at(0)->value(), "Pressed"); // a reader's list stays as it was
}

TEST_F(AssignmentConditionTest, AddConditionKeepsFourDistinctNamesWithoutGaps)
{
    auto a = assignment();
    for (const char* name : {"Shift", "Alt", "Control", "Mode"})
        a->addCondition(name);
    const QByteArray full = conditionBytes(*a);
    // All four slots are taken, so the new name is dropped; "Alt" is dropped as a duplicate. The
    // unchanged bytes prove that neither call wrote anything.
    a->addCondition("Fifth");
    a->addCondition("Alt");
    EXPECT_EQ(conditionBytes(*a), full);
    EXPECT_EQ(a->conditions()->size(), 4u);

    // An editor empties the second slot: the value still reaches the slot
    // holding the name, and a new name fills the gap.
    vyr::ref_ptr<AssignmentTranslator> t = a->assignmentTranslator();
    // Slots count from 0, so this empties the one holding "Alt", and "Control" stays in slot 2.
    t->setCondName(1, QString());
    a->setConditionValue("Control", "On");
    EXPECT_EQ(t->condState(2), "On");
    // Counted without the gap, "Control" would be second and its value would land here, in slot 1.
    EXPECT_EQ(t->condState(1), "");
    a->addCondition("Fifth");
    EXPECT_EQ(t->condName(1), "Fifth");
    EXPECT_EQ(a->conditionValue("Control"), "On");
    // A value for a name that no slot holds is ignored and creates no condition.
    a->setConditionValue("Nobody", "On");
    EXPECT_EQ(a->conditions()->size(), 4u);
}

TEST_F(AssignmentConditionTest, ConditionListsCompareByNameAndValue)
{
    auto a = shifted(2);
    auto b = shifted(4);
    b->addCondition("Alt");
    b->setConditionValue("Alt", "Released");
    auto none = assignment(nullptr, 6);
    // Asks whether each condition of the first list is also in the second. a has Shift=Pressed; b
    // has that and Alt=Released, so a is contained in b but not the other way round.
    EXPECT_TRUE(Assignment::conditionsContained(*a->conditions(), *b->conditions()));
    EXPECT_FALSE(Assignment::conditionsContained(*b->conditions(), *a->conditions()));
    // An empty list is contained in any other.
    EXPECT_TRUE(Assignment::conditionsContained(*none->conditions(), *a->conditions()));
    a->setConditionValue("Shift", "Released");
    // The name still matches, but Released against Pressed makes it a different condition.
    EXPECT_FALSE(Assignment::conditionsContained(*a->conditions(), *b->conditions()));
}

TEST_F(AssignmentConditionTest, DeckNeutralPathsReplaceEveryDeckNumber)
{
    // Only the digits 1 to 4 directly after "Deck" are removed, wherever they occur in the path:
    // /Engine/Deck2/Loop/Deck1Sync loses both. A "Deck" without a digit, Deck5 and the lower-case
    // deck1 stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"/Engine/Deck1/Mixer/Volume", "/Engine/Deck/Mixer/Volume"},
        {"/Engine/Deck3/Deck/Play", "/Engine/Deck/Deck/Play"},
        {"/Engine/ControlStates/TimeModeDeck4", "/Engine/ControlStates/TimeModeDeck"},
        {"/Engine/Deck2/Loop/Deck1Sync", "/Engine/Deck/Loop/DeckSync"},
        {"/Engine/Deck5/X", "/Engine/Deck5/X"},
        {"/Engine/deck1/X", "/Engine/deck1/X"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Assignment::deckNeutralPath(c.first), c.second) << c.first;
}

TEST_F(AssignmentConditionTest, ConditionElementsOfAMappingFile)
{
    QDomDocument doc;
    // The elements cover the special cases: QuickCueModeDeck1 is not taken over and uses up no
    // slot, the second Shift replaces the value of the first but keeps its place, Alt is kept
    // without a value, Fifth finds the four slots full, and the element without a name is dropped.
    ASSERT_TRUE(doc.setContent(QStringLiteral(
        "<ZorletMIDIInputAssignment InputType=\"Note\" InputIndex1=\"36\" InputChannel=\"0\">"
        "<Condition Name=\"QuickCueModeDeck1\" Value=\"On\"/>"
        "<Condition Name=\"Shift\" Value=\"Released\"/>"
        "<Condition Name=\"Shift\" Value=\"Pressed\"/>"
        "<Condition Name=\"Alt\"/>"
        "<Condition Name=\"Control\" Value=\"Released\"/>"
        "<Condition Name=\"Mode\" Value=\"A\"/>"
        "<Condition Name=\"Fifth\" Value=\"B\"/>"
        "<Condition Value=\"Lost\"/>"
        "</ZorletMIDIInputAssignment>")));
    auto a = assignment();
    a->readXml(doc.documentElement());
    const Assignment::Conditions list = a->conditions();
    // Stops here on a wrong count, since the loop below reads four entries.
    ASSERT_EQ(list->size(), 4u);
    const char* names[] = {"Shift", "Alt", "Control", "Mode"};
    const char* values[] = {"Pressed", "", "Released", "A"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->at(size_t(i))->name(), names[i]);
        EXPECT_EQ(list->at(size_t(i))->value(), values[i]);
    }

    // Written back: only complete conditions, in list order.
    QDomElement out = doc.createElement("ZorletMIDIInputAssignment");
    a->writeXml(out);
    QStringList written;
    for (QDomElement c = out.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        written << c.tagName() + ":" + c.attribute("Name") + "=" + c.attribute("Value");
    // Alt has no value and is left out, so three of the four conditions are written.
    EXPECT_EQ(written, (QStringList{"Condition:Shift=Pressed", "Condition:Control=Released", "Condition:Mode=A"}));
}

TEST_F(AssignmentConditionTest, NoteOffReleasesAPressBegunUnderShift)
{
    auto a = shifted();
    a->setMessage(MIDIMessageKind::Note, 60, -1, 0);
    a->setDestinationPath("/Engine/Deck1/Mixer/Volume");
    // Shift is not pressed yet: the note matches but is refused, and the call reports it as not
    // handled.
    EXPECT_FALSE(a->noteOn(0, 60, 127, 1.0));
    select(shift, 1);
    EXPECT_TRUE(a->noteOn(0, 60, 127, 1.0));
    // Full velocity 127 gives the full value 1.
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
    select(shift, 0);
    // Shift was let go before the note. The release must still pass, although the condition no
    // longer holds, or the volume would stay at 1.
    EXPECT_TRUE(a->noteOff(0, 60, 0, 1.0));
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
    // The first release ended the press, so there is nothing left to release.
    EXPECT_FALSE(a->noteOff(0, 60, 0, 1.0)); // once only
}

TEST_F(AssignmentConditionTest, DeviceRefreshesItsEditorOnlyWhenThereIsOne)
{
    class Device : public ControllerDevice
    {
    public:
        using ControllerDevice::ControllerDevice;
        bool removeAssignment(const QString&) override { return false; }
        void clearAssignments(bool) override {}
    };
    vyr::ref_ptr<CountingEditor> editor(new CountingEditor(map));
    Device with(3, "Pad", map, nullptr, editor);
    Device without(4, "Pad", map, nullptr, nullptr);
    with.notifyAssignmentsChanged();
    without.notifyAssignmentsChanged();
    // Learning has to start and stop on a device without an editor as well.
    without.setLearnTarget("/Engine/Deck1/Mixer/Volume", "", "", 2, LearnKind::Any, 0);
    without.stopLearning();
    // The single refresh comes from `with`; `without` has no editor to tell.
    EXPECT_EQ(editor->refreshes.load(), 1);
    EXPECT_EQ(with.deviceNumber(), 3);
    EXPECT_EQ(with.editor(), editor.get());
}
