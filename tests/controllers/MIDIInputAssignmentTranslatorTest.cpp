/*
 * Checks the translator that presents a stored MIDI assignment to the QML editor: plain fields,
 * their texts, the choice lists and the flags that show or hide rows. Most reads go through Qt
 * properties by name, as QML would make them, while writes use either those names or the typed
 * setters, which act on the same state. What the editor offers depends on three things: the
 * assignment's own types, the target its path points to, and that target's kind and range. The
 * last test checks that the signals announce these changes.
 */
#include "AssignmentTestSupport.h"

#include "controllers/MIDIInputAssignmentTranslator.h"

#include <utility>
#include <vector>

using namespace assignmenttest;

namespace {

class MIDIInputTest : public AssignmentFixture
{
protected:
    // The property holds the state and t is the translator obtained from it; keeping references to
    // both means neither disappears during a test.
    vyr::ref_ptr<Property> p;
    vyr::ref_ptr<MIDIInputAssignmentTranslator> t;

    void SetUp() override
    {
        p = make(makeMIDIInputAssignmentState());
        t = p->translator<MIDIInputAssignmentTranslator>();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use t
        // without checking it.
        ASSERT_TRUE(t);
    }
    // Gives the plain QObject view, whose properties are found by name at run time.
    QObject* q() const { return t.get(); }
};

// Both ends are included: numbers(0, 127) has 128 entries. If first is above last the list is
// empty.
QStringList numbers(int first, int last)
{
    QStringList l;
    for (int i = first; i <= last; ++i)
        l << QString::number(i);
    return l;
}

} // namespace

TEST_F(MIDIInputTest, FreshAssignmentReadsItsDefaultsAsQmlDoes)
{
    // Numbers are paired with their text forms here. The texts have two decimals, and unset
    // optional numbers read as words such as "No Feedback" instead of -1.
    const std::vector<std::pair<const char*, QVariant>> expected = {
        {"path", QString()},
        {"msgType", 0},
        {"msgChannel", -1},
        {"controllerType", 0},
        {"buttonInteractionType", 1},
        {"jogInteractionType", 0},
        {"jogType", 0},
        {"jogSensivity", 1.0f},
        {"jogAcceleration", 1.0f},
        {"value1", 1.0f},
        {"value2", 0.0f},
        {"resolution", 0.1f},
        {"fineResolution", 0.01f},
        {"rangeMin", 0.0f},
        {"rangeMax", 1.0f},
        {"invert", false},
        {"resetJogAfterUse", false},
        {"autoRepeat", false},
        {"softTakeOver", true},
        {"resetOnDeckSwitch", false},
        {"learn", false},
        {"msgIndexText", "36"},
        {"msgIndexFineText", "No Fine Index"},
        {"directFeedbackIndexText", "No Feedback"},
        {"noteRangeText", "12"},
        {"value1_string", "1.00"},
        {"value2_string", "0.00"},
        {"min_string", "0.00"},
        {"max_string", "1.00"},
        {"resolution_string", "0.10"},
        {"fineResolution_string", "0.01"},
        {"jogSensivity_string", "1.00"},
        {"jogAcceleration_string", "1.00"},
        {"maxJogSens", 10.0f},
        {"maxJogAcc", 10.0f},
        {"show_buttonInteraction", true},
        {"show_jog", false},
        {"show_fdbk", true},
        {"show_index", true},
        {"show_indexFine", false},
        {"show_noteRange", false},
        {"show_invert", false},
        {"condState1_index", 0},
    };
    for (const auto& e : expected)
        EXPECT_EQ(qml(q(), e.first), e.second) << e.first;
}

