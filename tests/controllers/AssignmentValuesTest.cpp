#include "AssignmentTestSupport.h"

#include "controllers/KeyInputAssignmentTranslator.h"
#include "controllers/MIDIInputAssignmentTranslator.h"
#include "controllers/MIDIOutputAssignmentTranslator.h"
#include "translators/AssignmentInfoTranslator.h"

#include <typeinfo>

using namespace assignmenttest;

namespace {

// Own blocks of fresh values, byte for byte; the common block behind them is
// 217 zero bytes (no conditions, no flags, the empty path's terminator).
const QByteArray MidiInputOwnBlock = QByteArray::fromHex(
    "00000000" "ffffffff" "24000000" "ffffffff"  // note, any channel, note 36, no fine half
    "00000000" "01000000" "00000000" "ffffffff"  // button, hold action, relative jog, no feedback
    "00000000" "0c000000" "0000803f" "0000803f"  // jog type A, 12 notes, sensitivity and acceleration 1
    "0000803f" "00000000" "cdcccc3d" "0ad7233c"  // values 1 and 0, steps 0.1 and 0.01
    "00000000" "0000803f"                        // range 0 to 1
    "00000001" "00000000");                      // flags: soft takeover only; reserved
const QByteArray MidiOutputOwnBlock = QByteArray::fromHex(
    "03000000" "00000000" "00000000" "00000000"  // control change, channel 1, index 0, show value
    "0c000000" "00000000" "0000803f" "cdcccc3d"  // 12 notes, 0 to 1, pulse 0.1 s
    "00010000");                                 // not inverted, flash in beat speed; reserved
const QByteArray KeyInputOwnBlock = QByteArray::fromHex(
    "00000000" "01000000" "00000000" "0000803f"  // no key, hold action, values 0 and 1
    "cdcccc3d" "0ad7233c" "00000000" "0000803f"  // steps 0.1 and 0.01, range 0 to 1
    "00000000" "00000000");                      // flags off; reserved

} // namespace

TEST(AssignmentValuesTest, FreshValuesMatchTheirGoldenBytes)
{
    struct Case
    {
        State value;
        int32_t type;
        QByteArray ownBlock;
    };
    const Case cases[] = {
        {makeMIDIInputAssignmentState(), StateType::MidiInputAssignment, MidiInputOwnBlock},
        {makeMIDIOutputAssignmentState(), StateType::MidiOutputAssignment, MidiOutputOwnBlock},
        {makeKeyInputAssignmentState(), StateType::KeyInputAssignment, KeyInputOwnBlock},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value._type, c.type);
        EXPECT_EQ(bytesOf(c.value).toHex(), (c.ownBlock + QByteArray(217, '\0')).toHex()) << c.type;
    }
    EXPECT_EQ(MidiInputOwnBlock.size(), MIDIInputLayout::Size);
    EXPECT_EQ(MidiOutputOwnBlock.size(), MIDIOutputLayout::Size);
    EXPECT_EQ(KeyInputOwnBlock.size(), KeyInputLayout::Size);
}

class FactoryTest : public AssignmentFixture
{
};

TEST_F(FactoryTest, AnswersTheAssignmentCodesAndDelegatesTheRest)
{
    struct Case
    {
        State value;
        const std::type_info& translator;
    };
    const Case cases[] = {
        {makeMIDIInputAssignmentState(), typeid(MIDIInputAssignmentTranslator)},
        {makeMIDIOutputAssignmentState(), typeid(MIDIOutputAssignmentTranslator)},
        {makeKeyInputAssignmentState(), typeid(KeyInputAssignmentTranslator)},
        {makeAssignmentState(0), typeid(AssignmentTranslator)},
        {makeAssignmentInfoState("x", 1, 1, 0, 0), typeid(AssignmentInfoTranslator)},
        {makeStringState("text"), typeid(StringTranslator)},
    };
    for (const Case& c : cases) {
        vyr::ref_ptr<Property> p = make(c.value);
        vyr::ref_ptr<Translator> t = p->translator();
        ASSERT_TRUE(t) << c.value._type;
        const Translator& made = *t;
        EXPECT_EQ(typeid(made), c.translator) << c.value._type;
    }
    EXPECT_FALSE(make(State::allocate(24, 4))->translator());

    // The base factory knows none of the three.
    vyr::ref_ptr<TranslatorFactory> base(new TranslatorFactory);
    vyr::ref_ptr<StateMap> baseMap(new ZorletStateMap(base, nullptr));
    vyr::ref_ptr<Property> p;
    baseMap->createProperty(p, "/Engine/Device1/Assignment1", makeMIDIInputAssignmentState(), true);
    EXPECT_FALSE(p->translator());
}

TEST_F(FactoryTest, AssignmentCodesHaveNoDefaultAndNoTransientFields)
{
    for (int32_t type : {StateType::MidiInputAssignment, StateType::MidiOutputAssignment,
                         StateType::KeyInputAssignment})
        EXPECT_TRUE(factory->createDefaultState(type).isUnset()) << type;
    EXPECT_FALSE(factory->createDefaultState(StateType::Integer).isUnset());

    State s = makeMIDIInputAssignmentState();
    const QByteArray before = bytesOf(s);
    factory->clearTransientFields(s);
    EXPECT_EQ(bytesOf(s), before);
}

TEST_F(FactoryTest, InterfacesAreReachedThroughQtCasts)
{
    vyr::ref_ptr<Translator> in = make(makeMIDIInputAssignmentState())->translator();
    vyr::ref_ptr<Translator> key = make(makeKeyInputAssignmentState())->translator();
    vyr::ref_ptr<Translator> out = make(makeMIDIOutputAssignmentState())->translator();
    EXPECT_TRUE(InputAssignmentTranslatorInterface::of(in.get()));
    EXPECT_TRUE(InputAssignmentTranslatorInterface::of(key.get()));
    EXPECT_FALSE(InputAssignmentTranslatorInterface::of(out.get()));
    EXPECT_TRUE(OutputAssignmentTranslatorInterface::of(out.get()));
    EXPECT_FALSE(OutputAssignmentTranslatorInterface::of(in.get()));
    EXPECT_TRUE(in->qt_metacast("InputAssignmentTranslatorInterface"));
    EXPECT_TRUE(out->qt_metacast("OutputAssignmentTranslatorInterface"));
    EXPECT_FALSE(ExternalControllerTranslator::of(in.get()));
}
