/*
 * Covers three controller values that differ from the plain normalized float: one with a separate
 * centre point, one that stores relative movements and one that stores a level byte. The suites
 * are aliases of the same ValueFixture, so each test makes its own property, fetches the typed
 * translator from it and works through that or through the ExternalControllerTranslator interface.
 * Small readers decode single fields straight from the stored bytes, which checks the layout
 * independently of the translator's getters. Each suite ends with a value too short for its
 * layout, which must stay readable.
 */
#include "ControllableTestSupport.h"

#include "translators/BiLinearTranslator.h"
#include "translators/DeltaActionTranslator.h"
#include "translators/MeterTranslator.h"

#include <cmath>

using namespace controllabletest;

namespace {

using BiLinearTest = ValueFixture;
using DeltaActionTest = ValueFixture;
using MeterTest = ValueFixture;

// Starts at position 0.5, which on this curve is the centre itself, whatever the two ends are.
State bilinear(float minimum, float centre, float maximum, float step = 0.0f)
{
    return BiLinearTranslator::createInitialState(0.5f, 0.5f, minimum, centre, maximum, step, "%.2f");
}

// Reads the movement as a float at byte 12 of the value, without going through value().
float deltaOf(const vyr::ref_ptr<Property>& p)
{
    float x = 0.0f;
    vyr::readLE(p->state(), 12, x);
    return x;
}

// Reads the change kind from the first four bytes. The starting -99 matches no kind expected in
// these tests, not even the -1 of an unnamed change.
int32_t kindOf(const vyr::ref_ptr<Property>& p)
{
    int32_t k = -99;
    vyr::readLE(p->state(), 0, k);
    return k;
}

// Returns the raw 0 to 255 level, so tests can tell neighbouring steps apart without float
// rounding.
uint8_t levelOf(const vyr::ref_ptr<Property>& p)
{
    uint8_t b = 0;
    vyr::readLE(p->state(), MeterTranslator::LevelOffset, b);
    return b;
}

} // namespace

TEST_F(BiLinearTest, InitialStateAppendsTheCentreAsTypeTen)
{
    const State s = bilinear(0.5f, 1.0f, 2.0f);
    EXPECT_EQ(s._type, StateType::BiLinear);
    // The centre is appended at byte 76, directly behind the 32-byte format field that starts at
    // 44, and its four bytes bring the size to 80.
    EXPECT_EQ(s._size, 80);
    float centre = 0.0f;
    vyr::readLE(s, 76, centre);
    EXPECT_FLOAT_EQ(centre, 1.0f);
    vyr::ref_ptr<Property> p = make(s);
    vyr::ref_ptr<BiLinearTranslator> t = translatorOf<BiLinearTranslator>(p);
    ASSERT_TRUE(t);
    EXPECT_EQ(ExternalControllerTranslator::of(t.get()), static_cast<ExternalControllerTranslator*>(t.get()));
    EXPECT_TRUE(t->qt_metacast("BiLinearTranslator"));
    EXPECT_TRUE(t->qt_metacast("ExternalControllerTranslator"));
    EXPECT_STREQ(t->valueClassName(), "ContinuousValue");
}

TEST_F(BiLinearTest, EachHalfOfTheTravelIsLinear)
{
    vyr::ref_ptr<Property> p = make(bilinear(0.5f, 1.0f, 2.0f));
    vyr::ref_ptr<BiLinearTranslator> t = translatorOf<BiLinearTranslator>(p);
    const State v = p->state();
    struct Case
    {
        float position, unit;
    };
    // Position 0.25 is halfway through the lower half, 0.5 to 1, and gives 0.75; 0.75 is halfway
    // from 1 to 2 and gives 1.5. Positions outside 0 to 1 are held at the ends.
    for (const Case& c : {Case{0.25f, 0.75f}, Case{0.75f, 1.5f}, Case{0.5f, 1.0f}, Case{0.0f, 0.5f},
                          Case{1.0f, 2.0f}, Case{-3.0f, 0.5f}, Case{7.0f, 2.0f}})
        EXPECT_FLOAT_EQ(t->unnormalize(v, c.position), c.unit) << c.position;
    // The inverse clamps as well: 3 lies above the maximum and gives 1, 0.1 lies below the minimum
    // and gives 0, and NaN falls to 0.
    for (const Case& c : {Case{0.75f, 1.5f}, Case{1.0f, 3.0f}, Case{0.25f, 0.75f}, Case{0.0f, 0.1f},
                          Case{0.5f, 1.0f}, Case{0.0f, std::nanf("")}})
        EXPECT_FLOAT_EQ(t->normalize(v, c.unit), c.position) << c.unit;
}