TEST_F(MIDIInputTest, ChoiceListsHaveTheirFixedEntries)
{
    EXPECT_EQ(qml(q(), "entriesMsgType").toStringList(),
              QStringList({"Note", "Note Range", "Control Change", "Pitch Wheel"}));
    // The extra entry for "none" or "any" comes first, which moves every number one place down its
    // list: "1" is at position 1 here, and in the fine index list "0" is too.
    EXPECT_EQ(qml(q(), "entriesMsgChannel").toStringList(), QStringList{"Any"} + numbers(1, 16));
    EXPECT_EQ(qml(q(), "entriesMsgIndex").toStringList(), numbers(0, 127));
    EXPECT_EQ(qml(q(), "entriesMsgIndexFine").toStringList(), QStringList{"No Fine Index"} + numbers(0, 127));
    EXPECT_EQ(qml(q(), "entriesDirectFeedbackIndex").toStringList(), QStringList{"No Feedback"} + numbers(0, 127));
    EXPECT_EQ(qml(q(), "entriesControllerType").toStringList(),
              QStringList({"Button", "Fader/Knob", "Jog/Encoder", "Radio Buttons", "Keyboard Range", "On/Off Switch"}));
    EXPECT_EQ(qml(q(), "entriesButtonInteractionType").toStringList(),
              QStringList({"Trigger Action", "Hold-Action", "Set To Value", "Toggle Values", "Toggle Def./Last",
                           "Hold Value", "Inc. Value", "Dec. Value", "Reset Value"}));
    EXPECT_EQ(qml(q(), "entriesJogInteractionType").toStringList(), QStringList({"Standard", "Set Deck Speed"}));
    EXPECT_EQ(qml(q(), "entriesJogType").toStringList(), QStringList({"Type A", "Type B", "Type C", "Type D"}));
    EXPECT_EQ(qml(q(), "entriesNoteRange").toStringList(), numbers(2, 127));
}

TEST_F(MIDIInputTest, DeclaresItsPropertiesBehindTheCommonOnes)
{
    const QMetaObject* mo = t->metaObject();
    // The offset is the index of the first property this class declares itself, so the difference
    // leaves out inherited ones. A property added to either class must be counted here, and one
    // added in front of "path" or after the last one also breaks the name checks.
    EXPECT_EQ(mo->propertyCount() - mo->propertyOffset(), 69);
    EXPECT_EQ(AssignmentTranslator::staticMetaObject.propertyCount()
                  - AssignmentTranslator::staticMetaObject.propertyOffset(),
              26);
    EXPECT_STREQ(mo->property(mo->propertyOffset()).name(), "path");
    EXPECT_STREQ(mo->property(mo->propertyCount() - 1).name(), "show_softTakeOver");
}

TEST_F(MIDIInputTest, NumberTextsAcceptOnlyTheirRange)
{
    struct Case
    {
        const char* property;
        const char* text;
        const char* reads;
    };
    // The rows run in order on one translator. A refused text leaves the field alone, so the third
    // column of such a row repeats the last accepted value: "200" and "abc" both still read "0".
    const Case cases[] = {
        {"msgIndexText", "0", "0"},
        {"msgIndexText", "200", "0"},
        {"msgIndexText", "abc", "0"},
        {"msgIndexText", "127", "127"},
        {"msgIndexFineText", "5", "5"},
        {"msgIndexFineText", "128", "5"},
        {"msgIndexFineText", "No Fine Index", "No Fine Index"},
        {"directFeedbackIndexText", "64", "64"},
        {"directFeedbackIndexText", "-3", "64"},
        {"directFeedbackIndexText", "No Feedback", "No Feedback"},
        {"noteRangeText", "128", "128"},
        {"noteRangeText", "1", "128"},
        {"noteRangeText", "2", "2"},
    };
    for (const Case& c : cases) {
        q()->setProperty(c.property, c.text);
        EXPECT_EQ(qml(q(), c.property).toString(), c.reads) << c.property << " <- " << c.text;
    }
    // The word entries store -1, which is how the number fields express that nothing is set.
    EXPECT_EQ(t->msgIndexFine(), -1);
    EXPECT_EQ(t->directFeedbackIndex(), -1);
}

