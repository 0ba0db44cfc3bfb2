/*
 * Drives a two-state value through its translator and checks what reaches the state bytes, the
 * change kind, the source and the Qt signals. Tests pack a state, wrap it in a property and fetch
 * its translator. They then send messages through the setters or as raw State buffers, and read
 * back through the translator or by decoding the bytes with TwoStateFields. The action types at
 * the end get the same switch behaviour under their own type ids and class names.
 */
#include "ControllableTestSupport.h"

#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <cstring>

using namespace controllabletest;

namespace {

class TwoStateTest : public ValueFixture
{
protected:
    vyr::ref_ptr<Property> p;
    vyr::ref_ptr<TwoStateTranslator> t;

    // Can be called again inside a test: p and t are replaced together, so the loops over cases
    // start each one from a fresh value.
    void build(int state, int defaultState = 0, const char* name0 = "Off", const char* name1 = "On")
    {
        p = make(makeTwoStateState(state, defaultState, name0, name1));
        t = translatorOf<TwoStateTranslator>(p);
    }
    // Decodes the state as it is at the time of the call, so a copy kept by a test doesn't follow
    // later messages. A failed read is reported but doesn't stop the test.
    TwoStateFields fields() const
    {
        TwoStateFields f;
        EXPECT_TRUE(f.read(p->state()));
        return f;
    }
};

class CountingObserver : public Property::Observer
{
public:
    void stateChanged(Property*) override { ++changes; }
    int changes = 0;
};

} // namespace

TEST_F(TwoStateTest, FreshValueShowsItsStateNameAndUnassigned)
{
    build(0, 1, "Shown", "Hidden");
    // Pins the size of the packed layout, which a changed field would alter.
    EXPECT_EQ(p->state()._size, 144);
    // State 0 and default 1 differ, so reading one field in place of the other would show: the
    // text and value() follow the state, defaultValue() the default.
    EXPECT_EQ(t->string(), QString("Shown"));
    EXPECT_EQ(t->learnedExpression(), QString("Unassigned"));
    EXPECT_FLOAT_EQ(t->value(), 0.0f);
    EXPECT_FLOAT_EQ(t->defaultValue(), 1.0f);
    EXPECT_TRUE(t->editable());
    EXPECT_FALSE(t->flashing());
    const TwoStateFields f = fields();
    EXPECT_EQ(f.caught, 1);
    EXPECT_EQ(f.storedState, 0);

    // The default of a scripted switch is on, so its text is the name of state 1.
    vyr::ref_ptr<Property> scripted = make(factory->createDefaultState(StateType::TwoState));
    EXPECT_EQ(translatorOf<TwoStateTranslator>(scripted)->string(), QString("OFF"));
}

TEST_F(TwoStateTest, MessagesSetStateKindAndSource)
{
    struct Case
    {
        const char* what;
        int start;
        // Lambdas without captures convert to this pointer type, so all cases fit in one plain
        // array.
        void (*act)(TwoStateTranslator&);
        bool on;
        // A plain set expects 0, an increment 1, a decrement 2 and a reset 3. The third argument
        // of setValue is stored as the kind, as the recall case shows with 4.
        int kind;
        // Taken from the second argument of setValue and cut to one byte: 300 - 256 = 44. The
        // cases that pass no source expect 0.
        int source;
    } cases[] = {
        {"any non-zero value is on", 0, [](TwoStateTranslator& t) { t.setValue(0.3f, 5, 0); }, true, 0, 5},
        {"the low 8 bits of the source", 1, [](TwoStateTranslator& t) { t.setValue(0.0f, 300, 0); }, false, 0, 44},
        {"snapshot recall", 0, [](TwoStateTranslator& t) { t.setValue(1.0f, 0, 4); }, true, 4, 0},
        {"increment switches on", 0, [](TwoStateTranslator& t) { t.incValue(0.1f, 1.0f, 0.0f, true); }, true, 1, 0},
        {"increment of an on switch", 1, [](TwoStateTranslator& t) { t.incValue(0.1f, 1.0f); }, true, 1, 0},
        {"decrement switches off", 1, [](TwoStateTranslator& t) { t.decValue(0.1f, 0.0f, 1.0f, false); }, false, 2, 0},
        {"reset to the default", 1, [](TwoStateTranslator& t) { t.resetToDefault(); }, false, 3, 0},
        {"setOn", 0, [](TwoStateTranslator& t) { t.setOn(true); }, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.start);
        CountingObserver observer;
        p->addObserver(&observer);
        // Zeroed after registering, so only notifications from the action itself are counted.
        observer.changes = 0;
        c.act(*t);
        EXPECT_EQ(t->isOn(), c.on);
        EXPECT_EQ(t->lastChangeKind(), c.kind);
        EXPECT_EQ(fields().lastSource, c.source);
        // One message gives one notification, even for the increment of a switch that is already
        // on, where the on state stays as it was.
        EXPECT_EQ(observer.changes, 1);
        // The observer dies at the end of this pass while p lives on until the next build(), so it
        // must be taken off first.
        p->removeObserver(&observer);
    }
}

