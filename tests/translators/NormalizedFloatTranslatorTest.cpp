/*
 * Drives NormalizedFloatTranslator through a property holding a packed value and checks what ends
 * up in that value. A test calls build() to create the property and fetch its translator, then
 * acts through setters, raw messages or Qt properties, and reads the result back through the
 * translator or by decoding the stored bytes with fields(). Positions run from 0 to 1, and the
 * curve, range, step and format stored beside them decide unit values and text. Much of the file
 * concerns soft takeover, where a controller's position waits until it meets the stored value, so
 * the order of the sends matters there.
 */
#include "ControllableTestSupport.h"

#include "translators/NormalizedFloatTranslator.h"

#include <cmath>
#include <cstring>

using namespace controllabletest;

namespace {

class NormalizedFloatTest : public ValueFixture
{
protected:
    // build() replaces both the property and its translator, so a raw pointer taken from t belongs
    // to the value of the latest build() before it.
    vyr::ref_ptr<Property> p;
    vyr::ref_ptr<NormalizedFloatTranslator> t;

    // The defaults give a linear 0 to 1 range with no step, so a test names just the settings it
    // is about. The default value comes last here but second in the state builder.
    void build(float value, float minimum = 0.0f, float maximum = 1.0f, float step = 0.0f,
               const char* format = "%.2f", int curve = 0, float defaultValue = 0.0f)
    {
        p = make(makeNormalizedFloatState(value, defaultValue, minimum, maximum, step, format, curve, 0));
        t = translatorOf<NormalizedFloatTranslator>(p);
    }
    // Decodes a copy of the stored bytes, including fields such as caught and lastSource that
    // decide how the next message is treated. The copy does not follow later changes, so tests
    // call this again after each send.
    NormalizedFloatFields fields() const
    {
        NormalizedFloatFields f;
        EXPECT_TRUE(f.read(p->state()));
        return f;
    }
    // Builds the 12-byte SetValue payload by hand: kind at byte 0, source at 4, position at 8, all
    // little-endian. Going through sendMessage() exercises the same decoding and takeover rules a
    // controller's message meets.
    void send(int32_t kind, int32_t source, float position)
    {
        // The size must cover the float at offset 8, which ends at byte 12; a shorter SetValue is
        // refused, as the malformed-message test shows.
        State m = State::allocate(NormalizedFloatMessage::SetValue, 12);
        vyr::writeLE(m, 0, kind);
        vyr::writeLE(m, 4, source);
        vyr::writeLE(m, 8, position);
        t->sendMessage(m);
    }
};

// One row of the display table: the settings that go into the value, the position to show and the
// exact text expected for it.
struct DisplayCase
{
    int curve;
    float minimum, maximum;
    const char* format;
    float position;
    const char* text;
};

} // namespace

