/*
 * Exercises the translators for doubles, byte arrays, assignment infos, time codes, buffers and
 * WzParam values on a real state map. A test usually starts from a builder's State, lets make()
 * create a property and fetch its translator, then checks the typed getters together with the size
 * or bytes the property holds. Changes arrive by two routes: the translator's setters, and the
 * property itself with hand-made bytes of the wrong size or content. Such damaged values must read
 * as zero or empty. The last test skips the map and feeds the two variable-length parsers
 * directly.
 */
#include "TranslatorTestSupport.h"

#include "state/ZorletStateMap.h"
#include "translators/AssignmentInfoTranslator.h"
#include "translators/BufferTranslator.h"
#include "translators/ByteArrayTranslator.h"
#include "translators/DoubleTranslator.h"
#include "translators/TimeCodeLengthTranslator.h"
#include "translators/TimeCodeTranslator.h"
#include "translators/WzParamTranslator.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>

using namespace translatortest;

namespace {

class SimpleValueTranslatorsTest : public ::testing::Test
{
protected:
    // The factory must stay declared before the map: members are initialised in declaration order,
    // and the map's constructor takes the factory.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};

    // The path is fixed, so a test that needs a second property creates it under another path. A
    // missing translator is reported with EXPECT because the ASSERT macros return without a value
    // and do not compile in a function that returns one; the caller then gets the null pointer.
    template <class T>
    vyr::ref_ptr<T> make(const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, "/Test/Value", initial, true);
        vyr::ref_ptr<T> t = p->translator<T>();
        EXPECT_TRUE(t) << "no translator of the expected class for type " << initial._type;
        return t;
    }
};

// Copies the four bytes as they lie in memory, which is little-endian on a little-endian host.
// QByteArray makes its own copy, so the result outlives the parameter.
QByteArray le(int32_t v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

// Makes a State from any bytes without a builder's layout rules, which is how the tests get
// truncated and inconsistent values.
State raw(int32_t type, const QByteArray& bytes)
{
    return State::fromBytes(type, bytes.constData(), bytes.size());
}

} // namespace

TEST_F(SimpleValueTranslatorsTest, DoubleReadsBackWhatWasSetAndEmptyAsZero)
{
    vyr::ref_ptr<DoubleTranslator> t = make<DoubleTranslator>(makeDoubleState(0.25));
    EXPECT_DOUBLE_EQ(t->value(), 0.25);
    int changes = 0;
    QObject::connect(t.get(), &DoubleTranslator::valueChanged, [&] { ++changes; });
    // Setting the same number twice counts as two changes: this translator does not compare with
    // the stored value, unlike the WzParam one below.
    t->setValue(1.5);
    t->setValue(1.5);
    EXPECT_DOUBLE_EQ(t->value(), 1.5);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(t->setProperty("value", 2.5));
    // The qualified name is needed because t->property() returns the state map's Property, not a
    // Qt property.
    EXPECT_DOUBLE_EQ(t->QObject::property("value").toDouble(), 2.5);

    t->property()->setValue(State::allocate(StateType::Double, 0), true);
    EXPECT_DOUBLE_EQ(t->value(), 0.0);
    LogCapture capture;
    // Three bytes cannot hold an eight-byte double, so the value must read as 0.0 and not as a
    // partial number.
    t->property()->setValue(State::allocate(StateType::Double, 3), true);
    EXPECT_DOUBLE_EQ(t->value(), 0.0);
}

TEST_F(SimpleValueTranslatorsTest, ByteArrayKeepsItsBytesAndSize)
{
    vyr::ref_ptr<ByteArrayTranslator> t = make<ByteArrayTranslator>(makeByteArrayState());
    EXPECT_EQ(t->property()->state()._size, 0);
    EXPECT_TRUE(t->bytearray().isEmpty());
    // The zero byte in the middle shows that the stored size decides the length. Without the
    // explicit 3, QByteArray would stop at that zero and keep one byte.
    t->setBytearray(QByteArray("\x01\x00\x02", 3));
    EXPECT_EQ(t->property()->state()._size, 3);
    EXPECT_EQ(t->bytearray(), QByteArray("\x01\x00\x02", 3));
    t->setBytearray(QByteArray());
    EXPECT_EQ(t->property()->state()._size, 0);
    EXPECT_TRUE(t->bytearray().isEmpty());
}