TEST_F(TwoStateTest, FlagMessagesSetTheirKindAndLeaveTheState)
{
    build(1);
    t->setFlashing(true);
    EXPECT_TRUE(t->flashing());
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::FlashingChanged);
    t->setEditable(false);
    EXPECT_FALSE(t->editable());
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::EditableChanged);
    t->setShowSoft(true);
    EXPECT_EQ(fields().showSoft, 1);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::SoftTakeoverChanged);
    // Gives the reset a source of 9 to clear. showSoft is still 1 from above and goes back to 0 as
    // well, while the switch stays on.
    t->setValue(1.0f, 9, 0);
    t->resetNonValueRelated();
    const TwoStateFields f = fields();
    EXPECT_EQ(f.lastChangeKind, 0);
    EXPECT_EQ(f.lastSource, 0);
    EXPECT_EQ(f.caught, 1);
    EXPECT_EQ(f.showSoft, 0);
    EXPECT_TRUE(t->isOn());
}

TEST_F(TwoStateTest, StoreAndRecallSetWholeValuesKeepingTheKind)
{
    build(1);
    t->storeValue();
    t->setValue(0.0f, 3, 2);
    EXPECT_FALSE(t->isOn());
    // Only the on state comes back from the store. The kind 2 and source 3 left by setValue stay,
    // where an ordinary set would have overwritten them.
    t->recallStoredValue();
    EXPECT_TRUE(t->isOn());
    EXPECT_EQ(t->lastChangeKind(), 2);
    EXPECT_EQ(fields().lastSource, 3);
}