TEST_F(NormalizedFloatTest, DisplayTextFollowsTheCurve)
{
    // Expected texts follow from the curve. Linear: -1 + 0.25 * 2 = -0.50. Decibels: 20 *
    // log10(0.5) = -6.02. Geometric: 20 * sqrt(20000 / 20) = 632. On the time curve, 0.75 lies
    // halfway up the upper half yet gives 500 of 2000, a quarter, so that half is not linear. The
    // gain curve ends at 12.05 dB although its stored maximum is 12.
    const DisplayCase cases[] = {
        // linear, with and without a range below zero
        {0, 0.f, 100.f, "%.1f %%", 0.5f, "50.0 %"},
        {0, -1.f, 1.f, "%.2f", 0.25f, "-0.50"},
        {0, -1.f, 1.f, "%.2f", 0.4999f, "0.00"},      // zero snap keeps the minus sign off
        {0, 0.f, 1.f, "%.4f", 0.0002f, "0.0002"},     // no snap without a negative bound
        {0, 20.f, 200.f, "%.1f Hz", 1.0f, "200.0 Hz"},
        // two segments meeting at zero
        {1, -8.f, 8.f, "%.1f", 0.25f, "-4.0"},
        {1, -8.f, 8.f, "%.1f", 0.5f, "0.0"},
        {1, -8.f, 8.f, "%.1f", 0.75f, "4.0"},
        // decibels of a linear gain, stored bounds 0 and 1
        {2, 0.f, 1.f, "%.2f dB", 1.0f, "0.00 dB"},
        {2, 0.f, 1.f, "%.2f dB", 0.5f, "-6.02 dB"},
        {2, 0.f, 1.f, "%.2f dB", 0.9995f, "0.00 dB"},
        // ratio
        {3, 0.f, 1.f, "", 0.0f, "50:100"},
        {3, 0.f, 1.f, "", 0.25f, "75:100"},
        {3, 0.f, 1.f, "", 0.5f, "100:100"},
        {3, 0.f, 1.f, "", 0.75f, "100:75"},
        {3, 0.f, 1.f, "", 1.0f, "100:50"},
        // time
        {4, 0.f, 2000.f, "", 0.75f, "500 ms"},
        {4, 0.f, 2000.f, "", 0.5f, "0 ms"},
        {4, 0.f, 2000.f, "", 1.0f, "2.00 s"},
        {4, 0.f, 999.5f, "", 1.0f, "1.00 s"},        // 999.5 already shows as seconds
        // geometric
        {5, 20.f, 20000.f, "%.0f Hz", 0.0f, "20 Hz"},
        {5, 20.f, 20000.f, "%.0f Hz", 0.5f, "632 Hz"},
        {5, 20.f, 20000.f, "%.0f Hz", 1.0f, "20000 Hz"},
        // gain with unity at 70 %
        {6, -60.f, 12.f, "%.2f dB", 0.7f, "0.00 dB"},
        {6, -60.f, 12.f, "%.2f dB", 0.6998f, "0.00 dB"},
        {6, -60.f, 12.f, "%.2f dB", 0.0f, "-60.00 dB"},
        {6, -60.f, 12.f, "%.2f dB", 1.0f, "12.05 dB"},
        // unknown curves behave as linear
        {17, 0.f, 10.f, "%.1f", 0.5f, "5.0"},
        // a format without conversion gives its text, an empty one nothing
        {0, 0.f, 1.f, "Off", 0.3f, "Off"},
        {0, 0.f, 1.f, "100%%", 0.3f, "100%"},
        {0, 0.f, 1.f, "", 0.3f, ""},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve << " format '" << c.format << "' at " << c.position);
        // A fresh value for each row keeps the curve, range and format of one case from reaching
        // the next.
        build(c.position, c.minimum, c.maximum, 0.0f, c.format, c.curve);
        EXPECT_EQ(t->string().toStdString(), c.text);
        // text() and string() must agree whatever the curve or format.
        EXPECT_EQ(t->text(), t->string());
    }
}

TEST_F(NormalizedFloatTest, HostileFormatFieldShowsPlainNumber)
{
    // Length modifiers, star widths, positional arguments, second conversions, three-digit widths
    // or precisions and a dangling percent sign all disqualify the field as a format. The number
    // is then shown by itself: 0.5 of 0 to 100 gives 50.
    const char* hostile[] = {
        "%s", "%n", "%d", "%x", "%p", "%c", "%f %f", "%.2f%s", "%*f", "%.*f", "%100f",
        "%.100f", "%Lf", "%lf", "%", "value %", "%5.2q", "%1$f", "%%%s",
    };
    for (const char* format : hostile) {
        SCOPED_TRACE(format);
        build(0.5f, 0.0f, 100.0f, 0.0f, "%.2f", 0);
        // The format is patched into a deep copy at byte 44, so the property's own bytes stay
        // untouched until setValue() installs the new state, and the text goes in exactly as
        // written here.
        State crafted = p->state().deepCopy();
        // Clearing all 32 bytes first removes the old "%.2f" and leaves a terminator behind each
        // of these short strings.
        std::memset(crafted.mutableData() + 44, 0, 32);
        std::memcpy(crafted.mutableData() + 44, format, std::strlen(format));
        p->setValue(crafted, true);
        EXPECT_EQ(t->string(), QString("50"));
    }

    // A field with no terminator inside its 32 bytes.
    build(0.25f, 0.0f, 100.0f, 0.0f, "%.2f", 0);
    State unterminated = p->state().deepCopy();
    std::memset(unterminated.mutableData() + 44, 'A', 32);
    p->setValue(unterminated, true);
    EXPECT_EQ(t->string(), QString("25"));

    // What a skin may legitimately ask for still formats.
    build(0.5f, 0.0f, 100.0f, 0.0f, "%+08.3f%%", 0);
    EXPECT_EQ(t->string(), QString("+050.000%"));
}