TEST_F(SimpleValueTranslatorsTest, AssignmentInfoNamesItsAssignment)
{
    vyr::ref_ptr<AssignmentInfoTranslator> t =
        make<AssignmentInfoTranslator>(makeAssignmentInfoState("x", 7, 2, 1, 0x30));
    // 16 bytes come before the text, then one for "x" and one for the closing zero byte: 18.
    EXPECT_EQ(t->property()->state()._size, 18);
    EXPECT_EQ(t->path(), QString("x"));
    EXPECT_EQ(t->pathToAssignment(), QString("/Engine/Device2/Assignment7"));
    EXPECT_EQ(t->type(), 1);
    EXPECT_EQ(t->flags(), 0x30);
    EXPECT_EQ(t->QObject::property("pathToAssignment").toString(), QString("/Engine/Device2/Assignment7"));

    const QString path = QString::fromUtf8("/Engine/Deck1/Deck/Caf\xc3\xa9");
    // Replaces the whole value at once. Device 255 must come back as 255 and not as -1, and the
    // accented letter, two bytes in UTF-8, must survive in the path.
    t->setState(makeAssignmentInfoState(path, 12, 255, 2, -1));
    EXPECT_EQ(t->path(), path);
    EXPECT_EQ(t->pathToAssignment(), QString("/Engine/Device255/Assignment12"));
}

TEST_F(SimpleValueTranslatorsTest, HostileAssignmentInfoReadsAsEmpty)
{
    LogCapture capture;
    // The 12 bytes before the length field are deliberately not all zero, so a parser that kept
    // fields from a rejected value would show up in the path or the flags. The cases then cut the
    // header, omit the length, or give one that disagrees with the bytes. "no zero byte" has
    // exactly its three characters but no terminator, while the largest int32 would overflow if 16
    // were added to it in 32 bits.
    const QByteArray header = QByteArray("\x02\x01\x00\x00", 4) + le(0) + le(7);
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"header cut", header.left(10)},
        {"no length", header},
        {"negative length", header + le(-5) + QByteArray("abc", 4)},
        {"length beyond size", header + le(100) + QByteArray("abc", 4)},
        {"no zero byte", header + le(3) + QByteArray("abc")},
        {"huge length", header + le(std::numeric_limits<int32_t>::max()) + QByteArray("a", 2)},
    };
    vyr::ref_ptr<AssignmentInfoTranslator> t = make<AssignmentInfoTranslator>(makeAssignmentInfoState("", 0, 0, 0, 0));
    for (const auto& c : cases) {
        t->property()->setValue(raw(StateType::AssignmentInfo, c.second), true);
        EXPECT_TRUE(t->path().isEmpty()) << c.first;
        EXPECT_EQ(t->pathToAssignment(), QString("/Engine/Device0/Assignment0")) << c.first;
        EXPECT_EQ(t->flags(), 0) << c.first;
    }
    EXPECT_TRUE(logContains("AssignmentInfoTranslator: value of type 19"));
}

TEST_F(SimpleValueTranslatorsTest, PositionShowsFromOneAndLengthAsStored)
{
    vyr::ref_ptr<TimeCodeTranslator> pos = make<TimeCodeTranslator>(makeTimeCodeState(0, 0, 5));
    // Bar and beat are shown one higher than stored, the tick as it is and padded to three digits:
    // 0, 0, 5 becomes "1| 1| 005".
    EXPECT_EQ(pos->QObject::property("string").toString(), QString("1| 1| 005"));
    EXPECT_EQ(pos->QObject::property("bar").toString(), QString("1"));
    EXPECT_EQ(pos->QObject::property("tick").toString(), QString("005"));

    // Created by hand under its own path, since make() has already used "/Test/Value" in this map.
    vyr::ref_ptr<Property> q;
    map->createProperty(q, "/Test/Length", makeTimeCodeLengthState(0, 0, 5), true);
    vyr::ref_ptr<TimeCodeLengthTranslator> len = q->translator<TimeCodeLengthTranslator>();
    ASSERT_TRUE(len);
    EXPECT_EQ(len->timeString(), QString("0| 0| 005"));
    EXPECT_EQ(len->QObject::property("beat").toString(), QString("0"));

    // By the builder's carry rule these numbers would become 5, 3, 80. The padding is a minimum
    // width, so 2000 keeps its four digits.
    len->setTimeCode(3, 9, 2000); // stored as given, not normalised
    EXPECT_EQ(len->timeString(), QString("3| 9| 2000"));
    EXPECT_EQ(q->type(), StateType::TimeCodeLength);
}

