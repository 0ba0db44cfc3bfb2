/*
 * Tests the base behaviour of translators: reading and changing a property's value, handling
 * messages, announcing changes and converting text. Values go from the translator to its property
 * and the map, and the news comes back to observers and as a Qt signal. The later tests cover
 * translators that have lost their match, because the property was retyped or removed, or because
 * there never was one.
 */
#include "TranslatorTestSupport.h"

#include "state/ZorletStateMap.h"

#include <gtest/gtest.h>


using namespace translatortest;

namespace {

class TranslatorTest : public ::testing::Test
{
protected:
    vyr::ref_ptr<TranslatorFactory> factory = makeTestFactory();
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};

    vyr::ref_ptr<Property> intProperty(const char* path, int32_t value)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, makeInt(value), false);
        return p;
    }
};

// Counts a translator's stateChanged() signals (direct connection: same thread).
struct SignalCount
{
    // The connected lambda keeps a pointer to this object, so the object must not be copied or
    // moved and must still exist whenever the translator emits.
    explicit SignalCount(Translator* t)
    {
        QObject::connect(t, &Translator::stateChanged, [this] { ++count; });
    }
    int count = 0;
};

// Keeps only a raw pointer, which is meant for comparing with the property's current translator
// and does not keep it alive.
class TranslatorSeen : public Property::Observer
{
public:
    void translatorChanged(Property*, Translator* t) override { seen = t; }
    Translator* seen = nullptr;
};

} // namespace

TEST_F(TranslatorTest, SetStateStoresThroughMapAndEmitsOnce)
{
    vyr::ref_ptr<Property> p = intProperty("/P", 1);
    vyr::ref_ptr<IntTestTranslator> t = p->translator<IntTestTranslator>();
    ASSERT_TRUE(t);
    SignalCount spy(t.get());
    t->setState(makeInt(42));
    EXPECT_EQ(t->value(), 42);
    EXPECT_EQ(spy.count, 1);
}

TEST_F(TranslatorTest, HandledMessageChangesValue)
{
    vyr::ref_ptr<Property> p = intProperty("/P", 10);
    p->translator()->sendMessage(makeInt(5, AddMessage));
    EXPECT_EQ(p->translator<IntTestTranslator>()->value(), 15);
}

TEST_F(TranslatorTest, UnhandledMessageLeavesValueButNotifiesOnce)
{
    vyr::ref_ptr<Property> p = intProperty("/P", 10);
    RecordingObserver observer;
    p->addObserver(&observer);
    // Drops what was recorded when the observer was added, so that only the effect of the message
    // is compared below.
    observer.take();
    vyr::ref_ptr<Translator> t = p->translator();
    SignalCount spy(t.get());
    // The integer translator has no handling for code 1050. The value stays 10, but observers and
    // the signal still report the message once.
    t->sendMessage(makeInt(1, 1050));
    EXPECT_EQ(intOf(p->state()), 10);
    EXPECT_EQ(observer.take(), std::vector<std::string>{"state:/P=10"});
    EXPECT_EQ(spy.count, 1);
}

TEST_F(TranslatorTest, MapWithoutTranslatorSignalsEmitsNothing)
{
    // The false turns off translator signals for this map. Even the direct onStateChanged() below
    // emits nothing, while setState() still stores the 2.
    vyr::ref_ptr<StateMap> quiet(new StateMap(factory, nullptr, false));
    vyr::ref_ptr<Property> p = quiet->property("/P");
    p->setValue(makeInt(1), true);
    vyr::ref_ptr<Translator> t = p->translator();
    SignalCount spy(t.get());
    t->setState(makeInt(2));
    t->onStateChanged();
    EXPECT_EQ(spy.count, 0);
    EXPECT_EQ(intOf(p->state()), 2);
}

TEST_F(TranslatorTest, ObserverIsHandedThePropertysTranslator)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    TranslatorSeen observer;
    // Registered while the property is unset, so the observer sees both the arrival of the first
    // translator and its replacement when the type changes.
    p->addObserver(&observer);
    p->setValue(makeInt(1), true);
    EXPECT_EQ(observer.seen, p->translator().get());
    p->setValue(makeText("now text"), true);
    EXPECT_EQ(observer.seen, p->translator().get());
    EXPECT_TRUE(p->translator<TextTestTranslator>());
    EXPECT_FALSE(p->translator<IntTestTranslator>());
}

TEST_F(TranslatorTest, DebugTextShowsTypeAndSize)
{
    vyr::ref_ptr<Property> unset = map->property("/Unset");
    // An unset property has no value for the factory to go by, so a base translator is bound to it
    // by hand. Its debug text then shows type -1 and size 0.
    vyr::ref_ptr<Translator> bound(new Translator(unset));
    EXPECT_EQ(bound->toString(), QString("State:\n\tType: -1\n\tSize: 0"));
    vyr::ref_ptr<Property> p = intProperty("/P", 3);
    EXPECT_EQ(p->translator()->valueOf(), QString("State:\n\tType: 9\n\tSize: 4"));
}