TEST_F(NormalizedFloatTest, TooLongFormatIsDroppedWithWarning)
{
    // The capture must exist before build(), because the warning is logged while the value is
    // being made and shown.
    LogCapture log;
    // This format has 36 characters and cannot fit the 32-byte field. It is dropped as a whole
    // rather than cut, so the text is empty.
    build(0.5f, 0.0f, 10.0f, 0.0f, "%.2f and a much longer trailing text", 0);
    EXPECT_EQ(t->string(), QString());
    // ASSERT rather than EXPECT, because front() on the next line needs a non-empty list.
    ASSERT_EQ(log.of(QtWarningMsg).size(), 1);
    EXPECT_TRUE(log.of(QtWarningMsg).front().startsWith("Error: Format string to long ( %.2f and"));
}

TEST_F(NormalizedFloatTest, ControllerFarAwayWaitsThenCatchesWhenCrossing)
{
    build(0.5f);
    // At a distance of 0.3 the controller is not caught. Its position goes to softValue, value
    // stays at 0.5, and showSoft is raised so the waiting position can be displayed.
    send(ChangeKind::Plain, 7, 0.2f);
    NormalizedFloatFields f = fields();
    EXPECT_FLOAT_EQ(f.value, 0.5f);
    EXPECT_FLOAT_EQ(f.softValue, 0.2f);
    EXPECT_EQ(f.caught, 0);
    EXPECT_EQ(f.showSoft, 1);
    EXPECT_EQ(f.lastSource, 7);

    send(ChangeKind::Plain, 7, 0.4f); // still below: waits
    EXPECT_FLOAT_EQ(fields().value, 0.5f);
    EXPECT_FLOAT_EQ(fields().softValue, 0.4f);

    // Crossing is judged between the previous softValue and the new position, so the earlier send
    // of 0.4 is needed for this one to catch. The value then takes the new position, 0.6, not the
    // crossing point.
    send(ChangeKind::Plain, 7, 0.6f); // 0.4 and 0.6 enclose 0.5
    f = fields();
    EXPECT_FLOAT_EQ(f.value, 0.6f);
    EXPECT_EQ(f.caught, 1);

    send(ChangeKind::Plain, 7, 0.3f); // caught: applies at once
    EXPECT_FLOAT_EQ(fields().value, 0.3f);
    EXPECT_FLOAT_EQ(fields().softValue, 0.3f);
}

TEST_F(NormalizedFloatTest, ControllerCatchesFromAboveToo)
{
    build(0.5f);
    send(ChangeKind::Plain, 9, 0.9f);
    EXPECT_FLOAT_EQ(fields().value, 0.5f);
    // Landing exactly on the value counts as reaching it; the next move to 0.45 then applies
    // directly.
    send(ChangeKind::Plain, 9, 0.5f); // reaches the value exactly
    EXPECT_FLOAT_EQ(fields().value, 0.5f);
    EXPECT_EQ(fields().caught, 1);
    send(ChangeKind::Plain, 9, 0.45f);
    EXPECT_FLOAT_EQ(fields().value, 0.45f);
}

TEST_F(NormalizedFloatTest, FirstContactCloseToTheValueIsCaught)
{
    build(0.5f);
    // A first position only 0.03 away is taken over at once, without a crossing and without
    // raising showSoft.
    send(ChangeKind::Plain, 5, 0.53f);
    const NormalizedFloatFields f = fields();
    EXPECT_FLOAT_EQ(f.value, 0.53f);
    EXPECT_EQ(f.caught, 1);
    EXPECT_EQ(f.showSoft, 0);
}

