/*
 * Checks the byte layout of assignment states by sending messages to a property's translator and
 * comparing the raw state bytes before and after. The looping tests run over kinds(), where each
 * kind brings its range of field codes, its reset code and the size of its own block; the bytes
 * behind that block are the common part, with path and conditions. fieldOf turns a code into the
 * byte range that the expected state is built from, so the layout is checked without relying on
 * the translators' getters. The setter test then goes through the typed setters and getters.
 */
#include "AssignmentTestSupport.h"

#include <vector>

using namespace assignmenttest;

namespace {

// Where each field message lands in its own block and how wide it is.
struct Field
{
    // In bytes from the start of the state, where the own block lies.
    int32_t offset;
    // In bytes, 4 or 1; the tests size their payloads by it.
    int32_t width;
};
// The codes form three runs that each start again at offset 0, with the four-byte fields first and
// the one-byte fields packed right behind them. Pass only field codes: what no range matches falls
// through to the last return, so 1077 would give 32 - 23 = 9.
Field fieldOf(int32_t code)
{
    // Eighteen fields: 1070 gives 4 * 17 = 68, so the one-byte fields of this run begin at 72.
    if (code >= 1053 && code <= 1070)
        return {4 * (code - 1053), 4};
    if (code >= 1071 && code <= 1076)
        return {72 + (code - 1071), 1};
    // Eight fields: 1085 gives 4 * 7 = 28, so the one-byte fields begin at 32.
    if (code >= 1078 && code <= 1085)
        return {4 * (code - 1078), 4};
    if (code >= 1086 && code <= 1090)
        return {32 + (code - 1086), 1};
    if (code >= 1092 && code <= 1099)
        return {4 * (code - 1092), 4};
    return {32 + (code - 1100), 1};
}

class AssignmentMessagesTest : public AssignmentFixture
{
protected:
    // A value with a path and conditions set, so a message can be seen to keep them.
    vyr::ref_ptr<Property> prepared(const Kind& k)
    {
        vyr::ref_ptr<Property> p = make(k.build());
        vyr::ref_ptr<AssignmentTranslator> t = p->translator<AssignmentTranslator>();
        // The common part is filled before the caller takes its snapshot, so a message that spills
        // over the own block changes bytes that are compared.
        t->setPath("/Engine/Deck1/Mixer/Volume");
        t->setCondName(1, "Shift");
        t->setCondState(1, "On");
        t->setAutoDeckSwitch(2);
        return p;
    }
};

} // namespace

TEST_F(AssignmentMessagesTest, FieldMessagesReplaceExactlyTheirField)
{
    for (const Kind& k : kinds()) {
        for (int32_t code = k.firstField; code <= k.lastField; ++code) {
            // A new property for each code, so the expected state differs from the prepared one in
            // a single field.
            vyr::ref_ptr<Property> p = prepared(k);
            const Field f = fieldOf(code);
            // Adding the code gives each four-byte field a value of its own, 0x11223761 for 1053,
            // so a value that lands in a neighbouring field shows. The byte 7 is neither 0 nor 1
            // and must be stored as it is, even in a field used as a flag.
            const QByteArray payload = f.width == 4 ? le<int32_t>(0x11223344 + code) : QByteArray(1, '\x07');
            QByteArray expected = bytesOf(p->state());
            expected.replace(f.offset, f.width, payload);

            p->translator()->sendMessage(State::fromBytes(code, payload.constData(), payload.size()));
            // A field message may change bytes but not the type of the state.
            EXPECT_EQ(p->type(), k.build()._type) << k.name << " " << code;
            EXPECT_EQ(bytesOf(p->state()).toHex(), expected.toHex()) << k.name << " " << code;
        }
    }
}

TEST_F(AssignmentMessagesTest, CommonMessagesKeepTheOwnBlock)
{
    for (const Kind& k : kinds()) {
        vyr::ref_ptr<Property> p = make(k.build());
        vyr::ref_ptr<AssignmentTranslator> t = p->translator<AssignmentTranslator>();
        // Make every own byte distinct from the defaults first.
        for (int32_t code = k.firstField; code <= k.lastField; ++code) {
            const Field f = fieldOf(code);
            const QByteArray payload = f.width == 4 ? le<int32_t>(code) : QByteArray(1, '\1');
            t->sendMessage(State::fromBytes(code, payload.constData(), payload.size()));
        }
        // Taken after the field messages and before the common ones, so a later difference can
        // only come from the calls below.
        const QByteArray own = bytesOf(p->state()).left(k.ownSize);

        t->setPath("/Engine/Deck4/Deck/Play");
        t->setCondName(0, "Alt");
        t->setCondState(3, "B");
        t->setOrCondition(true);
        t->setAutoDeckSwitch(1);
        t->setExpressionFlag(true);
        // An integer message and a ResetFlags message without payload must pass the own block by
        // as well.
        t->sendIntMessage(1);
        t->sendMessage(State::allocate(AssignmentMessage::ResetFlags, 0));

        EXPECT_EQ(p->type(), k.build()._type) << k.name;
        EXPECT_EQ(bytesOf(p->state()).left(k.ownSize).toHex(), own.toHex()) << k.name;
        EXPECT_EQ(t->path(), "/Engine/Deck4/Deck/Play") << k.name;
        EXPECT_EQ(t->condName(0), "Alt") << k.name;
        EXPECT_EQ(t->condState(3), "B") << k.name;
        // The own block keeps its size while the part behind it takes up the new path.
        EXPECT_EQ(p->state()._size, k.ownSize + 216 + 24) << k.name;
    }
}