TEST_F(BiLinearTest, CentreAtTheMaximumNormalizesEverythingAboveToTheMiddle)
{
    // With centre and maximum both at 2 the upper half has no width to divide by. Anything above
    // stays at the middle, while 1 is still half of the lower half, position 0.25.
    vyr::ref_ptr<Property> p = make(bilinear(0.0f, 2.0f, 2.0f));
    vyr::ref_ptr<BiLinearTranslator> t = translatorOf<BiLinearTranslator>(p);
    EXPECT_FLOAT_EQ(t->normalize(p->state(), 5.0f), 0.5f);
    EXPECT_FLOAT_EQ(t->normalize(p->state(), 1.0f), 0.25f);
}

TEST_F(BiLinearTest, SetValueIsNotSnappedButUnitValuesAre)
{
    vyr::ref_ptr<Property> p = make(bilinear(0.0f, 1.0f, 10.0f, 1.0f));
    vyr::ref_ptr<BiLinearTranslator> t = translatorOf<BiLinearTranslator>(p);
    // Position 0.8 is 0.6 of the way from 1 to 10, unit 6.4, and is kept although the step is 1.
    // The plain normalized float would snap it; here only setUnnormalized() rounds, from 6.4 to 6.
    t->setValue(0.8f, ChangeSource::Internal, ChangeKind::Plain);
    EXPECT_NEAR(t->value(), 0.8f, 1e-6);
    EXPECT_NEAR(t->unnormalized(), 6.4f, 1e-5);
    t->setUnnormalized(6.4f);
    EXPECT_NEAR(t->unnormalized(), 6.0f, 1e-5);
    t->setValue(1.7f, ChangeSource::Internal, ChangeKind::Plain);
    EXPECT_FLOAT_EQ(t->value(), 1.0f);
}

TEST_F(BiLinearTest, DisplayTextUsesTheBilinearCurve)
{
    vyr::ref_ptr<Property> p = make(bilinear(0.5f, 1.0f, 2.0f));
    vyr::ref_ptr<BiLinearTranslator> t = translatorOf<BiLinearTranslator>(p);
    // A straight line from 0.5 to 2 would put position 0.5 at 1.25, so the expected 1.00 shows
    // that the centre is used for the text too.
    t->setValue(0.75f, ChangeSource::Internal, ChangeKind::Plain);
    EXPECT_EQ(t->string(), QString("1.50"));
    t->setValue(0.5f, ChangeSource::Internal, ChangeKind::Plain);
    EXPECT_EQ(t->string(), QString("1.00"));
}

TEST_F(BiLinearTest, ValueWithoutItsCentreMapsLinearly)
{
    LogCapture capture;
    // Takes the normalized float layout, which lacks the centre, and relabels its type. The curve
    // then runs straight from minimum to maximum: 0.25 of 0 to 4 is 1, and 3 maps back to 0.75.
    State s = makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 4.0f, 0.0f, "%.1f", 0);
    s._type = StateType::BiLinear;
    vyr::ref_ptr<Property> p = make(s);
    vyr::ref_ptr<BiLinearTranslator> t = translatorOf<BiLinearTranslator>(p);
    EXPECT_FLOAT_EQ(t->unnormalize(p->state(), 0.25f), 1.0f);
    EXPECT_FLOAT_EQ(t->normalize(p->state(), 3.0f), 0.75f);
}

TEST_F(DeltaActionTest, StepsStoreTheMovementWithItsKind)
{
    vyr::ref_ptr<Property> p = make(makeDeltaActionState());
    vyr::ref_ptr<DeltaActionTranslator> t = translatorOf<DeltaActionTranslator>(p);
    ASSERT_TRUE(t);
    ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get());
    ASSERT_TRUE(c);
    EXPECT_TRUE(t->qt_metacast("ExternalControllerTranslator"));
    EXPECT_TRUE(c->editable());
    EXPECT_STREQ(c->valueClassName(), "ContinuousValue");

    // The stored number is the movement itself, not a running total: after +0.02 a decrement
    // stores -0.02, not 0.
    c->incValue(0.02f, 1.0f, 0.0f, false);
    EXPECT_FLOAT_EQ(deltaOf(p), 0.02f);
    EXPECT_EQ(c->lastChangeKind(), ChangeKind::Increment);
    c->decValue(0.02f, 0.0f, 1.0f, false);
    EXPECT_FLOAT_EQ(deltaOf(p), -0.02f);
    EXPECT_EQ(c->lastChangeKind(), ChangeKind::Decrement);
    // A step of zero counts as a decrement even when it comes through incValue().
    c->incValue(0.0f, 1.0f, 0.0f, false);
    EXPECT_FLOAT_EQ(deltaOf(p), 0.0f);
    EXPECT_EQ(kindOf(p), ChangeKind::Decrement);

    // There is no range to clamp to and no takeover to wait for, so 3.5 from source 7 is stored at
    // once. Unnamed is written as -1 here, whereas the normalized float keeps its previous kind.
    c->setValue(3.5f, 7, ChangeKind::Unnamed); // stored as given
    EXPECT_FLOAT_EQ(c->value(), 3.5f);
    EXPECT_EQ(c->lastChangeKind(), -1);
    c->setValue(-3.0f, 0, 0);
    EXPECT_FLOAT_EQ(c->unnormalized(), -3.0f);
    c->resetToDefault();
    EXPECT_FLOAT_EQ(c->value(), 0.0f);
    EXPECT_EQ(c->lastChangeKind(), ChangeKind::Default);
}

