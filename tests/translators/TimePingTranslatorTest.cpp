/*
 * Tests the translators for time and ping values: how a time is printed, when it is shown, and how
 * a ping's two times change. Each test creates a property with a given state, takes the typed
 * translator from it, and drives it by direct calls, raw messages or Qt's meta-object system. The
 * results are read from the translator, its signals or the state stored in the property.
 */
#include "TranslatorTestSupport.h"

#include "state/ZorletStateMap.h"
#include "translators/PingTranslator.h"
#include "translators/TimeTranslator.h"

#include <gtest/gtest.h>

#include <QVariant>

using namespace translatortest;

namespace {

class TimePingTranslatorTest : public ::testing::Test
{
protected:
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};

    // Creates the property in the map and returns its translator as a T. The local reference ends
    // here, so it is the map that keeps the property for the rest of the test.
    template <class T>
    vyr::ref_ptr<T> make(const char* path, const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
        return p->translator<T>();
    }
};

} // namespace

TEST_F(TimePingTranslatorTest, NewTimeShowsNothingUntilATimeIsSet)
{
    vyr::ref_ptr<TimeTranslator> t = make<TimeTranslator>("/Engine/Deck1/ElapsedTime", makeTimeState(true));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->timeText().isEmpty());
    EXPECT_TRUE(t->shortString().isEmpty());
    EXPECT_FALSE(t->isShown());
    EXPECT_TRUE(t->QObject::property("string").toString().isEmpty());

    QStringList events;
    QObject::connect(t.get(), &TimeTranslator::timeChanged, [&] { events << "time"; });
    QObject::connect(t.get(), &TimeTranslator::flashingChanged, [&] { events << "flash"; });
    ExternalTimeControllerTranslator* face = t.get();
    // A lookup by name returns a plain void pointer, so it must already carry the same address
    // that the C++ conversion to the interface gives.
    EXPECT_EQ(t->qt_metacast("ExternalTimeControllerTranslator"), static_cast<void*>(face));
    EXPECT_TRUE(t->qt_metacast("TimeTranslator"));
    face->setTime(1, 2, 3, 4);
    EXPECT_EQ(t->timeText(), QString("01:02:03:04"));
    EXPECT_EQ(t->QObject::property("string").toString(), QString("01:02:03:04"));
    EXPECT_EQ(t->QObject::property("shortString").toString(), QString("01:02:03"));
    EXPECT_TRUE(t->isShown());
    // One setTime() on a hidden time also shows it, and it emits both signals, the time before the
    // flashing.
    EXPECT_EQ(events, QStringList({"time", "flash"}));
    // Starts from values that differ from the expected ones, so an output that is never written
    // would be noticed.
    uint8_t h = 9, m = 9, s = 9, c = 9;
    face->time(h, m, s, c);
    EXPECT_EQ(std::vector<int>({h, m, s, c}), std::vector<int>({1, 2, 3, 4}));
}

TEST_F(TimePingTranslatorTest, TimeFieldsKeepTheirLowByteAndPrintAllDigits)
{
    vyr::ref_ptr<TimeTranslator> t = make<TimeTranslator>("/T", makeTimeState());
    // Each field is stored in one byte: 256 + 7 is 263, whose low byte is 7, printed as "07". Two
    // digits are the minimum, not the limit, so 100 keeps all three.
    t->setTime(100, 0, 59, 256 + 7);
    EXPECT_EQ(t->timeText(), QString("100:00:59:07"));
    // The short text is the first eight characters of the long one, so a three-digit first field
    // pushes the last digit of 59 out.
    EXPECT_EQ(t->shortString(), QString("100:00:5"));
}

TEST_F(TimePingTranslatorTest, HidingAndFlashingLeaveTheFields)
{
    vyr::ref_ptr<TimeTranslator> t = make<TimeTranslator>("/T", makeTimeState());
    t->setTime(1, 2, 3, 4);
    // Hiding blanks both texts but keeps the stored fields, which is why showing the time again
    // below brings back 01:02:03:04.
    t->setShown(false);
    EXPECT_TRUE(t->timeText().isEmpty());
    EXPECT_TRUE(t->shortString().isEmpty());
    t->setFlashing(true);
    EXPECT_TRUE(t->flashing());
    EXPECT_TRUE(t->QObject::property("flashing").toBool());
    t->setShown(true);
    EXPECT_EQ(t->timeText(), QString("01:02:03:04"));

    // QML writes to the texts are accepted and change nothing.
    const State before = t->property()->state();
    EXPECT_TRUE(t->setProperty("string", QString("99:99")));
    EXPECT_TRUE(t->setProperty("shortString", QString("x")));
    EXPECT_EQ(t->property()->state(), before);
}

TEST_F(TimePingTranslatorTest, ShortTimeValuesAndMessagesAreRefused)
{
    LogCapture capture;
    const State shortTime = State::fromBytes(StateType::Time, "\x01\x02\x03", 3);
    vyr::ref_ptr<TimeTranslator> t = make<TimeTranslator>("/T", shortTime);
    EXPECT_TRUE(t->timeText().isEmpty());
    EXPECT_FALSE(t->flashing());
    t->setTime(1, 2, 3, 4);
    // A stored value of three bytes is too short for a time, so setTime() leaves it as it is
    // instead of writing past its end or enlarging it.
    EXPECT_EQ(t->property()->state(), shortTime);

    t->property()->setValue(makeTimeState(), true);
    // Now the value is long enough but the message carries a single byte. Had it been accepted,
    // the time would be shown.
    t->sendMessage(State::fromBytes(TimeTranslator::SetTimeMessage, "\x05", 1));
    EXPECT_FALSE(t->isShown());
}

TEST_F(TimePingTranslatorTest, PingStoresTheComplementAndMarksTheReturn)
{
    vyr::ref_ptr<PingTranslator> t = make<PingTranslator>("/Ping", makePingState());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->toTime(), 0);
    EXPECT_EQ(t->fromTime(), 0);
    int changes = 0;
    QObject::connect(t.get(), &PingTranslator::timeChanged, [&] { ++changes; });
    // Calls by name, which works only while ping() stays known to the meta-object system.
    EXPECT_TRUE(QMetaObject::invokeMethod(t.get(), "ping"));
    EXPECT_EQ(t->toTime(), 0);
    EXPECT_EQ(t->fromTime(), 1);
    t->ping();
    EXPECT_EQ(t->QObject::property("fromTime").toInt(), 1);
    // The second ping leaves both times as they were and is still announced.
    EXPECT_EQ(changes, 2);

    State probe = State::allocate(PingTranslator::PingMessage, 4);
    vyr::writeLE<int32_t>(probe, 0, 41);
    t->sendMessage(probe);
    // The time to the target is stored as the bitwise complement of the number sent, so 41 becomes
    // -42.
    EXPECT_EQ(t->toTime(), ~41);
}