TEST_F(AssignmentMessagesTest, ResetRestoresTheOwnDefaultsAndKeepsTheRest)
{
    for (const Kind& k : kinds()) {
        vyr::ref_ptr<Property> p = prepared(k);
        const QByteArray common = bytesOf(p->state()).mid(k.ownSize);
        // The built state supplies the defaults, except that an output's reset puts PitchWheel
        // into the first four bytes, whatever the built state holds there.
        QByteArray expectedOwn = bytesOf(k.build()).left(k.ownSize);
        if (k.reset == MIDIOutputMessage::Reset)
            expectedOwn.replace(0, 4, le<int32_t>(MIDIOutputKind::PitchWheel));
        for (int32_t code = k.firstField; code <= k.lastField; ++code) {
            const Field f = fieldOf(code);
            // Small negative integers are NaN when their bits are read as a float, so the checks
            // below compare bytes and not values.
            const QByteArray payload = f.width == 4 ? le<int32_t>(-code) : QByteArray(1, '\1');
            p->translator()->sendMessage(State::fromBytes(code, payload.constData(), payload.size()));
        }
        p->translator()->sendMessage(State::allocate(k.reset, 0));
        EXPECT_EQ(p->type(), k.build()._type) << k.name;
        EXPECT_EQ(bytesOf(p->state()).left(k.ownSize).toHex(), expectedOwn.toHex()) << k.name;
        EXPECT_EQ(bytesOf(p->state()).mid(k.ownSize), common) << k.name;
    }
}

TEST_F(AssignmentMessagesTest, ShortPayloadsAndForeignCodesChangeNothing)
{
    for (const Kind& k : kinds()) {
        vyr::ref_ptr<Property> p = prepared(k);
        const QByteArray before = bytesOf(p->state());
        for (int32_t code = k.firstField; code <= k.lastField; ++code) {
            const int width = fieldOf(code).width;
            // One byte less than the field needs: three bytes for a four-byte field, none for a
            // one-byte field.
            p->translator()->sendMessage(State::fromBytes(code, "\1\1\1", width - 1));
        }
        // Another class's codes and the value codes of other translators.
        for (int32_t code : {1001, 1013, 1037, 1102, 1077, 1052, 1091})
            if (code != k.reset)
                p->translator()->sendMessage(State::fromBytes(code, "\1\1\1\1", 4));
        // One comparison after all messages is enough, since none of them may leave a trace.
        EXPECT_EQ(bytesOf(p->state()), before) << k.name;
    }
}

