/*
 * Checks the translator that gives typed access to an assignment, a property value stored as one
 * block of bytes: fixed-size condition texts, switch fields and, last, a target path of variable
 * length. Setters and messages rewrite the block in the property and getters decode it again, so
 * many tests compare raw bytes as well as the values read back. The property map supplies the
 * rest: the control states behind the condition menus and the target found by its path. Looking up
 * a target without a value leaves a watcher on it, whose life the later tests follow through
 * observer counts. The last test runs lookups, path changes and target changes on three threads.
 */
#include "ControllableTestSupport.h"

#include "state/ChildList.h"
#include "translators/AssignmentTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"

#include <cstring>
#include <atomic>
#include <functional>
#include <thread>

using namespace controllabletest;

namespace {

namespace L = AssignmentLayout;
namespace M = AssignmentMessage;

// Each test starts with a property p that holds an empty assignment and with its translator t. The
// two belong together: a test that needs another block calls build() again, which replaces both.
class AssignmentTest : public ValueFixture
{
protected:
    vyr::ref_ptr<Property> p;
    vyr::ref_ptr<AssignmentTranslator> t;

    void SetUp() override { build(makeAssignmentState(0)); }
    void build(const State& value)
    {
        p = make(value);
        t = p->translator<AssignmentTranslator>();
    }
    // A message is itself a State, with the message code in place of the type and the payload as
    // its bytes.
    State message(int32_t code, const QByteArray& payload)
    {
        return State::fromBytes(code, payload.constData(), payload.size());
    }
    // Copies the bytes out, so the result stays as it was when the property changes later and can
    // serve as the "before" side of a comparison.
    QByteArray bytes() const
    {
        const State s = p->state();
        return QByteArray(s.data(), s._size);
    }
    // Control states offered to the condition menus.
    void addControlState(const char* name, const QStringList& entries, bool forFaders = false)
    {
        vyr::ref_ptr<Property> list;
        const QByteArray listPath =
            forFaders ? "/Engine/ControlStatesForFaders/children" : "/Engine/ControlStates/children";
        // Runs again for each further name on the same list. The menu test finds its second name
        // at position 1, so the entries already in the list have to survive this call.
        map->createProperty(list, listPath, makeChildListState(), false);
        ChildList::add(list, name, "");
        vyr::ref_ptr<Property> state;
        // The state's own property goes below ControlStates even when its name was added to the
        // fader list; only the list of names differs.
        map->createProperty(state, QByteArray("/Engine/ControlStates/") + name, makeStringListState(0, 0, entries),
                            true);
    }
};

// Builds the content of one text slot, filled up with zeros. A text of 25 bytes or more fills the
// slot and leaves no terminator.
QByteArray text25(const char* s)
{
    QByteArray b(25, '\0');
    std::memcpy(b.data(), s, std::min<size_t>(25, std::strlen(s)));
    return b;
}

// Uses the machine's own byte order, so the payload matches an int32_t in memory.
QByteArray int32Bytes(int32_t v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

} // namespace

TEST_F(AssignmentTest, FreshValueIsZeroedWithAnEmptyPath)
{
    for (int32_t own : {0, 36, 80}) {
        const State s = makeAssignmentState(own);
        EXPECT_EQ(s._type, StateType::Assignment);
        // With own at 0 the block has 216 bytes of fixed fields and one zero that ends the empty
        // path. The argument adds that many bytes to it.
        ASSERT_EQ(s._size, own + 217);
        EXPECT_EQ(QByteArray(s.data(), s._size), QByteArray(own + 217, '\0')) << own;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path(), QString());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t->condName(i), QString());
        EXPECT_EQ(t->condState(i), QString());
    }
    EXPECT_FALSE(t->orCondition());
    EXPECT_EQ(t->autoDeckSwitch(), 0);
    EXPECT_FALSE(t->expressionFlag());
    EXPECT_EQ(t->controlStateListIndex(), 0);
    EXPECT_EQ(t->string(), QString());
}