TEST_F(TranslatorTest, TextConversions)
{
    struct Case { const char* text; int i; float f; bool b; };
    // The int conversion takes whole numbers only, so "1.0" gives 0. The float conversion allows a
    // trailing "f" but rejects "12abc" entirely. The bool is true for the word, and for numbers
    // from 1 upwards: "1.0" and "2" pass, "0.99" and "-1" do not. The words do not count as
    // floats, so "TRUE" gives 1 as an int but 0.0 as a float.
    const Case cases[] = {
        {"TRUE", 1, 0.0f, true},   {"True", 1, 0.0f, true},  {"12", 12, 12.0f, true},
        {"12abc", 0, 0.0f, false}, {"0.5f", 0, 0.5f, false}, {"F", 0, 0.0f, false},
        {"0.99", 0, 0.99f, false}, {"2", 2, 2.0f, true},     {"1.0", 0, 1.0f, true},
        {"-1", -1, -1.0f, false},  {"yes", 0, 0.0f, false},  {"", 0, 0.0f, false},
        {"0.75f", 0, 0.75f, false}, {"7", 7, 7.0f, true},
    };
    vyr::ref_ptr<Property> p = map->property("/Text");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        p->setValue(makeText(c.text), true);
        vyr::ref_ptr<Translator> t = p->translator();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->toInt(), c.i);
        EXPECT_FLOAT_EQ(t->toFloat(), c.f);
        EXPECT_EQ(t->toBool(), c.b);
    }
}

TEST_F(TranslatorTest, BaseDefaultsAreNeutral)
{
    vyr::ref_ptr<Property> p = map->property("/Unset");
    vyr::ref_ptr<Translator> t(new Translator(p));
    EXPECT_FALSE(t->isMergeableMessage(makeInt(1, 1001), makeInt(1, 1001)));
    EXPECT_TRUE(t->string().isNull());
    // The base class understands no messages and returns the old state, so 4 stays 4 instead of
    // becoming 5.
    EXPECT_EQ(t->translateMessage(makeInt(4), makeInt(1, AddMessage)), makeInt(4));
    EXPECT_EQ(t->toInt(), 0);
}

TEST_F(TranslatorTest, WrongTypeIsLoggedAndGivesNeutralResult)
{
    vyr::ref_ptr<Property> p = intProperty("/P", 5);
    // Holding this reference keeps the integer translator alive after the property has moved on to
    // text.
    vyr::ref_ptr<IntTestTranslator> stale = p->translator<IntTestTranslator>();
    p->setValue(makeText("retyped"), true);
    LogCapture log;
    EXPECT_FALSE(Translator::checkState(p->state(), StateType::Integer));
    // The old translator now finds text where it expects an integer. It returns 0 instead of
    // reading the text's bytes as a number.
    EXPECT_EQ(stale->value(), 0);
    EXPECT_TRUE(logContains("Translator::checkState(): Wrong type"));
    EXPECT_TRUE(Translator::checkState(makeInt(1), StateType::Integer));
}

TEST_F(TranslatorTest, TranslatorWithoutPropertyLogsAndDoesNothing)
{
    vyr::ref_ptr<IntTestTranslator> orphan;
    {
        // The property reference lives only in this block. After the removal from the map nothing
        // here holds the property, and the translator is left without one.
        vyr::ref_ptr<Property> p = intProperty("/Gone", 5);
        orphan = p->translator<IntTestTranslator>();
        map->removeProperty("/Gone");
    }
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->property());
    LogCapture log;
    EXPECT_TRUE(orphan->propertyState().isUnset());
    EXPECT_TRUE(logContains("TRANSLATOR WITHOUT PROPERTY"));
    orphan->setState(makeInt(1));
    orphan->sendMessage(makeInt(1, AddMessage));
    orphan->onStateChanged();
    EXPECT_TRUE(orphan->toString().isEmpty());
    EXPECT_EQ(orphan->value(), 0);
    // None of the calls above may bring the removed path back into the map.
    EXPECT_FALSE(map->hasProperty("/Gone"));
}

TEST_F(TranslatorTest, DefaultConstructedTranslatorWarnsAndIsHarmless)
{
    LogCapture log;
    // Made without a property, which the constructor itself logs, so the capture has to exist
    // before this line. Later calls then do nothing and return empty text.
    vyr::ref_ptr<Translator> t(new Translator);
    EXPECT_TRUE(logContains("WARNING: A SURPRISINGLY FATAL ERROR OCCURRED"));
    t->setState(makeInt(1));
    EXPECT_TRUE(t->toString().isEmpty());
}
