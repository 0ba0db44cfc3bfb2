/*
 * Tests the integer and text translators: how edits are limited, when observers are told, and what
 * a QML write triggers. Most tests make a property from a builder, take its translator, act on it
 * and then read both the translator and the raw state. Integers pack a value with its bounds,
 * while texts end in a flag byte that decides whether setting the same text again counts as a
 * change.
 */
#include "ControllableTestSupport.h"

#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"

#include <QFile>
#include <QTemporaryDir>

#include <limits>

using namespace controllabletest;

namespace {

constexpr int32_t IntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();

// Counts the notifications a property sends. It lives on the test's stack, so each test removes it
// from the property before it goes out of scope.
class CountingObserver : public Property::Observer
{
public:
    void stateChanged(Property*) override { ++changes; }
    int changes = 0;
};

using IntegerTest = ValueFixture;
using StringTest = ValueFixture;

} // namespace

TEST_F(IntegerTest, SetValueClampsAndMessagesAddWithoutBounds)
{
    struct Case
    {
        const char* what;
        int32_t value, minimum, maximum;
        // The entries are lambdas without captures, which convert to this plain function pointer.
        // Each row can thus carry its own action.
        void (*act)(IntegerTranslator&);
        // setValue holds to the row's bounds, so 15 becomes 10, but inc and dec do not: 10 plus 15
        // gives 25. They stop only at the int32 limits. Subtracting the smallest integer from 0
        // would give 2147483648, one too many, so the result is the largest integer.
        int32_t expected;
    } cases[] = {
        {"set above the maximum", 0, 0, 10, [](IntegerTranslator& t) { t.setValue(15); }, 10},
        {"set below the minimum", 5, 0, 10, [](IntegerTranslator& t) { t.setValue(-3); }, 0},
        {"inc past the maximum", 10, 0, 10, [](IntegerTranslator& t) { t.inc(15); }, 25},
        {"dec past the minimum", 0, 0, 10, [](IntegerTranslator& t) { t.dec(4); }, -4},
        {"inc saturates", IntMax - 1, IntMin, IntMax, [](IntegerTranslator& t) { t.inc(5); }, IntMax},
        {"dec saturates", IntMin + 1, IntMin, IntMax, [](IntegerTranslator& t) { t.dec(5); }, IntMin},
        {"dec by the smallest integer", 0, IntMin, IntMax, [](IntegerTranslator& t) { t.dec(IntMin); }, IntMax},
        {"inc by a negative delta", 3, 0, 10, [](IntegerTranslator& t) { t.inc(-5); }, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vyr::ref_ptr<Property> p = make(makeIntegerState(c.value, c.minimum, c.maximum));
        vyr::ref_ptr<IntegerTranslator> t = translatorOf<IntegerTranslator>(p);
        c.act(*t);
        EXPECT_EQ(t->value(), c.expected);
        EXPECT_EQ(t->string(), QString::number(c.expected));
        EXPECT_EQ(t->minimum(), c.minimum);
        EXPECT_EQ(t->maximum(), c.maximum);
    }
}

TEST_F(IntegerTest, BuilderClampsAndMinimumWinsOverMaximum)
{
    vyr::ref_ptr<Property> p = make(makeIntegerState(7, 10, 5));
    // With a minimum of 10 and a maximum of 5 no value fits both, and the minimum decides: 7
    // becomes 10.
    EXPECT_EQ(translatorOf<IntegerTranslator>(p)->value(), 10);
    EXPECT_EQ(makeIntegerState(7, 0, 5)._size, 12);
    EXPECT_EQ(factory->createDefaultState(StateType::Integer), makeIntegerState(0, IntMin, IntMax));
    const State message = makeIntegerDeltaMessage(-3);
    EXPECT_EQ(message._type, 1012);
    // A delta message is as long as a stored integer, 12 bytes, so the size cannot tell them apart
    // and the type code must.
    EXPECT_EQ(message._size, 12);
}

TEST_F(IntegerTest, SameValueStillNotifiesAndShortValuesReadAsZero)
{
    LogCapture log;
    vyr::ref_ptr<Property> p = make(makeIntegerState(4, 0, 10));
    vyr::ref_ptr<IntegerTranslator> t = translatorOf<IntegerTranslator>(p);
    CountingObserver observer;
    p->addObserver(&observer);
    // Cleared after registering, so that only the calls made from here on are counted.
    observer.changes = 0;
    t->setValue(4);
    // Setting the value it already has still notifies, unlike a text without the repeat flag.
    EXPECT_EQ(observer.changes, 1);

    // A value with no bytes reads as zero for both the number and its bounds. inc and setValue
    // then leave it at size 0 and do not invent bounds for it.
    p->setValue(State::allocate(StateType::Integer, 0), true);
    EXPECT_EQ(t->value(), 0);
    EXPECT_EQ(t->maximum(), 0);
    t->inc(1);
    t->setValue(3);
    EXPECT_EQ(p->state()._size, 0);
    p->removeObserver(&observer);
}

TEST_F(IntegerTest, QmlValueWriteClampsWithOneSignal)
{
    vyr::ref_ptr<Property> p = make(makeIntegerState(1, -5, 5));
    vyr::ref_ptr<IntegerTranslator> t = translatorOf<IntegerTranslator>(p);
    QObject* object = t.get();
    // The number and its bounds sit in one state, so a single signal announces all three.
    for (const char* name : {"value", "minimum", "maximum"})
        EXPECT_EQ(notifyOf(object, name), QByteArray("valueChanged()")) << name;
    SignalSpies spies(object, {"valueChanged()", "stateChanged()"});
    ASSERT_TRUE(writeProperty(object, "value", 99));
    // The write is cut from 99 to 5 in a single step. Storing 99 first and correcting it
    // afterwards would fire the signals twice.
    spies.expectEach(1);
    EXPECT_EQ(readProperty(object, "value").toInt(), 5);
    EXPECT_EQ(readProperty(object, "minimum").toInt(), -5);
    EXPECT_EQ(ExternalControllerTranslator::of(t.get()), nullptr);
}

TEST_F(StringTest, SameTextSetsAgainOnlyWithTheRepeatFlag)
{
    struct Case
    {
        bool repeat;
        const char* text;
        int changes;
    } cases[] = {{false, "track.mp3", 0}, {true, "track.mp3", 1}, {false, "other.mp3", 1}, {true, "other.mp3", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.repeat << " " << c.text);
        vyr::ref_ptr<Property> p = make(makeStringState("track.mp3", c.repeat));
        vyr::ref_ptr<StringTranslator> t = translatorOf<StringTranslator>(p);
        CountingObserver observer;
        p->addObserver(&observer);
        observer.changes = 0;
        t->setString(QString::fromUtf8(c.text));
        // Only the same text without the flag stays silent. With the flag, setting "track.mp3"
        // again notifies once, just as a new text does.
        EXPECT_EQ(observer.changes, c.changes);
        EXPECT_EQ(t->string(), QString::fromUtf8(c.text));
        // The flag survives every text change.
        EXPECT_EQ(p->state().data()[p->state()._size - 1], c.repeat ? 1 : 0);
        p->removeObserver(&observer);
    }
}

TEST_F(StringTest, TextsAndConversions)
{
    vyr::ref_ptr<Property> p = make(makeStringState(QByteArray("0.75f")));
    vyr::ref_ptr<StringTranslator> t = translatorOf<StringTranslator>(p);
    // Five characters and the flag byte. The stored text has no terminator of its own.
    EXPECT_EQ(p->state()._size, 6);
    // The trailing f of a float literal is accepted.
    EXPECT_FLOAT_EQ(t->toFloat(), 0.75f);
    t->setStringUtf8("12");
    EXPECT_EQ(t->toInt(), 12);
    EXPECT_TRUE(t->toBool());
    t->setString(QString::fromUtf8("Caf\xc3\xa9"));
    EXPECT_EQ(t->string(), QString::fromUtf8("Caf\xc3\xa9"));
    // Four characters, but the accented one takes two bytes in UTF-8, so the size is again 5 + 1.
    EXPECT_EQ(p->state()._size, 6);
    EXPECT_EQ(stringFromState(p->state()), t->string());
    EXPECT_EQ(t->translatedString(), t->string());
    EXPECT_STREQ(t->valueClassName(), "DiscreteValue");
    EXPECT_EQ(t->text(), t->string());

    EXPECT_TRUE(stringFromState(makeStringState("", true)).isNull());
    // A state of another type gives a null string, and its bytes are not read as text.
    EXPECT_TRUE(stringFromState(makeIntegerState(1, 0, 2)).isNull());
    EXPECT_EQ(factory->createDefaultState(StateType::String), makeStringState("", false));
    EXPECT_EQ(factory->createDefaultState(StateType::String)._size, 1);

    p->setValue(State::allocate(StateType::String, 1), true);
    // The single byte is the flag, which leaves no text.
    EXPECT_TRUE(t->string().isNull());
    // A text with a NUL inside ends there.
    p->setValue(State::fromBytes(StateType::String, "ab\0cd", 6), true);
    // The six bytes are the five written ones and the literal's own terminator, which lands in the
    // flag's place as 0.
    EXPECT_EQ(t->string(), QString("ab"));
}

TEST_F(StringTest, ExistingPathsAndFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/present.txt";
    {
        // The inner scope closes the file, so its content is written out before the checks run.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    struct Case
    {
        QString text;
        bool path;
        bool isFile;
    } cases[] = {
        {QString(), true, false},
        {dir.path(), true, false},
        {dir.path() + "//./sub/..", true, false},
        {file, false, true},
        {dir.path() + "/missing", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        vyr::ref_ptr<Property> p = make(makeStringState(c.text.toUtf8()));
        vyr::ref_ptr<StringTranslator> t = translatorOf<StringTranslator>(p);
        EXPECT_EQ(t->isExistingPath(), c.path);
        EXPECT_EQ(t->isExistingFile(), c.isFile);
    }
}

TEST_F(StringTest, QmlStringWriteWithOneSignal)
{
    vyr::ref_ptr<Property> p = make(makeStringState("a"));
    vyr::ref_ptr<StringTranslator> t = translatorOf<StringTranslator>(p);
    QObject* object = t.get();
    for (const char* name : {"string", "translatedString", "isExistingPath", "isExistingFile"})
        EXPECT_EQ(notifyOf(object, name), QByteArray("stringChanged()")) << name;
    SignalSpies spies(object, {"stringChanged()", "stateChanged()"});
    ASSERT_TRUE(writeProperty(object, "string", QString("b")));
    spies.expectEach(1);
    ASSERT_TRUE(writeProperty(object, "string", QString("b"))); // unchanged, no repeat flag
    // The spies were not cleared, so a count still at 1 shows that the second write sent nothing,
    // although Qt reports it as successful.
    spies.expectEach(1);
    EXPECT_EQ(readProperty(object, "string").toString(), QString("b"));
    EXPECT_EQ(ExternalControllerTranslator::of(t.get()), nullptr);
}

TEST_F(StringTest, RetypedPropertyGetsTheTranslatorOfItsNewType)
{
    vyr::ref_ptr<Property> p = make(makeStringState("7"));
    EXPECT_TRUE(p->translator<StringTranslator>());
    // The new type replaces the translator, so code that holds one across such a change must ask
    // the property again.
    p->setValue(makeIntegerState(9, 0, 10), true);
    EXPECT_TRUE(p->translator<IntegerTranslator>());
    // An integer message to a text changes nothing but still notifies.
    p->setValue(makeStringState("x"), true);
    p->translator()->sendMessage(makeIntegerDeltaMessage(1));
    EXPECT_EQ(stringFromState(p->state()), QString("x"));
}