TEST_F(AssignmentTest, EveryMessageChangesItsOwnBytes)
{
    // One message with the place in the block where its payload must land, and a check that the
    // matching getter sees it.
    struct Case
    {
        const char* what;
        int32_t code;
        QByteArray payload;
        int offset;         // where the payload lands in the block
        std::function<bool(AssignmentTranslator&)> reads;
    };
    // The codes for the four conditions follow one another, and so do their slots of 25 bytes: the
    // fourth name has code SetCondName1 + 3 and starts 3 * 25 = 75 bytes into the names.
    const std::vector<Case> cases = {
        {"name 1", M::SetCondName1, text25("Shift"), L::CondNames, [](auto& a) { return a.condName(0) == "Shift"; }},
        {"name 4", M::SetCondName1 + 3, text25("Alt"), L::CondNames + 75, [](auto& a) { return a.condName(3) == "Alt"; }},
        {"state 1", M::SetCondState1, text25("ON"), L::CondStates, [](auto& a) { return a.condState(0) == "ON"; }},
        {"state 3", M::SetCondState1 + 2, text25("B"), L::CondStates + 50, [](auto& a) { return a.condState(2) == "B"; }},
        {"deck switch", M::SetAutoDeckSwitch, int32Bytes(2), L::AutoDeckSwitch,
         [](auto& a) { return a.autoDeckSwitch() == 2; }},
        {"or", M::SetOrCondition, QByteArray(1, '\1'), L::OrCondition, [](auto& a) { return a.orCondition(); }},
        {"expression", M::SetExpressionFlag, QByteArray(1, '\1'), L::ExpressionFlag,
         [](auto& a) { return a.expressionFlag(); }},
        {"list index", M::SetControlStateListIndex, int32Bytes(1), L::ControlStateListIndex,
         [](auto& a) { return a.controlStateListIndex() == 1; }},
    };
    for (const Case& c : cases) {
        build(makeAssignmentState(0));
        QByteArray expected = bytes();
        // Only the payload's bytes are replaced in the copy, so comparing whole blocks also shows
        // that no neighbouring field was touched.
        expected.replace(c.offset, c.payload.size(), c.payload);
        t->sendMessage(message(c.code, c.payload));
        EXPECT_EQ(bytes(), expected) << c.what;
        EXPECT_TRUE(c.reads(*t)) << c.what;
    }
}

TEST_F(AssignmentTest, PathMessageResizesAndKeepsTheConditions)
{
    t->setCondName(1, "Shift");
    t->setCondState(1, "ON");
    t->setAutoDeckSwitch(1);
    t->setPath("0123456789");
    // 217 bytes with an empty path plus the 10 characters. The fixed fields have to be carried
    // over when the value changes its size.
    EXPECT_EQ(p->state()._size, 227);
    EXPECT_EQ(t->path(), "0123456789");
    EXPECT_EQ(t->condName(1), "Shift");
    EXPECT_EQ(t->condState(1), "ON");
    EXPECT_EQ(t->autoDeckSwitch(), 1);
    t->setPath(QString());
    // An empty path still keeps its terminator, so the value shrinks to 217 bytes and not to 216.
    EXPECT_EQ(p->state()._size, 217);
    EXPECT_EQ(t->path(), QString());
}

TEST_F(AssignmentTest, ResetMessageClearsTheSwitchFieldsOnly)
{
    t->setCondName(0, "Shift");
    t->setOrCondition(true);
    t->setAutoDeckSwitch(2);
    t->setExpressionFlag(true);
    t->setControlStateListIndex(1);
    t->setPath("/Engine/Deck1/Mixer/Volume");
    // The code alone is the message; it needs no payload.
    t->sendMessage(State::allocate(M::ResetFlags, 0));
    EXPECT_FALSE(t->orCondition());
    EXPECT_EQ(t->autoDeckSwitch(), 0);
    EXPECT_FALSE(t->expressionFlag());
    EXPECT_EQ(t->controlStateListIndex(), 0);
    EXPECT_EQ(t->condName(0), "Shift");
    EXPECT_EQ(t->path(), "/Engine/Deck1/Mixer/Volume");
}

TEST_F(AssignmentTest, LongTextsAreCutToWholeCharactersWithinTwentyFourBytes)
{
    t->setCondName(2, QString(30, QLatin1Char('x')));
    // A slot holds 25 bytes and the last one is kept for the terminator, which leaves 24 for text.
    EXPECT_EQ(t->condName(2), QString(24, QLatin1Char('x')));
    // 23 ASCII bytes and a two-byte character: the character does not fit.
    t->setCondState(0, QString(23, QLatin1Char('a')) + QChar(0xE9));
    EXPECT_EQ(t->condState(0), QString(23, QLatin1Char('a')));
    const QByteArray b = bytes();
    EXPECT_EQ(b.at(L::CondStates + 24), '\0');
    // A cut through the middle of the two-byte character would leave its first byte here.
    EXPECT_EQ(b.at(L::CondStates + 23), '\0');
}