TEST_F(NormalizedFloatTest, InternalChangeMakesTheControllerCatchAgain)
{
    build(0.5f);
    send(ChangeKind::Plain, 5, 0.52f);
    EXPECT_EQ(fields().caught, 1);
    // An internal change clears caught, since the controller's physical position no longer matches
    // the value.
    t->setValue(0.9f, ChangeSource::Internal, ChangeKind::Plain);
    EXPECT_EQ(fields().caught, 0);
    EXPECT_FLOAT_EQ(fields().value, 0.9f);
    // 0.55 is close to the old value 0.52 but 0.35 away from the present 0.9, so the same source
    // has to wait again.
    send(ChangeKind::Plain, 5, 0.55f); // judged afresh: far away, waits
    EXPECT_FLOAT_EQ(fields().value, 0.9f);
    EXPECT_EQ(fields().showSoft, 1);
}

TEST_F(NormalizedFloatTest, TakeOverBitAndDirectSourceApplyAtOnce)
{
    build(0.5f);
    // The take-over bit is or-ed into the source number. It makes a jump from 0.5 to 0.05 apply
    // without waiting.
    send(ChangeKind::Plain, 7 | ChangeSource::TakeOverBit, 0.05f);
    NormalizedFloatFields f = fields();
    EXPECT_FLOAT_EQ(f.value, 0.05f);
    EXPECT_EQ(f.caught, 1);
    EXPECT_EQ(f.lastSource, 7); // stored without the take-over bit

    send(ChangeKind::Plain, ChangeSource::Direct, 0.95f);
    f = fields();
    EXPECT_FLOAT_EQ(f.value, 0.95f);
    EXPECT_EQ(f.caught, 1);
    EXPECT_EQ(f.showSoft, 1);

    // Catching by hand lowers showSoft and records its own change kind, while the controller
    // remains caught.
    t->catchValue();
    f = fields();
    EXPECT_EQ(f.caught, 1);
    EXPECT_EQ(f.showSoft, 0);
    EXPECT_EQ(f.lastChangeKind, ChangeKind::SoftTakeoverChanged);
}

TEST_F(NormalizedFloatTest, UnnamedKindKeepsThePreviousKind)
{
    build(0.5f);
    t->setValue(0.6f, 0, ChangeKind::SnapshotRecall);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::SnapshotRecall);
    // Unnamed leaves the recorded kind as it was while the value itself still changes to 0.7.
    t->setValue(0.7f, 0, ChangeKind::Unnamed);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::SnapshotRecall);
    EXPECT_FLOAT_EQ(t->value(), 0.7f);
}