// The second step stores the same 0.5 as the first, yet listeners must hear both, since each
// stands for a separate movement. Skipping equal values would lose every repeated turn of a knob.
TEST_F(DeltaActionTest, EveryEqualStepIsAChange)
{
    vyr::ref_ptr<Property> p = make(makeDeltaActionState());
    vyr::ref_ptr<DeltaActionTranslator> t = translatorOf<DeltaActionTranslator>(p);
    SignalSpies spies(t.get(), {"valueChanged()", "stringChanged()", "flashChanged()"});
    t->incValue(0.5f, 1.0f, 0.0f, false);
    t->incValue(0.5f, 1.0f, 0.0f, false);
    spies.expectEach(2);
}

TEST_F(DeltaActionTest, FlagsAndResetsSetTheirKinds)
{
    vyr::ref_ptr<Property> p = make(makeDeltaActionState());
    vyr::ref_ptr<DeltaActionTranslator> t = translatorOf<DeltaActionTranslator>(p);
    t->incValue(0.3f, 1.0f, 0.0f, false);
    // Changing a flag replaces the recorded kind but must leave the movement of 0.3 in place.
    t->setFlashing(true);
    EXPECT_TRUE(t->flashing());
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::FlashingChanged);
    EXPECT_FLOAT_EQ(t->value(), 0.3f);
    t->setEditable(false);
    EXPECT_FALSE(t->editable());
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::EditableChanged);
    t->setShowSoft(true);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::SoftTakeoverChanged);
    t->resetNonValueRelated();
    EXPECT_TRUE(t->editable());
    // Starts at 9 so that the expected 0 has to come from the stored byte.
    uint8_t showSoft = 9;
    vyr::readLE(p->state(), ControllerHeader::ShowSoft, showSoft);
    EXPECT_EQ(showSoft, 0);
    // This test stored no value beforehand; recalling ends at a movement of 0 with kind Plain.
    t->recallStoredValue();
    EXPECT_FLOAT_EQ(t->value(), 0.0f);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::Plain);
    // A learned expression is not kept by this type, so reading it back gives an empty text.
    t->setLearnedExpression("Knob 3");
    EXPECT_TRUE(t->learnedExpression().isEmpty());
}

TEST_F(DeltaActionTest, TextHasSixDigitsAndQmlCannotWriteIt)
{
    vyr::ref_ptr<Property> p = make(makeDeltaActionState());
    vyr::ref_ptr<DeltaActionTranslator> t = translatorOf<DeltaActionTranslator>(p);
    t->setValue(0.125f, 0, 0);
    EXPECT_EQ(t->string(), QString("0.125"));
    EXPECT_EQ(t->text(), QString("0.125"));
    // Very small movements switch to exponent notation instead of being shown as zero.
    t->setValue(1e-7f, 0, 0);
    EXPECT_EQ(t->string(), QString("1e-07"));
    const State before = p->state();
    // The property accepts the write, so QML gets no error, but the value must stay byte for byte
    // the same.
    EXPECT_TRUE(writeProperty(t.get(), "string", QString("5")));
    EXPECT_EQ(p->state(), before);
    EXPECT_TRUE(writeProperty(t.get(), "value", 0.25f));
    EXPECT_FLOAT_EQ(readProperty(t.get(), "value").toFloat(), 0.25f);
}