TEST_F(AssignmentTest, ShortMessagesAndShortValuesAreRefused)
{
    const QByteArray before = bytes();
    for (int32_t code : {int32_t(M::SetPath), int32_t(M::SetCondName1), int32_t(M::SetCondState1 + 3),
                         int32_t(M::SetAutoDeckSwitch), int32_t(M::SetOrCondition), int32_t(M::SetExpressionFlag),
                         int32_t(M::SetControlStateListIndex)}) {
        // Each payload is one byte less than its message needs: none for the path and the one-byte
        // flags, 3 for an int32_t, 24 for a text slot. The last choice relies on the int32_t codes
        // being numbered from SetAutoDeckSwitch upwards, above the text codes.
        const QByteArray payload = code == M::SetPath || code == M::SetOrCondition || code == M::SetExpressionFlag
            ? QByteArray()
            : QByteArray(code >= M::SetAutoDeckSwitch ? 3 : 24, '\1');
        t->sendMessage(message(code, payload));
        EXPECT_EQ(bytes(), before) << code;
    }

    // A value one byte shorter than the block with an empty path reads as empty.
    State shortValue = State::allocate(StateType::Assignment, 216);
    // Filled with 'x' so that a getter that read the short block anyway would return a visible
    // text.
    std::memset(shortValue.mutableData(), 'x', 216);
    build(shortValue);
    EXPECT_EQ(t->condName(0), QString());
    EXPECT_EQ(t->path(), QString());
    t->setPath("/a");
    // Setting a path does not repair a short value; the block is left alone.
    EXPECT_EQ(p->state()._size, 216);
}

TEST_F(AssignmentTest, PathWithoutTerminatorIsReadWithinTheValue)
{
    State s = makeAssignmentState(0);
    // 216 bytes of fixed fields and four characters, without room for a zero. The getter has to
    // stop at the size of the value, since a search for the terminator would run past its end.
    State longer = State::allocate(StateType::Assignment, 220);
    std::memcpy(longer.mutableData(), s.data(), 216);
    std::memcpy(longer.mutableData() + 216, "/abc", 4);
    build(longer);
    EXPECT_EQ(t->path(), "/abc");
}

TEST_F(AssignmentTest, QmlReadsTheBlockThroughQtProperties)
{
    t->setPath("/Engine/Deck2/Mixer/Volume");
    t->setCondName(0, "Shift");
    t->setAutoDeckSwitch(2);
    t->setOrCondition(true);
    // The qualified call picks QObject's lookup by name even if the translator class has a member
    // called property itself.
    EXPECT_EQ(t->QObject::property("path").toString(), "/Engine/Deck2/Mixer/Volume");
    // The Qt properties count conditions from 1 while the C++ getters count from 0, so condName1
    // is condName(0).
    EXPECT_EQ(t->QObject::property("condName1").toString(), "Shift");
    EXPECT_EQ(t->QObject::property("autoDeckSwitch").toInt(), 2);
    EXPECT_EQ(t->QObject::property("orCondition").toBool(), true);
    EXPECT_EQ(t->QObject::property("entriesDeckSwitch").toStringList(), QStringList({"Off", "Left", "Right"}));
    EXPECT_EQ(t->QObject::property("controlStateListIndex").toInt(), 0);
    EXPECT_TRUE(t->QObject::property("show_deckSwitch").toBool());

    // setProperty() returns true only for a declared property; an unknown name would become a
    // dynamic property and return false.
    EXPECT_TRUE(t->setProperty("condState4", "Pressed"));
    EXPECT_EQ(t->condState(3), "Pressed");
    EXPECT_TRUE(t->setProperty("orCondition", false));
    EXPECT_FALSE(t->orCondition());
    EXPECT_TRUE(t->setProperty("path", "/x"));
    EXPECT_EQ(t->path(), "/x");
}