TEST_F(AssignmentMessagesTest, SettersSendTheirMessages)
{
    vyr::ref_ptr<Property> in = make(makeMIDIInputAssignmentState());
    auto mi = in->translator<MIDIInputAssignmentTranslator>();
    // Each value is read back only after all setters have run, so a setter that overwrites
    // another's field fails here.
    mi->setMsgType(2);
    mi->setMsgChannel(15);
    mi->setMsgIndex(7);
    mi->setMsgIndexFine(39);
    mi->setButtonInteractionType(6);
    mi->setJogInteractionType(1);
    mi->setDirectFeedbackIndex(12);
    mi->setJogType(3);
    mi->setNoteRange(24);
    mi->setJogSensivity(2.5f);
    mi->setJogAcceleration(3.5f);
    mi->setButtonValue1(0.25f);
    mi->setButtonValue2(0.75f);
    mi->setResolution(0.2f);
    mi->setFineResolution(0.02f);
    mi->setRangeMin(0.1f);
    mi->setRangeMax(0.9f);
    mi->setInvert(true);
    mi->setResetJogAfterUse(true);
    mi->setAutoRepeat(true);
    mi->setSoftTakeOver(false);
    mi->setResetOnDeckSwitch(true);
    EXPECT_EQ(mi->msgType(), 2);
    EXPECT_EQ(mi->msgChannel(), 15);
    EXPECT_EQ(mi->msgIndex(), 7);
    EXPECT_EQ(mi->msgIndexFine(), 39);
    EXPECT_EQ(mi->buttonInteractionType(), 6);
    EXPECT_EQ(mi->jogInteractionType(), 1);
    EXPECT_EQ(mi->directFeedbackIndex(), 12);
    EXPECT_EQ(mi->jogType(), 3);
    EXPECT_EQ(mi->noteRange(), 24);
    EXPECT_FLOAT_EQ(mi->jogSensivity(), 2.5f);
    EXPECT_FLOAT_EQ(mi->jogAcceleration(), 3.5f);
    EXPECT_FLOAT_EQ(mi->buttonValue1(), 0.25f);
    EXPECT_FLOAT_EQ(mi->buttonValue2(), 0.75f);
    EXPECT_FLOAT_EQ(mi->resolution(), 0.2f);
    EXPECT_FLOAT_EQ(mi->fineResolution(), 0.02f);
    EXPECT_FLOAT_EQ(mi->rangeMin(), 0.1f);
    EXPECT_FLOAT_EQ(mi->rangeMax(), 0.9f);
    EXPECT_TRUE(mi->invert());
    EXPECT_TRUE(mi->resetJogAfterUse());
    EXPECT_TRUE(mi->autoRepeat());
    EXPECT_FALSE(mi->softTakeOver());
    EXPECT_TRUE(mi->resetOnDeckSwitch());
    mi->resetMIDIBlock();
    // The fields end at 72 + 6 = 78; comparing 80 bytes takes in the two behind them too.
    EXPECT_EQ(bytesOf(in->state()).left(80), bytesOf(makeMIDIInputAssignmentState()).left(80));

    vyr::ref_ptr<Property> key = make(makeKeyInputAssignmentState());
    auto ki = key->translator<KeyInputAssignmentTranslator>();
    ki->setKey(65);
    ki->setKeyInteractionType(3);
    ki->setKeyValue1(0.3f);
    ki->setKeyValue2(0.6f);
    ki->setResolution(0.05f);
    ki->setFineResolution(0.005f);
    ki->setRangeMin(0.2f);
    ki->setRangeMax(0.8f);
    ki->setAutoRepeat(true);
    ki->setUseScanCode(true);
    ki->setResetOnDeckSwitch(true);
    EXPECT_EQ(ki->key(), 65);
    EXPECT_EQ(ki->keyInteractionType(), 3);
    EXPECT_FLOAT_EQ(ki->keyValue1(), 0.3f);
    EXPECT_FLOAT_EQ(ki->keyValue2(), 0.6f);
    EXPECT_FLOAT_EQ(ki->resolution(), 0.05f);
    EXPECT_FLOAT_EQ(ki->fineResolution(), 0.005f);
    EXPECT_FLOAT_EQ(ki->rangeMin(), 0.2f);
    EXPECT_FLOAT_EQ(ki->rangeMax(), 0.8f);
    EXPECT_TRUE(ki->autoRepeat());
    EXPECT_TRUE(ki->useScanCode());
    EXPECT_TRUE(ki->resetOnDeckSwitch());
    ki->resetKeyBlock();
    // Here the fields end at 32 + 5 = 37, and 40 bytes are compared.
    EXPECT_EQ(bytesOf(key->state()).left(40), bytesOf(makeKeyInputAssignmentState()).left(40));

    vyr::ref_ptr<Property> out = make(makeMIDIOutputAssignmentState());
    auto mo = out->translator<MIDIOutputAssignmentTranslator>();
    mo->setMsgType(1);
    mo->setMsgChannel(9);
    mo->setMsgIndex(100);
    mo->setMode(2);
    mo->setNoteRange(16);
    mo->setMinValue(0.25f);
    mo->setMaxValue(0.5f);
    mo->setPulseLength(0.3f);
    mo->setInvert(true);
    mo->setFlashInBeatSpeed(false);
    EXPECT_EQ(mo->msgType(), 1);
    EXPECT_EQ(mo->msgChannel(), 9);
    EXPECT_EQ(mo->msgIndex(), 100);
    EXPECT_EQ(mo->mode(), 2);
    EXPECT_EQ(mo->noteRange(), 16);
    EXPECT_FLOAT_EQ(mo->minValue(), 0.25f);
    EXPECT_FLOAT_EQ(mo->maxValue(), 0.5f);
    EXPECT_FLOAT_EQ(mo->pulseLength(), 0.3f);
    EXPECT_TRUE(mo->invert());
    EXPECT_FALSE(mo->flashInBeatSpeed());
    mo->setAutoDeckSwitch(2);
    // The deck switch is set on the concrete translator and read through the output interface, so
    // both must reach the same value.
    EXPECT_EQ(OutputAssignmentTranslatorInterface::of(mo.get())->autoDeckSwitch(), 2);
    mo->reset();
    // The reset type is PitchWheel by rule and need not match a newly built state, so the fields
    // are checked one by one.
    EXPECT_EQ(mo->msgType(), MIDIOutputKind::PitchWheel);
    EXPECT_EQ(mo->msgChannel(), 0);
    EXPECT_TRUE(mo->flashInBeatSpeed());
}