TEST_F(DeltaActionTest, ShortValuesAndMessagesChangeNothing)
{
    LogCapture capture;
    // Ten bytes end before the movement at byte 12, so reading gives 0 and a step must not extend
    // the value.
    const State shortValue = State::allocate(StateType::DeltaAction, 10);
    vyr::ref_ptr<Property> p = make(shortValue);
    vyr::ref_ptr<DeltaActionTranslator> t = translatorOf<DeltaActionTranslator>(p);
    t->incValue(1.0f, 1.0f, 0.0f, false);
    EXPECT_EQ(p->state(), shortValue);
    EXPECT_FLOAT_EQ(t->value(), 0.0f);

    // The type stays the same, so t goes on serving the property with the full-length value. The
    // refusals below are then due to the messages alone.
    p->setValue(makeDeltaActionState(), true);
    const State fresh = p->state();
    t->sendMessage(State::allocate(DeltaActionMessage::SetValue, 4));
    t->sendMessage(State::allocate(DeltaActionMessage::SetFlashing, 0));
    EXPECT_EQ(p->state(), fresh);
}

TEST_F(MeterTest, LevelsReadBackAsFractionsOfFullScale)
{
    vyr::ref_ptr<Property> p = make(makeMeterState());
    vyr::ref_ptr<MeterTranslator> t = translatorOf<MeterTranslator>(p);
    ASSERT_TRUE(t);
    ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get());
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(c->value(), 0.0f);
    EXPECT_FALSE(c->flashing());
    EXPECT_STREQ(c->valueClassName(), "Meter");
    // A meter offers no text at all, a null string rather than an empty one.
    EXPECT_TRUE(c->text().isNull());

    c->setValue(1.0f, 0, 0);
    EXPECT_FLOAT_EQ(c->value(), 1.0f);
    // 0.5 * 255 is 127.5 and is cut to 127, so the value reads back slightly below one half.
    c->setValue(0.5f, 0, 0);
    EXPECT_FLOAT_EQ(c->value(), 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(readProperty(t.get(), "value").toFloat(), 127.0f / 255.0f);
    c->setFlashing(true);
    EXPECT_TRUE(c->flashing());
    EXPECT_EQ(levelOf(p), 127);
    // The reset clears the level but leaves the flashing flag as it was set.
    c->resetToDefault();
    EXPECT_EQ(levelOf(p), 0);
    EXPECT_TRUE(c->flashing());
}

TEST_F(MeterTest, ClippingReadsFullScaleInsteadOfWrapping)
{
    struct Case
    {
        float value;
        int level;
    };
    // Scaling is by 255 with the fraction cut, so 0.999 gives 254. Input is limited before it
    // becomes a byte: 1.5 would be 382, which wraps to 126 and would show a clipped signal as half
    // scale. NaN reads as silence.
    for (const Case& c : {Case{1.5f, 255}, Case{100.0f, 255}, Case{-0.5f, 0}, Case{std::nanf(""), 0},
                          Case{INFINITY, 255}, Case{0.999f, 254}, Case{1.0f / 255.0f, 1}})
        EXPECT_EQ(int(MeterTranslator::levelOf(c.value)), c.level) << c.value;
    vyr::ref_ptr<Property> p = make(makeMeterState());
    ExternalControllerTranslator::of(p->translator().get())->setValue(1.5f, 0, 0);
    EXPECT_EQ(levelOf(p), 255);
}

TEST_F(MeterTest, ChangesEmitOnlyTheValueSignal)
{
    vyr::ref_ptr<Property> p = make(makeMeterState());
    vyr::ref_ptr<MeterTranslator> t = translatorOf<MeterTranslator>(p);
    // A first change before the spies exist, so they count only the one that follows.
    t->setValue(0.2f, 0, 0);
    QSignalSpy value(t.get(), SIGNAL(valueChanged()));
    QSignalSpy state(t.get(), SIGNAL(stateChanged()));
    t->setValue(0.3f, 0, 0);
    EXPECT_EQ(value.count(), 1);
    // Unlike the normalized float, a level change does not emit stateChanged; code that listens
    // for that signal alone would miss meter movements.
    EXPECT_EQ(state.count(), 0);
    // Operations that do not apply to a meter send nothing.
    const State before = p->state();
    t->incValue(0.1f, 1.0f, 0.0f, false);
    t->setEditable(false);
    t->storeValue();
    EXPECT_EQ(value.count(), 1);
    EXPECT_EQ(p->state(), before);
}

TEST_F(MeterTest, ShortMeterValuesReadAsSilence)
{
    LogCapture capture;
    // At 12 bytes the value is too short for the meter layout, so it reads as 0 and setValue()
    // leaves it unchanged.
    const State shortValue = State::allocate(StateType::Meter, 12);
    vyr::ref_ptr<Property> p = make(shortValue);
    vyr::ref_ptr<MeterTranslator> t = translatorOf<MeterTranslator>(p);
    EXPECT_FLOAT_EQ(t->value(), 0.0f);
    t->setValue(1.0f, 0, 0);
    EXPECT_EQ(p->state(), shortValue);
}