TEST_F(AssignmentTest, DeckSwitchIsOfferedBelowDeckNodesOnly)
{
    // Both parts of the prefix count, and so does the case of "Deck": "/Deck1/Play" and
    // "/Engine/deck1/Play" do not qualify. A deck's own DeckSwitch node is left out although it
    // lies below a deck.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"/Engine/Deck2/Mixer/Volume", true},
        {"/Engine/Master/WaveformZoom", false},
        {"/Engine/Deck1/DeckSwitch", false},
        {"/Engine/DeckSwitchLeft", false},
        {"/Deck1/Play", false},
        {"/Engine/deck1/Play", false},
        {"", false},
    };
    for (const auto& c : cases) {
        t->setPath(c.first);
        EXPECT_EQ(t->QObject::property("show_deckSwitch").toBool(), c.second) << c.first;
    }
}

TEST_F(AssignmentTest, ConditionMenusFollowTheOfferedControlStates)
{
    addControlState("Shift", {"Off", "On"});
    addControlState("User1--2States", {"A", "B"});
    // Goes to the fader list, so the normal menu has just two entries until the list index
    // changes.
    addControlState("User2--4States", {"1", "2", "3", "4"}, true);

    EXPECT_EQ(t->QObject::property("condition1_index").toInt(), -1); // empty name
    // Without a condition name there are no states to choose from, and the menu shows a
    // placeholder as its single entry.
    EXPECT_EQ(t->QObject::property("entriesCondState2").toStringList(), QStringList({"--"}));

    // Selecting a control state by position also selects its first state.
    t->setCondState(2, "stale");
    // Position 1 is the second name added. The old text "stale" is no state of it and has to give
    // way to the first one, "A".
    t->setProperty("condition3_index", 1);
    EXPECT_EQ(t->condName(2), "User1--2States");
    EXPECT_EQ(t->condState(2), "A");
    EXPECT_EQ(t->QObject::property("condition3_index").toInt(), 1);
    t->setProperty("condState3_index", 1);
    EXPECT_EQ(t->condState(2), "B");
    EXPECT_EQ(t->QObject::property("condState3_index").toInt(), 1);
    // The same control state again keeps the chosen state.
    t->setProperty("condition3_index", 1);
    EXPECT_EQ(t->condState(2), "B");
    EXPECT_EQ(t->QObject::property("entriesCondState3").toStringList(), QStringList({"A", "B"}));

    // Positions outside the lists change nothing; a negative control state clears the name.
    t->setProperty("condState3_index", 2);
    t->setProperty("condState3_index", -1);
    // The menu has two entries, so position 7 is outside it, and so is 2 in the state menu above.
    t->setProperty("condition3_index", 7);
    EXPECT_EQ(t->condName(2), "User1--2States");
    EXPECT_EQ(t->condState(2), "B");
    t->setProperty("condition3_index", -1);
    EXPECT_EQ(t->condName(2), QString());
    // Once the name is gone the state menu is back to its placeholder, at position 0.
    EXPECT_EQ(t->QObject::property("condState3_index").toInt(), 0);

    // The fader list offers its own control states; index 2 offers none.
    t->setControlStateListIndex(1);
    // The same position 0 now means the first name on the fader list, User2--4States, whose first
    // state is "1".
    t->setProperty("condition1_index", 0);
    EXPECT_EQ(t->condName(0), "User2--4States");
    EXPECT_EQ(t->condState(0), "1");
    t->setControlStateListIndex(2);
    // The stored name is not on offer in an empty list, so no position matches. Choosing position
    // 0 there does nothing, and the name stays.
    EXPECT_EQ(t->QObject::property("condition1_index").toInt(), -1);
    t->setProperty("condition1_index", 0);
    EXPECT_EQ(t->condName(0), "User2--4States");
}

