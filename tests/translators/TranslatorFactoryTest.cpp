/*
 * Tests how the factory pairs type codes with translators, builds default states and clears the
 * short-lived fields at the start of controller values. The pairing is tested through a map that
 * uses the factory, by setting values and looking at the translator the property then has. The
 * clearing is tested on raw bytes, comparing each value with an untouched copy to show which bytes
 * may change.
 */
#include "TranslatorTestSupport.h"

#include "state/ZorletStateMap.h"

#include <gtest/gtest.h>

using namespace translatortest;

namespace {

// Fills the value with bytes from 0x40 to 0x5f, none of them zero, so a byte cleared by mistake
// shows up. The header fields then get values that differ from their cleared ones. The size must
// be at least 12, because the last write goes to offset 11.
State controllable(int32_t type, int32_t size)
{
    State s = State::allocate(type, size);
    for (int32_t i = 0; i < size; ++i)
        s.mutableData()[i] = char(0x40 + (i % 32));
    vyr::writeLE<int32_t>(s, 0, 2);  // last change kind
    vyr::writeLE<int32_t>(s, 4, 7);  // last change source
    vyr::writeLE<uint8_t>(s, 10, 0); // caught
    vyr::writeLE<uint8_t>(s, 11, 1); // show soft
    return s;
}

// Adds no behaviour. It only gives the test a type of its own to ask the property for.
class MidiInputTestTranslator : public Translator
{
public:
    using Translator::Translator;
};

} // namespace

TEST(TranslatorFactoryTest, RetypedPropertyGetsTranslatorOfNewCode)
{
    vyr::ref_ptr<TranslatorFactory> factory = makeTestFactory();
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeText("seven"), true);
    EXPECT_TRUE(p->translator<TextTestTranslator>());
    p->setValue(makeInt(9), true);
    // The translator follows the type of the value, so the change from text to integer replaces
    // it.
    EXPECT_TRUE(p->translator<IntTestTranslator>());
    EXPECT_EQ(p->translator()->property().get(), p.get());
}

TEST(TranslatorFactoryTest, ApplicationCodesNeedTheirOwnRegistration)
{
    vyr::ref_ptr<TranslatorFactory> base = makeTestFactory();
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(base, nullptr));
    vyr::ref_ptr<Property> p = map->property("/Assign");
    p->setValue(State::allocate(StateType::MidiInputAssignment, 8), true);
    // A code that nobody registered gives a property without a translator, and this is no error.
    EXPECT_FALSE(p->translatorInterface());

    // Registration belongs to one factory. It is done here before the map sets a value of that
    // code.
    vyr::ref_ptr<TranslatorFactory> app = makeTestFactory();
    EXPECT_TRUE(app->registerTranslator(StateType::MidiInputAssignment,
                                        [](Property* q) -> Translator* { return new MidiInputTestTranslator(q); }));
    vyr::ref_ptr<StateMap> appMap(new ZorletStateMap(app, nullptr));
    vyr::ref_ptr<Property> q = appMap->property("/Assign");
    q->setValue(State::allocate(StateType::MidiInputAssignment, 8), true);
    EXPECT_TRUE(q->translator<MidiInputTestTranslator>());
}

TEST(TranslatorFactoryTest, CodesOutsideTheTableHaveNoTranslatorAndNoDefault)
{
    vyr::ref_ptr<TranslatorFactory> factory = makeTestFactory();
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    // Each code must be refused in the same way throughout: no registration, no default state, and
    // no translator once a property holds a value of that type.
    for (int32_t code : {int32_t(-1), int32_t(24), int32_t(1012), int32_t(StateMessage::FilterCount)}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(factory->registerTranslator(code, [](Property* q) -> Translator* { return new Translator(q); }));
        EXPECT_FALSE(factory->hasTranslatorFor(code));
        EXPECT_TRUE(factory->createDefaultState(code).isUnset());
        vyr::ref_ptr<Property> p = map->property("/X");
        p->setValue(State::allocate(code, 4), true);
        EXPECT_FALSE(p->translatorInterface());
    }
}

TEST(TranslatorFactoryTest, DefaultStatesOfTypesWithoutBuilderAreUnset)
{
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    for (int32_t code : {0, 5, 15, 23})
        EXPECT_TRUE(factory->createDefaultState(code).isUnset()) << code;
    // With the test translators registered, the integer code does have a default, the value zero.
    vyr::ref_ptr<TranslatorFactory> registered = makeTestFactory();
    EXPECT_EQ(registered->createDefaultState(StateType::Integer), makeInt(0));
}

TEST(TranslatorFactoryTest, ClearTransientFieldsResetsControllerHeaderOnly)
{
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    for (int32_t code : {0, 1, 2, 3, 6, 10}) {
        SCOPED_TRACE(code);
        const State before = controllable(code, 144);
        // Clearing works on a deep copy, so the original bytes stay available for the comparisons
        // below.
        State value = before.deepCopy();
        factory->clearTransientFields(value);
        // The starting values differ from the cleared ones, so a read that fails cannot pass for a
        // reset field.
        int32_t kind = -1, source = -1;
        uint8_t caught = 0, showSoft = 9;
        vyr::readLE(value, 0, kind);
        vyr::readLE(value, 4, source);
        vyr::readLE(value, 10, caught);
        vyr::readLE(value, 11, showSoft);
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(source, 0);
        // The cleared state of this field is 1, not 0, unlike the other three.
        EXPECT_EQ(caught, 1);
        EXPECT_EQ(showSoft, 0);
        // Offsets 8 and 9 lie between the cleared fields and must keep their bytes. From offset 12
        // on, the remaining 132 of the 144 bytes are checked in one piece.
        EXPECT_EQ(value.data()[8], before.data()[8]);
        EXPECT_EQ(value.data()[9], before.data()[9]);
        EXPECT_EQ(QByteArray(value.data() + 12, 132), QByteArray(before.data() + 12, 132));
    }

    const State list = controllable(StateType::StringList, 40);
    State cleared = list.deepCopy();
    factory->clearTransientFields(cleared);
    int32_t kind = -1, source = -1;
    vyr::readLE(cleared, 0, kind);
    vyr::readLE(cleared, 4, source);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(source, 0);
    // A string list loses only its first two integers. Offsets 10 and 11, which are reset in the
    // codes above, are ordinary content here and must stay.
    EXPECT_EQ(QByteArray(cleared.data() + 8, 32), QByteArray(list.data() + 8, 32));

    // These codes have no such header, so their values must come back unchanged in every byte.
    for (int32_t code : {7, 9, 14, 15}) {
        State other = controllable(code, 16);
        const State copy = other.deepCopy();
        factory->clearTransientFields(other);
        EXPECT_EQ(other, copy) << code;
    }
}

TEST(TranslatorFactoryTest, ClearTransientFieldsRefusesShortValues)
{
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    struct Case { int32_t code; int32_t size; };
    // Eleven bytes are one short of reaching offset 11, and seven are one short of holding two
    // integers. The empty value has nothing to read at all.
    for (const Case c : {Case{1, 11}, Case{0, 0}, Case{4, 7}, Case{10, 4}}) {
        SCOPED_TRACE(c.code);
        // A new capture for each case keeps a message from an earlier round from satisfying the
        // check.
        LogCapture log;
        State value = State::allocate(c.code, c.size);
        for (int32_t i = 0; i < c.size; ++i)
            value.mutableData()[i] = char(0x55);
        const State copy = value.deepCopy();
        factory->clearTransientFields(value);
        EXPECT_EQ(value, copy);
        EXPECT_TRUE(logContains("too short")) << logLines().join('|').toStdString();
    }
}