TEST_F(MIDIInputTest, ControllerTypePicksTheConditionList)
{
    // The order goes to and from type 1 more than once, so an index that was set once and not
    // updated would show up.
    for (int type : {1, 0, 2, 1, 5}) {
        q()->setProperty("controllerType", type);
        EXPECT_EQ(t->controllerType(), type);
        EXPECT_EQ(qml(q(), "controlStateListIndex").toInt(), type == 1 ? 1 : 0) << type;
    }
}

TEST_F(MIDIInputTest, VisibilityFollowsTheControllerKind)
{
    struct Case
    {
        int controllerType, interaction, jogType, jogInteraction;
        bool invert, jogParams, jogInteractionShown, autoRepeat;
        int minMaxType;
    };
    // Columns after the first four are the expected flags. Automatic repeat belongs to buttons
    // that increment or decrement (6 and 7), which also get a range editor. The jog interaction
    // row appears for jogs of type D (3) only, and choosing deck speed there hides the jog
    // parameters, as they no longer apply.
    const Case cases[] = {
        {0, 1, 0, 0, false, false, false, false, 0},
        {0, 6, 0, 0, false, false, false, true, 1},
        {0, 7, 3, 1, false, false, false, true, 1},
        {1, 1, 0, 0, true, false, false, false, 1},
        {1, 1, 3, 1, false, false, false, false, 1},
        {2, 1, 0, 0, true, true, false, false, 0},
        {2, 1, 3, 0, true, true, true, false, 0},
        {2, 1, 3, 1, true, false, true, false, 0},
        {3, 1, 0, 0, true, false, false, false, 1},
        {4, 1, 0, 0, true, false, false, false, 1},
        {5, 1, 0, 0, true, false, false, false, 0},
    };
    for (const Case& c : cases) {
        t->setControllerType(c.controllerType);
        t->setButtonInteractionType(c.interaction);
        t->setJogType(c.jogType);
        t->setJogInteractionType(c.jogInteraction);
        // The row number comes from the element's address, which works only because c is a
        // reference into the array; a copy would make the subtraction meaningless.
        const int row = int(&c - cases);
        EXPECT_EQ(qml(q(), "show_invert").toBool(), c.invert) << row;
        EXPECT_EQ(qml(q(), "show_jogParams").toBool(), c.jogParams) << row;
        EXPECT_EQ(qml(q(), "show_jogInteractionType").toBool(), c.jogInteractionShown) << row;
        EXPECT_EQ(qml(q(), "show_autorepeat").toBool(), c.autoRepeat) << row;
        EXPECT_EQ(qml(q(), "minMax_type").toInt(), c.minMaxType) << row;
        EXPECT_EQ(qml(q(), "show_jog").toBool(), c.controllerType == 2) << row;
        EXPECT_EQ(qml(q(), "show_buttonInteraction").toBool(), c.controllerType == 0) << row;
    }
    // Pitch wheel (3) has no number, so index and feedback disappear together. A fine index makes
    // sense for control changes (2) only.
    for (int type : {0, 1, 2, 3}) {
        t->setMsgType(type);
        EXPECT_EQ(qml(q(), "show_noteRange").toBool(), type == 1);
        EXPECT_EQ(qml(q(), "show_fdbk").toBool(), type != 3);
        EXPECT_EQ(qml(q(), "show_index").toBool(), type != 3);
        EXPECT_EQ(qml(q(), "show_indexFine").toBool(), type == 2);
    }
}