TEST_F(AssignmentTest, SignalsFireOnPathAndConditionChanges)
{
    // The spies count from here to the end of the test, so the expected numbers below add up over
    // several changes.
    QSignalSpy path(t.get(), SIGNAL(pathChanged()));
    QSignalSpy changed(t.get(), SIGNAL(changed()));
    QSignalSpy menus(t.get(), SIGNAL(condMenusChanged()));
    QSignalSpy state(t.get(), SIGNAL(stateChanged()));
    t->setPath("/Engine/Deck1/Mixer/Volume");
    EXPECT_EQ(path.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(menus.count(), 0);

    t->setCondName(0, "Shift");
    EXPECT_EQ(changed.count(), 2);
    // A new condition name changes which states are on offer, so the menus have to be read again.
    // A new state, set next, leaves the entries as they are and sends only changed().
    EXPECT_EQ(menus.count(), 1);
    t->setProperty("condState1", "On");
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(menus.count(), 1);
    EXPECT_EQ(notifyOf(t.get(), "condName1"), "changed()");
    // QML reads the entries again only on this signal, so a wrong notify signal would leave old
    // menus on screen.
    EXPECT_EQ(notifyOf(t.get(), "entriesCondState1"), "condMenusChanged()");
}

TEST_F(AssignmentTest, ConditionHashFollowsTheConditionsOnly)
{
    const uint fresh = t->conditionHash();
    t->setPath("/Engine/Deck1/Mixer/Volume");
    t->setAutoDeckSwitch(1);
    // Path and deck switch are set to values other than the fresh ones, yet the hash must not
    // move.
    EXPECT_EQ(t->conditionHash(), fresh);
    t->setCondState(3, "On");
    const uint withState = t->conditionHash();
    // Uses the last of the four conditions, so a hash that left it out would be noticed.
    EXPECT_NE(withState, fresh);
    t->setCondName(3, "Shift");
    EXPECT_NE(t->conditionHash(), withState);
}

TEST_F(AssignmentTest, TargetControllerIsTheTargetsControllerInterface)
{
    // The path is still empty, so there is nothing to look up.
    EXPECT_FALSE(t->targetProperty());
    EXPECT_FALSE(t->targetController());

    vyr::ref_ptr<Property> volume;
    map->createProperty(volume, "/Engine/Deck1/Mixer/Volume",
                        makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 1.0f, 0.0f, "%.2f", 0), true);
    t->setPath("/Engine/Deck1/Mixer/Volume");
    EXPECT_EQ(t->targetProperty().get(), volume.get());
    TargetController c = t->targetController();
    // Stops the test on failure, since the next line dereferences the controller.
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->valueClassName(), "ContinuousValue");

    vyr::ref_ptr<Property> text;
    map->createProperty(text, "/Engine/Text", makeStringState("x"), true);
    t->setPath("/Engine/Text");
    EXPECT_TRUE(t->targetProperty());
    // The string property is found as a target, but its kind of value offers no controller, so the
    // two lookups give different answers.
    EXPECT_FALSE(t->targetController());
}

TEST_F(AssignmentTest, EditorRefreshesOnceWhenTheTargetAppears)
{
    t->setPath("/Engine/Deck3/Mixer/Gain");
    EXPECT_FALSE(t->targetController()); // looks up and leaves a watcher
    // The lookup itself put the property into the map, without a value, so that the watcher has
    // something to observe.
    EXPECT_TRUE(map->hasProperty("/Engine/Deck3/Mixer/Gain"));

    QSignalSpy menus(t.get(), SIGNAL(condMenusChanged()));
    vyr::ref_ptr<Property> gain;
    map->createProperty(gain, "/Engine/Deck3/Mixer/Gain",
                        makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 1.0f, 0.0f, "%.2f", 0), true);
    // The map already holds a property at this path, so creating it gives the watched one its
    // value, and that sends the one refresh.
    EXPECT_EQ(menus.count(), 1);
    gain->translator<NormalizedFloatTranslator>()->setValue(0.8f, 0, 0);
    // Only the first arrival of a value counts; later changes of the target do not concern the
    // menus.
    EXPECT_EQ(menus.count(), 1);
    EXPECT_TRUE(t->targetController()); // the target has a value: the watcher stops
    // The successful lookup took the watcher off, so an assignment with a live target costs it no
    // observer.
    EXPECT_EQ(gain->observerCount(), 0);
    gain->translator<NormalizedFloatTranslator>()->setValue(0.2f, 0, 0);
    EXPECT_EQ(menus.count(), 1);
}