TEST_F(TwoStateTest, LearnedExpressionsAreCutOnCharacterBoundaries)
{
    // The limit is 64 bytes of UTF-8, not 64 characters. 63 + 2 and 62 + 3 both make 65, so the
    // last character is dropped whole and 63 or 62 letters remain; 62 + 2 makes exactly 64 and is
    // kept.
    struct Case
    {
        const char* what;
        QString text;
        QString expected;
    } cases[] = {
        {"short", QStringLiteral("Note C#3 Ch 1"), QStringLiteral("Note C#3 Ch 1")},
        {"70 ASCII bytes keep 64", QString(70, QLatin1Char('x')), QString(64, QLatin1Char('x'))},
        {"exactly 64 bytes", QString(64, QLatin1Char('y')), QString(64, QLatin1Char('y'))},
        {"a two-byte character across the limit",
         QString(63, QLatin1Char('a')) + QString::fromUtf8("\xc3\xa9"), QString(63, QLatin1Char('a'))},
        {"a three-byte character across the limit",
         QString(62, QLatin1Char('b')) + QString::fromUtf8("\xe2\x82\xac"), QString(62, QLatin1Char('b'))},
        {"a character that ends on the limit",
         QString(62, QLatin1Char('c')) + QString::fromUtf8("\xc3\xbc"), QString(62, QLatin1Char('c')) + QString::fromUtf8("\xc3\xbc")},
        {"removed", QStringLiteral("Unassigned"), QStringLiteral("Unassigned")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(0);
        t->setLearnedExpression(c.text);
        EXPECT_EQ(t->learnedExpression(), c.expected);
        // Holds for the "removed" case too, where the text is the one a fresh value already shows.
        EXPECT_EQ(t->lastChangeKind(), ChangeKind::LearnedExpressionChanged);
    }
}

TEST_F(TwoStateTest, CraftedMessagesAreClampedOrRefused)
{
    LogCapture log;
    build(0);
    // A learned expression that fills its 64 bytes and ends inside a character.
    State expression = State::allocate(TwoStateMessage::SetLearnedExpression, 64);
    // 62 letters, then the first two bytes of a three-byte character. No terminating zero fits, so
    // the reader has to stop at the field's end and drop the unfinished character, which leaves
    // 62.
    std::memset(expression.mutableData(), 'k', 62);
    expression.mutableData()[62] = char(0xe2);
    expression.mutableData()[63] = char(0x82);
    t->sendMessage(expression);
    EXPECT_EQ(t->learnedExpression(), QString(62, QLatin1Char('k')));

    // A state byte other than 0 and 1 is stored as on.
    State seven = State::allocate(TwoStateMessage::SetState, 6);
    // The state is the last of the six bytes, at offset 5.
    vyr::writeLE<uint8_t>(seven, 5, 7);
    t->sendMessage(seven);
    EXPECT_EQ(fields().state, 1);
    EXPECT_EQ(t->index(), 1);

    // The next two messages are each too short, five bytes where six are needed and none at all.
    // Both must leave the state equal to this copy.
    const State before = p->state();
    t->sendMessage(State::allocate(TwoStateMessage::SetState, 5));
    t->sendMessage(State::allocate(TwoStateMessage::SetFlashing, 0));
    EXPECT_EQ(p->state(), before);
    // The capture runs from the start of the test, so the count also shows that the cut expression
    // and the state byte 7 gave no warning.
    EXPECT_EQ(log.of(QtWarningMsg).size(), 2);

    // A value too short for the layout reads as off and takes no message.
    p->setValue(State::allocate(StateType::TwoState, 40), true);
    EXPECT_EQ(t->string(), QString());
    EXPECT_FALSE(t->isOn());
    // None of these three may write into the short value or replace it with a full one, hence the
    // unchanged size of 40 below.
    t->setOn(true);
    t->setLearnedExpression("x");
    t->storeValue();
    EXPECT_EQ(p->state()._size, 40);
}

TEST_F(TwoStateTest, LongNamesAreCutOnCharacterBoundaries)
{
    // Set up before build(), so that a warning given while the names are packed is counted as
    // well.
    LogCapture log;
    const QByteArray longName = QByteArray(30, 'n') + "\xc3\xbc"; // 32 bytes
    build(1, 0, "Off", longName.constData());
    // The name doesn't fit whole, and a cut inside its last character isn't allowed, so both bytes
    // of that character go and 30 letters remain.
    EXPECT_EQ(t->string(), QString(30, QLatin1Char('n')));
    EXPECT_EQ(log.of(QtWarningMsg).size(), 1);
}

TEST_F(TwoStateTest, MergeableOnlyForTwoStateMessages)
{
    build(0);
    EXPECT_TRUE(t->isMergeableMessage(State::allocate(1013, 6), State::allocate(1013, 6)));
    EXPECT_FALSE(t->isMergeableMessage(State::allocate(1013, 6), State::allocate(1015, 1)));
    // The index is the last byte of a six-byte message of type 1013. One byte more, or another
    // type with the same bytes, gives -1. The length is passed along because the zeros would end a
    // C string at once.
    EXPECT_EQ(twoStateMessageIndexOf(State::fromBytes(1013, "\0\0\0\0\0\1", 6)), 1);
    EXPECT_EQ(twoStateMessageIndexOf(State::fromBytes(1013, "\0\0\0\0\0\1\0", 7)), -1);
    EXPECT_EQ(twoStateMessageIndexOf(State::fromBytes(1015, "\0\0\0\0\0\1", 6)), -1);
}

TEST_F(TwoStateTest, QmlFaceThroughMetaPropertiesWithOneSignalPerChange)
{
    build(0, 0, "No", "Yes");
    QObject* object = t.get();
    // qt_metacast returns a void pointer, so it has to be the address of the
    // ExternalControllerTranslator part itself. The expected side therefore casts to that type
    // before dropping it.
    EXPECT_EQ(object->qt_metacast("ExternalControllerTranslator"),
              static_cast<void*>(static_cast<ExternalControllerTranslator*>(t.get())));
    // Bindings refresh on these signals. The entries hang on stringChanged(), apart from the
    // value, so a change of the switch doesn't make a view reload its names.
    const std::pair<const char*, const char*> notifies[] = {
        {"string", "valueChanged()"},       {"translatedString", "valueChanged()"},
        {"value", "valueChanged()"},        {"state", "toggled()"},
        {"flashing", "flashChanged()"},     {"editable", "editableChanged()"},
        {"index", "valueChanged()"},        {"numEntries", "stringChanged()"},
        {"entries", "stringChanged()"},     {"translatedEntries", "stringChanged()"},
        {"learnedExpression", "valueChanged()"},
    };
    for (const auto& n : notifies)
        EXPECT_EQ(notifyOf(object, n.first), QByteArray(n.second)) << n.first;

    EXPECT_EQ(readProperty(object, "numEntries").toInt(), 2);
    EXPECT_EQ(readProperty(object, "entries").toStringList(), QStringList({"No", "Yes"}));
    EXPECT_EQ(readProperty(object, "translatedEntries").toStringList(), QStringList({"No", "Yes"}));
    EXPECT_EQ(readProperty(object, "learnedExpression").toString(), QString("Unassigned"));

    SignalSpies spies(object, {"valueChanged()", "toggled()", "flashChanged()", "editableChanged()", "stateChanged()"});
    QSignalSpy names(object, SIGNAL(stringChanged()));
    ASSERT_TRUE(writeProperty(object, "state", true));
    // Each of the five signals fires once per change, also those whose property kept its value:
    // writing the state emits flashChanged() too.
    spies.expectEach(1);
    EXPECT_EQ(readProperty(object, "string").toString(), QString("Yes"));
    EXPECT_EQ(readProperty(object, "translatedString").toString(), QString("Yes"));

    spies.clear();
    ASSERT_TRUE(writeProperty(object, "index", 0));
    spies.expectEach(1);
    EXPECT_FALSE(readProperty(object, "state").toBool());

    spies.clear();
    // Any non-zero value counts as on, so 0.5 gives index 1.
    ASSERT_TRUE(writeProperty(object, "value", 0.5f));
    spies.expectEach(1);
    EXPECT_EQ(readProperty(object, "index").toInt(), 1);

    spies.clear();
    ASSERT_TRUE(writeProperty(object, "flashing", true));
    spies.expectEach(1);
    EXPECT_TRUE(readProperty(object, "flashing").toBool());

    spies.clear();
    // invokeMethod needs a signature with exactly these arguments, so this checks that the shorter
    // forms, with trailing arguments left out, can be called from QML.
    EXPECT_TRUE(QMetaObject::invokeMethod(object, "decValue", Q_ARG(float, 0.1f), Q_ARG(float, 0.0f)));
    EXPECT_TRUE(QMetaObject::invokeMethod(object, "incValue", Q_ARG(float, 0.1f), Q_ARG(float, 1.0f),
                                          Q_ARG(float, 0.0f)));
    EXPECT_TRUE(QMetaObject::invokeMethod(object, "resetNonValueRelated"));
    // The spies weren't cleared between the three calls, so each signal has come three times.
    spies.expectEach(3);
    EXPECT_EQ(names.count(), 0); // the names never change through messages
}

TEST_F(TwoStateTest, ActionsAreSwitchesUnderTheirOwnNames)
{
    vyr::ref_ptr<Property> hold = make(makeHoldActionState(0, 0, "Idle", "Held"));
    vyr::ref_ptr<Property> trigger = make(makeTriggerActionState(1, 0, "Idle", "Action"));
    EXPECT_EQ(hold->type(), StateType::HoldAction);
    EXPECT_EQ(trigger->type(), StateType::TriggerAction);
    vyr::ref_ptr<ActionHoldTranslator> h = translatorOf<ActionHoldTranslator>(hold);
    vyr::ref_ptr<ActionTriggerTranslator> a = translatorOf<ActionTriggerTranslator>(trigger);
    // Both pointers are dereferenced from here on, so a wrong translator type must end the test
    // now.
    ASSERT_TRUE(h && a);
    EXPECT_STREQ(ExternalControllerTranslator::of(h.get())->valueClassName(), "HoldAction");
    EXPECT_STREQ(ExternalControllerTranslator::of(a.get())->valueClassName(), "Action");
    EXPECT_EQ(static_cast<QObject*>(h.get())->qt_metacast("TwoStateTranslator"), static_cast<void*>(h.get()));
    EXPECT_STREQ(h->metaObject()->superClass()->className(), "TwoStateTranslator");

    h->setValue(1.0f, 12, 0);
    EXPECT_TRUE(h->isOn());
    EXPECT_EQ(h->string(), QString("Held"));
    a->setLearnedExpression("Key Space");
    EXPECT_EQ(a->learnedExpression(), QString("Key Space"));
    EXPECT_EQ(a->string(), QString("Action"));

    EXPECT_EQ(triggerActionIndexOf(trigger->state()), 1);
    // Refused for its type, although the switch is on; the next one has the right type but is too
    // short.
    EXPECT_EQ(triggerActionIndexOf(makeTwoStateState(1, 1, "a", "b")), -1);
    EXPECT_EQ(triggerActionIndexOf(State::allocate(StateType::TriggerAction, 100)), -1);
    // Unlike the scripted two-state type, the actions have no default in the factory, and asking
    // for one gives an unset state.
    EXPECT_TRUE(factory->createDefaultState(StateType::HoldAction).isUnset());
    EXPECT_TRUE(factory->createDefaultState(StateType::TriggerAction).isUnset());
}