TEST_F(MIDIInputTest, EditorRulesLookAtTheTarget)
{
    // No target: a number range editor, no value editor, the empty list, unit maxima.
    t->setControllerType(1);
    // The editor types used here are 0 for none, 1 for a number and 2 for a choice from a list.
    EXPECT_EQ(qml(q(), "minMax_type").toInt(), 1);
    EXPECT_EQ(qml(q(), "value1_type").toInt(), 0);
    EXPECT_EQ(qml(q(), "entriesValue").toStringList(), QStringList());
    EXPECT_EQ(qml(q(), "maxReso").toFloat(), 1.0f);
    EXPECT_EQ(qml(q(), "maxFineReso").toFloat(), 1.0f);
    EXPECT_FALSE(qml(q(), "show_resetOnDeckSwitch").toBool());

    // A fader target shown from 0 to 100.
    fader("/Engine/Deck1/Mixer/Volume", 0.0f, 100.0f);
    t->setPath("/Engine/Deck1/Mixer/Volume");
    // The limits scale with the target's span of 100: a quarter of it for the normal step, a tenth
    // for the fine one. The stored maximum is still 1.0 and only its text is converted to 100.00.
    EXPECT_FLOAT_EQ(qml(q(), "maxReso").toFloat(), 25.0f);
    EXPECT_FLOAT_EQ(qml(q(), "maxFineReso").toFloat(), 10.0f);
    EXPECT_EQ(qml(q(), "max_string").toString(), "100.00");
    EXPECT_TRUE(qml(q(), "show_softTakeOver").toBool());
    EXPECT_FALSE(qml(q(), "show_resolution").toBool());
    t->setControllerType(0);
    // Interaction 6 increments and so needs a step size. Setting a value (2) needs one value
    // editor, toggling (3) needs both.
    t->setButtonInteractionType(6);
    EXPECT_TRUE(qml(q(), "show_resolution").toBool());
    t->setButtonInteractionType(2);
    EXPECT_EQ(qml(q(), "value1_type").toInt(), 1);
    EXPECT_EQ(qml(q(), "value2_type").toInt(), 0);
    t->setButtonInteractionType(3);
    EXPECT_EQ(qml(q(), "value2_type").toInt(), 1);
    EXPECT_FALSE(qml(q(), "show_softTakeOver").toBool());

    // Deck switch reset is offered for deck paths with automatic switching only.
    t->setAutoDeckSwitch(1);
    EXPECT_TRUE(qml(q(), "show_resetOnDeckSwitch").toBool());
    t->setPath("/Engine/Deck1/DeckSwitch");
    EXPECT_FALSE(qml(q(), "show_resetOnDeckSwitch").toBool());
    t->setPath("/Deck1/Mixer/Volume");
    EXPECT_FALSE(qml(q(), "show_resetOnDeckSwitch").toBool());

    // A list of five entries: positions map to and from normalized values.
    target("/Engine/Deck1/Mode", makeStringListState(0, 0, {"a", "b", "c", "d", "e"}));
    t->setPath("/Engine/Deck1/Mode");
    EXPECT_EQ(qml(q(), "value1_type").toInt(), 2);
    EXPECT_EQ(qml(q(), "entriesValue").toStringList(), QStringList({"a", "b", "c", "d", "e"}));
    // With five entries a position is stored as position / 4, so 0.5 reads as 2, position 4 is
    // stored as 1.0 and position 1 as 0.25.
    t->setButtonValue1(0.5f);
    EXPECT_EQ(qml(q(), "value1_index").toInt(), 2);
    q()->setProperty("value2_index", 4);
    EXPECT_FLOAT_EQ(t->buttonValue2(), 1.0f);
    t->setControllerType(1);
    EXPECT_EQ(qml(q(), "minMax_type").toInt(), 2);
    q()->setProperty("max_index", 1);
    EXPECT_FLOAT_EQ(t->rangeMax(), 0.25f);

    // A one-entry list always reads 0 and stores 0.
    target("/Engine/Deck1/One", makeStringListState(0, 0, {"only"}));
    t->setPath("/Engine/Deck1/One");
    // The maximum still holds 0.25 from the list before. With one entry the divisor would be 0, so
    // neither this value nor the position 3 below is used.
    EXPECT_EQ(qml(q(), "max_index").toInt(), 0);
    q()->setProperty("min_index", 3);
    EXPECT_FLOAT_EQ(t->rangeMin(), 0.0f);

    // A switch: positions 0 and 1, no range editor.
    target("/Engine/Deck1/Sync", makeTwoStateState(0, 0, "Off", "On"));
    t->setPath("/Engine/Deck1/Sync");
    EXPECT_EQ(qml(q(), "minMax_type").toInt(), 0);
    EXPECT_EQ(qml(q(), "entriesValue").toStringList(), QStringList({"Off", "On"}));
    q()->setProperty("value1_index", 0);
    EXPECT_FLOAT_EQ(t->buttonValue1(), 0.0f);
    // Any position other than 0 tried here means on, so 7 is stored as 1.0 and not as 7.
    q()->setProperty("value1_index", 7);
    EXPECT_FLOAT_EQ(t->buttonValue1(), 1.0f);
    // Exactly half still counts as off; only a value above it reads as position 1.
    t->setButtonValue2(0.5f);
    EXPECT_EQ(qml(q(), "value2_index").toInt(), 0);
    t->setButtonValue2(0.51f);
    EXPECT_EQ(qml(q(), "value2_index").toInt(), 1);
}