TEST_F(SimpleValueTranslatorsTest, TimeCodeBuildersCarryTicksAndBeats)
{
    struct Case
    {
        int bar, beat, tick;
        int32_t wantBar, wantBeat, wantTick;
    };
    // A beat has 960 ticks and a bar four beats. For 0, 5, 100 the five beats give one bar and one
    // beat, and the ticks stay 100. A negative tick count carries into the beat, but the beat does
    // not borrow from the bar: -960 ticks give bar 0, beat -1.
    const Case cases[] = {
        {0, 0, 960, 0, 1, 0},
        {0, 0, 1920, 0, 2, 0},
        {0, 5, 100, 1, 1, 100},
        {0, 0, -960, 0, -1, 0},
        {2, 3, 959, 2, 3, 959},
    };
    for (const Case& c : cases) {
        const State s = makeTimeCodeState(c.bar, c.beat, c.tick);
        int32_t bar = 0, beat = 0, tick = 0;
        vyr::readLE(s, 0, bar);
        vyr::readLE(s, 4, beat);
        vyr::readLE(s, 8, tick);
        EXPECT_EQ(std::make_tuple(bar, beat, tick), std::make_tuple(c.wantBar, c.wantBeat, c.wantTick))
            << c.bar << " " << c.beat << " " << c.tick;
    }
    EXPECT_EQ(makeTimeCodeLengthState(0, 0, 1)._type, StateType::TimeCodeLength);
}

TEST_F(SimpleValueTranslatorsTest, ShortTimeCodeReadsAsZero)
{
    LogCapture capture;
    // Only the first of three fields is present and it holds 4. Using it would show bar 5; the
    // short value is dropped as a whole instead.
    vyr::ref_ptr<TimeCodeTranslator> t = make<TimeCodeTranslator>(raw(StateType::TimeCode, le(4)));
    EXPECT_EQ(t->timeString(), QString("1| 1| 000"));
}

TEST_F(SimpleValueTranslatorsTest, BufferGivesItsSubTypeAndPayload)
{
    const char payload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    vyr::ref_ptr<BufferTranslator> t = make<BufferTranslator>(makeBufferState(3, payload, 10));
    // Four bytes for the sub type plus ten of payload.
    EXPECT_EQ(t->property()->state()._size, 14);
    EXPECT_EQ(t->subType(), 3);
    EXPECT_EQ(t->payload(), QByteArray(payload, 10));
    EXPECT_STREQ(t->valueClassName(), "DiscreteValue");
    // A negative payload length counts as none, leaving just the four bytes of the sub type.
    EXPECT_EQ(makeBufferState(1, payload, -4)._size, 4);
    LogCapture capture;
    t->property()->setValue(raw(StateType::Buffer, QByteArray("ab")), true);
    EXPECT_EQ(t->subType(), 0);
    EXPECT_TRUE(t->payload().isEmpty());
}

TEST_F(SimpleValueTranslatorsTest, WzParamClampsItsValueAndStoresOnlyChanges)
{
    vyr::ref_ptr<WzParamTranslator> t = make<WzParamTranslator>(makeWzParamState(0.5f));
    EXPECT_EQ(t->property()->state()._size, 20);
    EXPECT_FLOAT_EQ(t->defaultValue(), 0.5f);
    int changes = 0;
    QObject::connect(t.get(), &WzParamTranslator::valueChanged, [&] { ++changes; });

    // Clamping comes before the comparison with the stored value: 1.7 is stored as 1 and -0.2 as
    // 0, two changes, and the following 0.0 equals what is stored and signals nothing.
    t->setValue(1.7f);
    EXPECT_FLOAT_EQ(t->value(), 1.0f);
    t->setValue(-0.2f);
    EXPECT_FLOAT_EQ(t->value(), 0.0f);
    EXPECT_EQ(changes, 2);
    t->setValue(0.0f);
    EXPECT_EQ(changes, 2);
    // NaN compares false with every number, so range checks alone would let it through. It must
    // leave the stored 0 in place.
    t->setValue(std::nanf(""));
    EXPECT_EQ(changes, 2);
    EXPECT_FLOAT_EQ(t->value(), 0.0f);

    t->setDefaultValue(3.0f); // not clamped
    EXPECT_FLOAT_EQ(t->defaultValue(), 3.0f);
    t->setSteps(8);
    EXPECT_EQ(t->steps(), 8);
    EXPECT_STREQ(t->valueClassName(), "WzParam");
    EXPECT_TRUE(t->editable());
}