TEST_F(NormalizedFloatTest, StepRounding)
{
    // The range is 0 to 10 with step 1, so position 0.34 is unit 3.4, rounds to 3 and is stored as
    // 0.3. Unit input has a special case at the bottom: 0.7 goes to 0, not to the nearest step 1.
    struct Case
    {
        const char* what;
        float input;
        bool unitInput;
        float stored;
    } cases[] = {
        {"position 0.34 snaps to unit 3", 0.34f, false, 0.3f},
        {"position 0.36 snaps to unit 4", 0.36f, false, 0.4f},
        {"unit 0.7 is below one step", 0.7f, true, 0.0f},
        {"unit 3.6 rounds to 4", 3.6f, true, 0.4f},
        {"unit 12 lands on the top", 12.0f, true, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(0.5f, 0.0f, 10.0f, 1.0f);
        if (c.unitInput)
            t->setUnnormalized(c.input);
        else
            t->setValue(c.input, 0, 0);
        EXPECT_NEAR(t->value(), c.stored, 1e-6);
    }
    // -2.6 / 0.5 is -5.2, which rounds to -5 steps and gives -2.5. The step count is held to the
    // 32-bit integer range, and a step of 0 returns the input unchanged instead of dividing by it.
    EXPECT_FLOAT_EQ(NormalizedFloatTranslator::roundToStep(-2.6f, 0.5f), -2.5f);
    EXPECT_FLOAT_EQ(NormalizedFloatTranslator::roundToStep(1e30f, 1.0f), 2147483647.0f); // saturates
    EXPECT_FLOAT_EQ(NormalizedFloatTranslator::roundToStep(0.3f, 0.0f), 0.3f);
}

TEST_F(NormalizedFloatTest, IncrementAndDecrementKinds)
{
    struct Case
    {
        const char* what;
        int curve;
        float start;
        bool useSlot; // inc/dec (positions) against incValue/decValue (units)
        bool up;
        // On the linear curve diff is in units while limit is a position. With a range of 10,
        // incValue(4) from 0.5 would reach 0.9 and stops at limit 0.8. On the decibel curve diff
        // is a position too, so 0.1 moves 0.5 to 0.6 despite the same stored range.
        float diff, limit;
        float expected;
        int kind;
    } cases[] = {
        {"inc past the top", 0, 0.9f, true, true, 0.3f, 0.f, 1.0f, ChangeKind::Increment},
        {"dec by zero is a decrement", 0, 0.5f, true, false, 0.0f, 0.f, 0.5f, ChangeKind::Decrement},
        {"dec below the bottom", 0, 0.1f, true, false, 0.3f, 0.f, 0.0f, ChangeKind::Decrement},
        {"incValue counts in the unit", 0, 0.5f, false, true, 1.0f, 1.0f, 0.6f, ChangeKind::Increment},
        {"incValue stops at its limit", 0, 0.5f, false, true, 4.0f, 0.8f, 0.8f, ChangeKind::Increment},
        {"decValue stops at its limit", 0, 0.5f, false, false, 4.0f, 0.2f, 0.2f, ChangeKind::Decrement},
        {"decibel curve counts in positions", 2, 0.5f, false, true, 0.1f, 1.0f, 0.6f, ChangeKind::Increment},
        {"decibel curve floors at its limit", 2, 0.5f, false, false, 0.4f, 0.3f, 0.3f, ChangeKind::Decrement},
    };
    // The recorded kind follows the operation and not the resulting movement: a decrement by zero
    // leaves 0.5 in place and is still recorded as Decrement.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.start, 0.0f, 10.0f, 0.0f, "%.2f", c.curve);
        if (c.useSlot)
            c.up ? t->inc(c.diff) : t->dec(c.diff);
        else if (c.up)
            t->incValue(c.diff, c.limit, 0.0f, true);
        else
            t->decValue(c.diff, c.limit, 1.0f, true);
        EXPECT_NEAR(t->value(), c.expected, 1e-5);
        EXPECT_EQ(t->lastChangeKind(), c.kind);
    }
}

TEST_F(NormalizedFloatTest, PositionsOutsideTheRangeAreClamped)
{
    build(0.5f);
    t->setValue(1.7f, 0, 0);
    EXPECT_FLOAT_EQ(t->value(), 1.0f);
    t->setValue(-3.0f, 0, 0);
    EXPECT_FLOAT_EQ(t->value(), 0.0f);

    send(0, 0, 5.0f); // a crafted message is clamped too
    EXPECT_FLOAT_EQ(t->value(), 1.0f);
    // These four bytes are infinity as a little-endian float. The length is passed explicitly
    // because the data begins with zero bytes. Infinity is clamped to the top, whereas NaN is
    // refused in the malformed-message test.
    t->sendMessage(State::fromBytes(NormalizedFloatMessage::SetDefault, "\0\0\x80\x7f", 4)); // +inf
    EXPECT_FLOAT_EQ(t->defaultValue(), 1.0f);

    // The gain curve's unit values above its top land on position 1.
    build(0.7f, -60.0f, 12.0f, 0.0f, "%.2f dB", 6);
    t->setUnnormalized(100.0f);
    EXPECT_FLOAT_EQ(t->value(), 1.0f);
    // Text on the gain curve is read as a linear gain, not as decibels. A gain of -5 lies below
    // the bottom and gives position 0; -5 dB would have fallen between 0 and 0.7.
    t->setString("-5");
    EXPECT_FLOAT_EQ(t->value(), 0.0f);
    t->setString("1000");
    EXPECT_FLOAT_EQ(t->value(), 1.0f);
}