TEST_F(AssignmentTest, WatcherFollowsANewPathAndLeavesWithItsTranslator)
{
    t->setPath("/Engine/Missing/A");
    t->targetProperty();
    vyr::ref_ptr<Property> a = map->property("/Engine/Missing/A");
    // Exactly one: the lookup has registered the watcher on the property it created.
    EXPECT_EQ(a->observerCount(), 1);

    t->setPath("/Engine/Missing/B");
    t->targetProperty();
    vyr::ref_ptr<Property> b = map->property("/Engine/Missing/B");
    // The watcher moves along with the path. If it stayed on the old property as well, late values
    // there would refresh menus that no longer depend on it.
    EXPECT_EQ(a->observerCount(), 0);
    EXPECT_EQ(b->observerCount(), 1);

    QSignalSpy menus(t.get(), SIGNAL(condMenusChanged()));
    b->setValue(makeStringState("now"), true);
    EXPECT_EQ(menus.count(), 1);
    a->setValue(makeStringState("late"), true);
    // A value for the abandoned path goes unnoticed.
    EXPECT_EQ(menus.count(), 1);

    t->setPath("/Engine/Missing/C");
    t->targetProperty();
    vyr::ref_ptr<Property> c = map->property("/Engine/Missing/C");
    EXPECT_EQ(c->observerCount(), 1);
    // Giving the assignment another type drops its translator, and the watcher with it.
    p->setValue(makeStringState("no longer an assignment"), true);
    t = nullptr;
    // The test's own reference would keep the old translator alive, so the count is read only
    // after t has been given up.
    EXPECT_EQ(c->observerCount(), 0);
}

TEST_F(AssignmentTest, TheBaseFactoryTranslatesPlainAssignmentsOnly)
{
    EXPECT_TRUE(factory->hasTranslatorFor(StateType::Assignment));
    for (int32_t type : {16, 17, 18})
        EXPECT_FALSE(factory->hasTranslatorFor(type)) << type;
    // The factory has no default value for an assignment, so callers get an unset State and have
    // to check for it.
    EXPECT_TRUE(factory->createDefaultState(StateType::Assignment).isUnset());
    State s = makeAssignmentState(0);
    // A byte that is not zero, so that clearing the field would show in the comparison.
    s.mutableData()[0] = 'x';
    const QByteArray before(s.data(), s._size);
    factory->clearTransientFields(s);
    EXPECT_EQ(QByteArray(s.data(), s._size), before);
}

TEST_F(AssignmentTest, ConcurrentLookupsPathChangesAndTargetsComingAndGoing)
{
    const State volume = makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 1.0f, 0.0f, "%.2f", 0);
    // Both targets are held for the whole test, so the thread that sets their values works on
    // properties that stay alive.
    vyr::ref_ptr<Property> a = map->property("/Engine/Deck1/Mixer/Volume");
    vyr::ref_ptr<Property> b = map->property("/Engine/Deck2/Mixer/Volume");
    t->setPath("/Engine/Deck1/Mixer/Volume");
    std::atomic<bool> stop{false};
    // Counted but not checked, since an unlucky order of the threads could leave it at zero.
    std::atomic<int> found{0};

    // Looks up without pause until told to stop, so lookups overlap with both other threads for as
    // long as they run.
    std::thread reader([&] {
        while (!stop.load()) {
            if (t->targetController())
                found.fetch_add(1);
            (void)t->QObject::property("show_deckSwitch");
            (void)t->entriesCondState(0);
        }
    });
    std::thread paths([&] {
        for (int i = 0; i < 2000; ++i) {
            t->setPath(i % 2 ? "/Engine/Deck1/Mixer/Volume" : "/Engine/Deck2/Mixer/Volume");
            // Goes through all four conditions in turn, so the block is rewritten at several
            // places while the reader decodes it.
            t->setCondName(i % 4, "Shift");
        }
    });
    std::thread targets([&] {
        for (int i = 0; i < 2000; ++i) {
            // A local p that hides the fixture's property.
            Property* p = i % 2 ? a.get() : b.get();
            // Each target switches between a value and none: steps 0 and 1 fill b and a, steps 2
            // and 3 empty them again.
            p->setValue(i % 4 < 2 ? volume : State(), true);
        }
    });
    paths.join();
    targets.join();
    // The flag has to be set before the reader is joined, or its loop and this test would never
    // end.
    stop.store(true);
    reader.join();

    // Whatever the interleaving, the translator still finds a live target.
    a->setValue(volume, true);
    // Steps 1998 and 1999 left both targets empty, so a was given a value again before this last
    // lookup.
    t->setPath("/Engine/Deck1/Mixer/Volume");
    EXPECT_TRUE(t->targetController());
    t = nullptr;
    p = nullptr;
}