TEST_F(MIDIInputTest, LearningNamesThisAssignmentToTheLearner)
{
    // Without a learner property only the flag is stored.
    t->setLearn(true);
    EXPECT_TRUE(t->learn());
    t->setLearn(false);

    vyr::ref_ptr<Property> learner = target("/Engine/AssignmentLearner/LearnToDedicatedAssignment", makeStringState(""));
    q()->setProperty("learn", true);
    EXPECT_TRUE(t->learn());
    // The learner is told by path string, and switching learning off empties it, so it does not
    // keep naming an assignment that has stopped learning.
    EXPECT_EQ(learner->translator()->string(), p->pathString());
    q()->setProperty("learn", false);
    EXPECT_FALSE(t->learn());
    EXPECT_EQ(learner->translator()->string(), QString());
}

TEST_F(MIDIInputTest, SignalsTellTheEditorWhatChanged)
{
    // The spies are created before the first change, as they record only what is emitted while
    // they exist.
    QSignalSpy changed(t.get(), SIGNAL(changed()));
    QSignalSpy menus(t.get(), SIGNAL(menusChanged()));
    QSignalSpy path(t.get(), SIGNAL(pathChanged()));
    QSignalSpy condMenus(t.get(), SIGNAL(condMenusChanged()));

    t->setMsgType(2);
    // The general signal is checked with a lower limit because one change may announce several
    // fields. The other signals make the editor rebuild something, so their counts are exact.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(menus.count(), 0);
    // Changing the message type also emits pathChanged, although the path itself stays the same.
    EXPECT_EQ(path.count(), 1);

    changed.clear();
    path.clear();
    // A new path may bring a different value list, so this time the menus are announced as well,
    // even though the target does not exist yet.
    q()->setProperty("path", "/Engine/Deck2/Deck/Play");
    EXPECT_EQ(menus.count(), 1);
    EXPECT_EQ(path.count(), 1);
    EXPECT_GE(changed.count(), 1);

    t->setCondName(0, "Shift");
    EXPECT_EQ(condMenus.count(), 1);

    // The target appears: every field is announced once.
    menus.clear();
    condMenus.clear();
    EXPECT_EQ(qml(q(), "entriesValue").toStringList(), QStringList());
    // The path has been set all along; creating the property at that path is what binds it. The
    // menus must be announced again at this point, or the editor would keep showing the empty list
    // read just before.
    target("/Engine/Deck2/Deck/Play", makeTwoStateState(0, 0, "Off", "On"));
    EXPECT_EQ(menus.count(), 1);
    EXPECT_EQ(condMenus.count(), 1);
    EXPECT_EQ(qml(q(), "entriesValue").toStringList(), QStringList({"Off", "On"}));
}