TEST_F(NormalizedFloatTest, MalformedMessagesAndValuesChangeNothing)
{
    // Captured before build(), so the count of 4 below also shows that building the value logs
    // nothing.
    LogCapture log;
    build(0.5f);
    const State before = p->state();
    // The size is right here, so the refusal must come from the NaN position itself.
    State nan = State::allocate(NormalizedFloatMessage::SetValue, 12);
    vyr::writeLE(nan, 8, std::nanf(""));
    t->sendMessage(nan);
    t->sendMessage(State::allocate(NormalizedFloatMessage::SetValue, 7)); // short payload
    // Four bytes hold one float, but a range needs two.
    t->sendMessage(State::allocate(NormalizedFloatMessage::SetRange, 4));
    t->sendMessage(State::allocate(NormalizedFloatMessage::SetFlashing, 0));
    EXPECT_EQ(p->state(), before);
    // Each of the four refused messages logs exactly one warning.
    EXPECT_EQ(log.of(QtWarningMsg).size(), 4);

    // A value too short for the layout reads as neutral and takes no message.
    p->setValue(State::allocate(StateType::NormalizedFloat, 20), true);
    vyr::ref_ptr<NormalizedFloatTranslator> shortOne = translatorOf<NormalizedFloatTranslator>(p);
    EXPECT_EQ(shortOne->string(), QString());
    EXPECT_FLOAT_EQ(shortOne->value(), 0.0f);
    shortOne->setValue(0.5f, 0, 0);
    shortOne->inc(0.1f);
    EXPECT_EQ(p->state()._size, 20);
}

TEST_F(NormalizedFloatTest, StoreRecallDefaultAndFlags)
{
    build(0.25f, 0.0f, 1.0f, 0.0f, "%.2f", 0, 0.75f);
    // Keeps 0.25 as the stored value; the later change to 0.9 does not touch it, so the recall
    // brings 0.25 back with kind Plain.
    t->storeValue();
    t->setValue(0.9f, 0, 0);
    t->recallStoredValue();
    EXPECT_FLOAT_EQ(t->value(), 0.25f);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::Plain);

    t->resetToDefault();
    EXPECT_FLOAT_EQ(t->value(), 0.75f);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::Default);

    // Changing the default leaves the present value alone: it is still 0.75 when checked after the
    // flashing change.
    t->setDefaultValue(0.4f);
    EXPECT_FLOAT_EQ(t->defaultValue(), 0.4f);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::Default);

    t->setFlashing(true);
    EXPECT_TRUE(t->flashing());
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::FlashingChanged);
    EXPECT_FLOAT_EQ(t->value(), 0.75f);

    t->setEditable(false);
    EXPECT_FALSE(t->editable());
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::EditableChanged);

    t->setShowSoft(true);
    EXPECT_TRUE(t->showSoft());
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::SoftTakeoverChanged);

    t->setRange(-10.0f, 10.0f);
    EXPECT_FLOAT_EQ(t->minimum(), -10.0f);
    EXPECT_FLOAT_EQ(t->maximum(), 10.0f);
    // Sets one end of the range and must carry the other end over, so the minimum stays at -10.
    t->setMaximum(20.0f);
    EXPECT_FLOAT_EQ(t->minimum(), -10.0f);
    EXPECT_FLOAT_EQ(t->maximum(), 20.0f);

    // showSoft was raised above, so finding it at 0 shows that the reset cleared it.
    t->resetNonValueRelated();
    const NormalizedFloatFields f = fields();
    EXPECT_EQ(f.caught, 1);
    EXPECT_EQ(f.showSoft, 0);
    EXPECT_EQ(f.lastChangeKind, ChangeKind::Plain);
}