TEST_F(SimpleValueTranslatorsTest, WzParamTextKeepsTheOtherFields)
{
    vyr::ref_ptr<WzParamTranslator> t = make<WzParamTranslator>(makeWzParamState(0.25f, 0.75f, QString()));
    t->setSteps(4);
    t->setString("Hello");
    // A value without text takes 20 bytes, and "Hello" adds five. The text changes the size, so
    // the value has to be rebuilt, and the three numbers checked next must be carried over.
    EXPECT_EQ(t->property()->state()._size, 25);
    EXPECT_EQ(t->string(), QString("Hello"));
    EXPECT_FLOAT_EQ(t->value(), 0.25f);
    EXPECT_FLOAT_EQ(t->defaultValue(), 0.75f);
    EXPECT_EQ(t->steps(), 4);
    int changes = 0;
    // Connected only after the first setString, so the counter sees nothing but the repeated text.
    QObject::connect(t.get(), &WzParamTranslator::stringChanged, [&] { ++changes; });
    t->setString("Hello");
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(t->setProperty("string", QString::fromUtf8("\xc3\xa9t\xc3\xa9")));
    EXPECT_EQ(t->QObject::property("string").toString(), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
}

TEST_F(SimpleValueTranslatorsTest, HostileWzParamIsReadAsZeroAndNotWritten)
{
    LogCapture capture;
    const QByteArray header = QByteArray(12, '\0');
    vyr::ref_ptr<WzParamTranslator> t = make<WzParamTranslator>(makeWzParamState(0.5f));
    for (const QByteArray& bytes : {header, header + le(-1), header + le(9) + QByteArray("abc"),
                                    header + le(std::numeric_limits<int32_t>::max())}) {
        const State hostile = raw(StateType::WzParam, bytes);
        t->property()->setValue(hostile, true);
        EXPECT_TRUE(t->string().isEmpty());
        t->setValue(0.7f);
        t->setString("x");
        // Both setters must refuse a value they cannot parse. Had either one written, the damaged
        // bytes would have been replaced by a value built from zeros.
        EXPECT_EQ(t->property()->state(), hostile);
    }
    EXPECT_TRUE(logContains("WzParamTranslator: value of type 23"));
}

// Random bytes through each variable-length parser: no crash, and a value
// that parses never yields more text than its bytes hold.
TEST_F(SimpleValueTranslatorsTest, FuzzedAssignmentInfoAndWzParamValuesNeverOverRead)
{
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 rng(77u);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    const State seeds[] = {makeAssignmentInfoState("/Engine/Deck1", 3, 1, 2, 4),
                           makeWzParamState(0.5f, 0.25f, "Cutoff")};
    int parsedInfo = 0;
    int parsedParam = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        // Even rounds alternate between the two seeds, change one byte and cut up to three from
        // the end, which stays close to valid input. Odd rounds use 0 to 40 random bytes, about
        // two thirds of them below 24, so that small, plausible lengths turn up.
        if (round % 2 == 0) {
            const State& seed = seeds[(round / 2) % 2];
            bytes = QByteArray(seed.data(), seed._size);
            bytes[byte(rng) % bytes.size()] = char(byte(rng));
            bytes.truncate(bytes.size() - byte(rng) % 4);
        } else {
            const int n = length(rng);
            for (int i = 0; i < n; ++i)
                bytes.append(char(byte(rng) % 3 == 0 ? byte(rng) : byte(rng) % 24));
        }
        AssignmentInfo info;
        // Both parsers get the same bytes, whichever seed they came from, so each also meets the
        // other's layout.
        if (readAssignmentInfo(raw(StateType::AssignmentInfo, bytes), info)) {
            ++parsedInfo;
            EXPECT_LE(16 + info.path.size() + 1, bytes.size());
        } else {
            EXPECT_TRUE(info.path.isEmpty());
        }
        WzParam param;
        if (readWzParam(raw(StateType::WzParam, bytes), param)) {
            ++parsedParam;
            EXPECT_LE(16 + param.text.size(), bytes.size());
        } else {
            EXPECT_TRUE(param.text.isEmpty());
        }
    }
    // Without at least one success per parser, the size checks above would never have run and the
    // test would pass without proving anything.
    EXPECT_GT(parsedInfo, 0);
    EXPECT_GT(parsedParam, 0);
}