TEST_F(NormalizedFloatTest, SetStringParsesTheUnitWithoutStepOrTakeover)
{
    build(0.5f, 0.0f, 10.0f, 1.0f);
    // 0.52 is close enough to 0.5 to be caught at first contact. It stays 0.52 although the step
    // is 1 unit, or 0.1, so positions arriving in messages are not snapped.
    send(ChangeKind::Increment, 6, 0.52f); // remember a controller
    QSignalSpy spy(t.get(), &NormalizedFloatTranslator::stringChanged);
    t->setString("not a number");
    // Rejected text still emits stringChanged once, although the value is unchanged, so a bound
    // text field can return to the real text.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FLOAT_EQ(t->value(), 0.52f);

    t->setString("2.5");
    const NormalizedFloatFields f = fields();
    EXPECT_FLOAT_EQ(f.value, 0.25f); // not snapped to the step
    // Entering text changes the value but keeps the kind and source left by the controller's
    // message.
    EXPECT_EQ(f.lastChangeKind, ChangeKind::Increment);
    EXPECT_EQ(f.lastSource, 6);
}

TEST_F(NormalizedFloatTest, NormalizeInvertsUnnormalizeOnEveryCurve)
{
    struct Curve
    {
        int curve;
        float minimum, maximum;
    } curves[] = {{0, -5.f, 5.f}, {1, -8.f, 4.f}, {2, 0.f, 1.f}, {3, 0.f, 1.f},
                  {4, 0.f, 2000.f}, {5, 20.f, 20000.f}, {6, -60.f, 12.f}};
    for (const Curve& c : curves) {
        build(0.5f, c.minimum, c.maximum, 0.0f, "%.2f", c.curve);
        // Both conversions take the state as an argument and read the curve and range from it, not
        // from a setting kept in the translator.
        const State v = p->state();
        for (float a : {0.1f, 0.3f, 0.5f, 0.7f, 0.95f}) {
            SCOPED_TRACE(testing::Message() << "curve " << c.curve << " at " << a);
            // The round trip is compared as a position, so one tolerance serves ranges as
            // different as 0 to 1 and 20 to 20000.
            EXPECT_NEAR(t->normalize(v, t->unnormalize(v, a)), a, 1e-4);
        }
    }
    build(0.5f, -60.f, 12.f, 0.0f, "%.2f", 6);
    // Unit values of the gain curve are linear factors: unity sits at 0.7 and the top is 4.0021,
    // which is the 12.05 dB of the display table.
    EXPECT_NEAR(t->unnormalize(p->state(), 0.7f), 1.0f, 1e-5);
    EXPECT_NEAR(t->unnormalize(p->state(), 1.0f), 4.0021f, 1e-3);
}

TEST_F(NormalizedFloatTest, MergeableOnlyForSameKindAndSource)
{
    build(0.5f);
    // Builds the same payload as send() but returns it, because merging is decided on two messages
    // before either is applied.
    auto message = [](int32_t kind, int32_t source, float position) {
        State m = State::allocate(NormalizedFloatMessage::SetValue, 12);
        vyr::writeLE(m, 0, kind);
        vyr::writeLE(m, 4, source);
        vyr::writeLE(m, 8, position);
        return m;
    };
    // Positions may differ, since a later one replaces the earlier; kind, source and message type
    // must match.
    EXPECT_TRUE(t->isMergeableMessage(message(0, 7, 0.1f), message(0, 7, 0.9f)));
    EXPECT_FALSE(t->isMergeableMessage(message(0, 7, 0.1f), message(0, 8, 0.1f)));
    EXPECT_FALSE(t->isMergeableMessage(message(0, 7, 0.1f), message(1, 7, 0.1f)));
    EXPECT_FALSE(t->isMergeableMessage(message(0, 7, 0.1f), State::allocate(NormalizedFloatMessage::AddDelta, 4)));
}

TEST_F(NormalizedFloatTest, QmlFaceThroughMetaPropertiesWithOneSignalPerChange)
{
    build(0.5f, -10.0f, 10.0f, 0.0f, "%.1f", 0, 0.5f);
    QObject* object = t.get();
    // The controller interface is a second base next to the QObject one, so its address may differ
    // from the object's. The casts compare the adjusted pointer, and the superclass check shows
    // that the interface is not part of the meta-object chain.
    EXPECT_EQ(ExternalControllerTranslator::of(t.get()), static_cast<ExternalControllerTranslator*>(t.get()));
    EXPECT_EQ(object->qt_metacast("ExternalControllerTranslator"),
              static_cast<void*>(static_cast<ExternalControllerTranslator*>(t.get())));
    EXPECT_EQ(object->qt_metacast("NormalizedFloatTranslator"), static_cast<void*>(t.get()));
    EXPECT_STREQ(object->metaObject()->superClass()->className(), "Translator");

    const std::pair<const char*, const char*> notifies[] = {
        {"value", "valueChanged()"},         {"unnormalized", "valueChanged()"},
        {"defaultValue", "defaultValueChanged()"}, {"flashing", "flashChanged()"},
        {"softValue", "softValueChanged()"}, {"string", "stringChanged()"},
        {"editable", "editableChanged()"},   {"minimum", "minimumChanged()"},
        {"maximum", "maximumChanged()"},     {"showSoft", "showSoftChanged()"},
        {"zeroValue", "minimumChanged()"},
    };
    for (const auto& n : notifies)
        EXPECT_EQ(notifyOf(object, n.first), QByteArray(n.second)) << n.first;

    EXPECT_FLOAT_EQ(readProperty(object, "value").toFloat(), 0.5f);
    EXPECT_FLOAT_EQ(readProperty(object, "unnormalized").toFloat(), 0.0f);
    EXPECT_EQ(readProperty(object, "string").toString(), QString("0.0"));
    // zeroValue is the position at which the unit is 0: (0 + 10) / 20 = 0.5. It has no signal of
    // its own and shares minimumChanged.
    EXPECT_FLOAT_EQ(readProperty(object, "zeroValue").toFloat(), 0.5f);
    EXPECT_TRUE(readProperty(object, "editable").toBool());

    SignalSpies spies(object, {"valueChanged()", "defaultValueChanged()", "stringChanged()", "softValueChanged()",
                               "flashChanged()", "editableChanged()", "showSoftChanged()", "minimumChanged()",
                               "maximumChanged()", "stateChanged()"});
    // One write must emit every listed signal once, even those whose property did not change, such
    // as minimumChanged.
    ASSERT_TRUE(writeProperty(object, "value", 0.75f));
    spies.expectEach(1);
    EXPECT_EQ(readProperty(object, "string").toString(), QString("5.0"));

    spies.clear();
    // -2.5 lies 7.5 above the minimum, and 7.5 / 20 = 0.375.
    ASSERT_TRUE(writeProperty(object, "unnormalized", -2.5f));
    spies.expectEach(1);
    EXPECT_FLOAT_EQ(t->value(), 0.375f);

    spies.clear();
    ASSERT_TRUE(writeProperty(object, "string", QString("8")));
    spies.expectEach(1);
    EXPECT_FLOAT_EQ(t->value(), 0.9f);

    spies.clear();
    ASSERT_TRUE(writeProperty(object, "defaultValue", 0.2f));
    spies.expectEach(1);
    EXPECT_FLOAT_EQ(readProperty(object, "defaultValue").toFloat(), 0.2f);

    spies.clear();
    EXPECT_TRUE(QMetaObject::invokeMethod(object, "inc", Q_ARG(float, 0.05f)));
    spies.expectEach(1);
    EXPECT_TRUE(QMetaObject::invokeMethod(object, "decValue", Q_ARG(float, 1.0f), Q_ARG(float, 0.0f),
                                          Q_ARG(float, 1.0f), Q_ARG(bool, true)));
    // The counts run on from inc() because the spies were not cleared in between. The value goes
    // from 0.9 to 0.95, then down by 1 unit, 1 / 20 = 0.05, back to 0.9.
    spies.expectEach(2);
    EXPECT_NEAR(t->value(), 0.9f, 1e-5);
}
