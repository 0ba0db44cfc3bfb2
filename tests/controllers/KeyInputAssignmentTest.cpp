/*
 * Drives keyboard assignments with simulated key presses and releases, and checks what reaches the
 * destination and what survives XML. A table-driven suite takes interactions through two full
 * strokes; the other tests cover deck switching, auto-repeat, step size, scan codes, conditions
 * and labels, then the writing and reading of elements. A test configures the assignment it gets
 * from the fixture, sends keys, and reads the destination property back. Order matters where a key
 * is held, because the deck or a modifier changes between its press and its release.
 */
#include "KeyboardTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QDomDocument>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

using namespace assignmenttest;

namespace {

// Key codes equal to the ASCII capitals. KeyA is 65 in decimal, the form in which the XML tests
// meet it.
constexpr int32_t KeyA = 0x41;
constexpr int32_t KeyF = 0x46;
constexpr int32_t KeyQ = 0x51;

// What the destination reads after each step of press, release, press, release.
struct InteractionCase
{
    const char* name;
    int32_t interaction;
    // How the two values are used depends on the interaction: SetToValue and HoldValue go to
    // value1, ToggleValues alternates between both.
    float value1;
    float value2;
    // Set before the first press. For HoldValue and ToggleDefaultAndLast it is also the value that
    // must come back.
    float start;
    float afterSteps[4];
};

class KeyInteractionTest : public KeyboardFixture, public ::testing::WithParamInterface<InteractionCase>
{
};

TEST_P(KeyInteractionTest, PressAndReleaseMoveTheDestination)
{
    const InteractionCase& c = GetParam();
    KeyInputAssignment* a = add(KeyA, path(1, "Mixer/Volume"), c.interaction);
    a->setKeyValue1(c.value1);
    a->setKeyValue2(c.value2);
    set(volume[0].get(), c.start);
    // Even steps press and odd steps release, so afterSteps[0] and [2] are read with the key down,
    // [1] and [3] with it up. Nothing is reset in between: the second stroke starts from what the
    // first one left, which is how a toggle's memory shows.
    for (int step = 0; step < 4; ++step) {
        if (step % 2 == 0)
            press(KeyA, 38);
        else
            release(KeyA, 38);
        EXPECT_NEAR(value(volume[0].get()), c.afterSteps[step], 1e-5) << c.name << " step " << step;
    }
}

// Hold goes 1, 0, 1, 0 because its release undoes the press, while Trigger stays at 1. Toggling
// between 0.2 and 0.8 from 0.5, which is neither, goes to value1 on the first press and to value2
// on the second. Inc and Dec set no resolution, so they move by the default of 0.1.
const InteractionCase InteractionCases[] = {
    {"Trigger", ButtonInteractionType::TriggerAction, 0.0f, 1.0f, 0.0f, {1.0f, 1.0f, 1.0f, 1.0f}},
    {"Hold", ButtonInteractionType::HoldAction, 0.0f, 1.0f, 0.0f, {1.0f, 0.0f, 1.0f, 0.0f}},
    {"SetToValue", ButtonInteractionType::SetToValue, 0.3f, 1.0f, 0.0f, {0.3f, 0.3f, 0.3f, 0.3f}},
    // On as the key goes down, off as it comes up on the next stroke.
    {"ToggleZeroOne", ButtonInteractionType::ToggleValues, 0.0f, 1.0f, 0.0f, {1.0f, 1.0f, 1.0f, 0.0f}},
    {"ToggleBetween", ButtonInteractionType::ToggleValues, 0.2f, 0.8f, 0.5f, {0.2f, 0.2f, 0.8f, 0.8f}},
    // Release only: to the default, then back to the value before it.
    {"ToggleDefaultAndLast", ButtonInteractionType::ToggleDefaultAndLast, 0.0f, 1.0f, 0.6f, {0.6f, 0.0f, 0.0f, 0.6f}},
    {"HoldValue", ButtonInteractionType::HoldValue, 0.9f, 1.0f, 0.4f, {0.9f, 0.4f, 0.9f, 0.4f}},
    {"Inc", ButtonInteractionType::IncValue, 0.0f, 1.0f, 0.5f, {0.6f, 0.6f, 0.7f, 0.7f}},
    {"Dec", ButtonInteractionType::DecValue, 0.0f, 1.0f, 0.5f, {0.4f, 0.4f, 0.3f, 0.3f}},
    {"Reset", ButtonInteractionType::ResetValue, 0.0f, 1.0f, 0.7f, {0.0f, 0.0f, 0.0f, 0.0f}},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Interactions, KeyInteractionTest, ::testing::ValuesIn(InteractionCases),
                         [](const ::testing::TestParamInfo<InteractionCase>& info) { return info.param.name; });

class KeyInputAssignmentTest : public KeyboardFixture
{
};

// The release has to go to the deck that took the press, or play[0] would stay at 1 with no key
// down. play[2] is read as well, to show that the switch does not pass the stroke on.
TEST_F(KeyInputAssignmentTest, HoldReleasesTheDeckPressedAfterASwitch)
{
    KeyInputAssignment* a = add(KeyA, path(1, "Deck/Play"));
    a->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
    press(KeyA);
    EXPECT_EQ(value(play[0].get()), 1.0f);
    select(left.get(), 2);
    release(KeyA);
    EXPECT_EQ(value(play[0].get()), 0.0f);
    EXPECT_EQ(value(play[2].get()), 0.0f);
}

TEST_F(KeyInputAssignmentTest, AutoRepeatGivesOneStepPerRepetitionOnlyWhenOn)
{
    // Repeats are sent as release and press pairs flagged true. With the setting off only the
    // first press counts, giving 0.1; with it on the three repeated presses add 0.1 each, giving
    // 0.4.
    for (bool repeat : {false, true}) {
        KeyInputAssignment* a = add(KeyA, path(1, "Mixer/Volume"), ButtonInteractionType::IncValue);
        a->setAutoRepeat(repeat);
        set(volume[0].get(), 0.0f);
        press(KeyA);
        for (int i = 0; i < 3; ++i) {
            release(KeyA, 0, true);
            press(KeyA, 0, true);
        }
        release(KeyA);
        EXPECT_NEAR(value(volume[0].get()), repeat ? 0.4f : 0.1f, 1e-5) << "auto-repeat " << repeat;
        // Both passes use the same key and fader, so the first assignment must be gone before the
        // second is added, or one press would step twice.
        keys->deleteAssignment(a);
    }
}

// A step is the resolution times the full range, not half of it: 0.0125 of the 16 points from -8
// to +8 is 0.2, and of the 100 points from -50 to +50 it is 1.25. In the last case 100 steps of
// 0.2 would cover 20 points from the centre, so the value stops at the upper end, 8.
TEST_F(KeyInputAssignmentTest, StepIsTheResolutionsShareOfTheDestinationsTravel)
{
    // A pitch fader as the deck makes it: -8 % to +8 % in steps of 0.01 %,
    // stepped by 0.0125 of its travel as the preset keyboard mapping does.
    struct Case { float range; bool up; int presses; float percent; };
    const Case cases[] = {{8.0f, true, 1, 0.2f}, {8.0f, true, 3, 0.6f}, {8.0f, false, 2, -0.4f},
                          {16.0f, true, 1, 0.4f}, {50.0f, false, 1, -1.25f}, {8.0f, true, 100, 8.0f}};
    int deck = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "+/-" << c.range << " % " << (c.up ? "up " : "down ") << c.presses);
        // The counter gives each case a property path of its own.
        const QByteArray leaf = "/Engine/PitchUnderTest" + QByteArray::number(++deck);
        // Normalized 0.5 is the middle of the travel, so 0 % in a symmetric range. The expected
        // percent is then simply the distance moved.
        vyr::ref_ptr<Property> speed =
            target(leaf, makeNormalizedFloatState(0.5f, 0.5f, -c.range, c.range, 0.01f, "%.2f %%", 0));
        KeyInputAssignment* a = add(KeyA, QString::fromLatin1(leaf),
                                    c.up ? ButtonInteractionType::IncValue : ButtonInteractionType::DecValue);
        a->setIncDecResolution(0.0125f);
        for (int i = 0; i < c.presses; ++i)
            stroke(KeyA);
        const float percent = controller(speed.get())->unnormalized();
        std::printf("pitch +/-%.0f %%: %d press(es) %s -> %+.2f %%\n", c.range, c.presses, c.up ? "up" : "down",
                    percent);
        EXPECT_NEAR(percent, c.percent, 1e-4);
        keys->deleteAssignment(a);
    }
}

TEST_F(KeyInputAssignmentTest, ScanCodeAssignmentMatchesUnderAnotherKeyCode)
{
    // With scan code matching on, the key field holds a scan code, here 38. A press with 39
    // therefore misses, and one with 38 hits although KeyA's key code is 65.
    add(38, path(1, "Deck/Play"), ButtonInteractionType::TriggerAction, true);
    press(KeyQ, 39); // another key at the same code
    EXPECT_EQ(value(play[0].get()), 0.0f);
    press(KeyA, 38); // the same key under another layout
    EXPECT_EQ(value(play[0].get()), 1.0f);
}

TEST_F(KeyInputAssignmentTest, ConditionsGateThePressButAHeldKeyIsReleased)
{
    // Conditions decide about the press. Once a press has got through, its release must act
    // whatever the modifiers are by then, or the destination would hang at 1.
    KeyInputAssignment* a = add(KeyA, path(1, "Deck/Play"));
    a->addCondition(QStringLiteral("Shift"));
    a->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Pressed"));
    press(KeyA);
    EXPECT_EQ(value(play[0].get()), 0.0f);
    // Ends the refused stroke, so that the next press is a fresh one.
    release(KeyA);
    select(shift.get(), 1);
    press(KeyA);
    EXPECT_EQ(value(play[0].get()), 1.0f);
    select(shift.get(), 0); // Shift let go before the key
    release(KeyA);
    EXPECT_EQ(value(play[0].get()), 0.0f);
}

TEST_F(KeyInputAssignmentTest, LabelNamesModifiersAndKeyAndTurnsStaleOnDeletion)
{
    KeyInputAssignment* a = add(KeyF, path(1, "Deck/Play"));
    a->addCondition(QStringLiteral("Shift"));
    a->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Pressed"));
    a->addCondition(QStringLiteral("Control"));
    a->setConditionValue(QStringLiteral("Control"), QStringLiteral("Pressed"));
    a->setTellExpression(true);
    EXPECT_EQ(label(play[0].get()), QStringLiteral("Shift + Cntr/Cmnd + F"));

    // Only modifiers that must be Pressed enter the label, so Control drops out here although its
    // condition still exists.
    a->setConditionValue(QStringLiteral("Control"), QStringLiteral("Released"));
    EXPECT_EQ(label(play[0].get()), QStringLiteral("Shift + F"));
    // Deletion alone keeps the old text and puts !! before it. Setting the label back to
    // Unassigned takes releaseDestination(), as b shows below.
    keys->deleteAssignment(a); // without releasing the destination
    EXPECT_EQ(label(play[0].get()), QStringLiteral("!! Shift + F"));

    // Key 0 means no key, so the label reads Unassigned even though there is a destination.
    KeyInputAssignment* b = add(0, path(2, "Deck/Play"));
    b->setTellExpression(true);
    EXPECT_EQ(label(play[1].get()), QStringLiteral("Unassigned"));
    b->setKey(KeyF);
    b->releaseDestination();
    EXPECT_EQ(label(play[1].get()), QStringLiteral("Unassigned"));
}

// Writes the assignment into a new element of the caller's document. QDomElement is a handle to a
// shared node, so the copy returned is the element inside doc.
QDomElement written(const KeyInputAssignment& a, QDomDocument& doc)
{
    QDomElement e = doc.createElement(QStringLiteral("KeyAssignment"));
    doc.appendChild(e);
    a.writeXml(e);
    return e;
}

TEST_F(KeyInputAssignmentTest, ElementRoundTripKeepsEverySetting)
{
    // The numbers set here differ from their defaults, so one lost in writing or reading would
    // show: 0.25 against 0, 0.75 against 1, 0.2 against 0.1 and 0.05 against 0.01.
    KeyInputAssignment* a = add(38, path(1, "Mixer/Volume"), ButtonInteractionType::ToggleValues, true);
    a->setKeyValue1(0.25f);
    a->setKeyValue2(0.75f);
    a->setIncDecResolution(0.2f);
    a->setIncDecFineResolution(0.05f);
    a->setAutoRepeat(true);
    a->setTellExpression(true);
    a->setOrCondition(true);
    a->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
    a->setResetOnDeckSwitch(true);
    a->addCondition(QStringLiteral("Shift"));
    a->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Pressed"));

    QDomDocument doc;
    const QDomElement e = written(*a, doc);
    // The text is checked too, because a writer and a reader changed together would still agree
    // while elements saved earlier no longer load. Flags are not spelled alike: UseScanCode says
    // True, AutoRepeat says On.
    EXPECT_EQ(e.attribute(QStringLiteral("KeyInteraction")), QStringLiteral("ToggleValues"));
    EXPECT_EQ(e.attribute(QStringLiteral("UseScanCode")), QStringLiteral("True"));
    EXPECT_EQ(e.attribute(QStringLiteral("AutoRepeat")), QStringLiteral("On"));
    EXPECT_EQ(e.attribute(QStringLiteral("DeckSwitch")), QStringLiteral("Left"));

    // A new assignment does the reading, so no setting can match merely by being left over from a.
    KeyInputAssignment* b = keys->createAssignment(40);
    b->readXml(e);
    const KeyInputSettings s = b->settings();
    EXPECT_EQ(s.key, 38);
    EXPECT_TRUE(s.useScanCode);
    EXPECT_EQ(s.keyInteraction, ButtonInteractionType::ToggleValues);
    EXPECT_FLOAT_EQ(s.keyValue1, 0.25f);
    EXPECT_FLOAT_EQ(s.keyValue2, 0.75f);
    EXPECT_FLOAT_EQ(s.incDecResolution, 0.2f);
    EXPECT_FLOAT_EQ(s.incDecFineResolution, 0.05f);
    EXPECT_TRUE(s.autoRepeat);
    EXPECT_TRUE(b->tellsExpression());
    EXPECT_TRUE(b->orCondition());
    EXPECT_EQ(b->autoDeckSwitch(), AssignmentDeckSwitch::Left);
    EXPECT_TRUE(b->resetOnDeckSwitch());
    EXPECT_EQ(b->destinationPath(), path(1, "Mixer/Volume"));
    EXPECT_TRUE(b->hasCondition(QStringLiteral("Shift"), QStringLiteral("Pressed")));
}

TEST_F(KeyInputAssignmentTest, DefaultElementLeavesOutTheFourNumbers)
{
    KeyInputAssignment* a = add(KeyA, path(1, "Deck/Play"));
    QDomDocument doc;
    const QDomElement e = written(*a, doc);
    // Settings at their defaults are left out, so the reader has to supply the same defaults, or
    // the element would load with other values.
    for (const char* name : {"KeyValue1", "KeyValue2", "IncDecResolution", "IncDecFineResolution", "UseScanCode",
                             "AutoRepeat", "TellExpression"})
        EXPECT_FALSE(e.hasAttribute(QLatin1String(name))) << name;
    EXPECT_EQ(e.attribute(QStringLiteral("Key")), QString::number(KeyA));
    EXPECT_EQ(e.attribute(QStringLiteral("KeyInteraction")), QStringLiteral("HoldAction"));

    KeyInputAssignment* b = keys->createAssignment(40);
    b->readXml(e);
    const KeyInputSettings s = b->settings();
    EXPECT_EQ(s.keyValue1, 0.0f);
    EXPECT_EQ(s.keyValue2, 1.0f);
    EXPECT_FLOAT_EQ(s.incDecResolution, 0.1f);
    EXPECT_FLOAT_EQ(s.incDecFineResolution, 0.01f);
    EXPECT_EQ(s.keyInteraction, ButtonInteractionType::HoldAction);
}

TEST_F(KeyInputAssignmentTest, ReadingRefusesNegativeKeysAndNumbersThatAreNotFinite)
{
    KeyInputAssignment* a = add(KeyA, path(1, "Deck/Play"));
    // 0.5 is not the default, so finding it afterwards shows that a refused number keeps the
    // current value and does not fall back to 0.
    a->setKeyValue1(0.5f);
    QDomDocument doc;
    QDomElement e = doc.createElement(QStringLiteral("KeyAssignment"));
    e.setAttribute(QStringLiteral("Key"), QStringLiteral("-5"));
    e.setAttribute(QStringLiteral("KeyValue1"), QStringLiteral("nan"));
    e.setAttribute(QStringLiteral("KeyValue2"), QStringLiteral("inf"));
    // Fits a double but not a float, whose largest value is about 3.4e38.
    e.setAttribute(QStringLiteral("IncDecResolution"), QStringLiteral("1e300"));
    e.setAttribute(QStringLiteral("KeyInteraction"), QStringLiteral("Wobble"));
    e.setAttribute(QStringLiteral("AutoRepeat"), QStringLiteral("yes"));
    QStringList warnings;
    {
        // The inner scope limits the capture to readXml(), so it has ended before the expectations
        // report.
        LogCapture log;
        a->readXml(e);
        warnings = log.of(QtWarningMsg);
    }
    // The names are searched with their quotes, since a bare Key would also match KeyValue1. Each
    // refused attribute must warn exactly once.
    for (const char* name : {"\"Key\"", "\"KeyValue1\"", "\"KeyValue2\"", "\"IncDecResolution\""})
        EXPECT_EQ(warnings.filter(QLatin1String(name)).size(), 1) << name << qPrintable(warnings.join('\n'));
    const KeyInputSettings s = a->settings();
    // A negative key is refused and leaves 65 in place, unlike the text tried below, which clears
    // the key to 0.
    EXPECT_EQ(s.key, KeyA);
    EXPECT_EQ(s.keyValue1, 0.5f);
    EXPECT_EQ(s.keyValue2, 1.0f);
    EXPECT_FLOAT_EQ(s.incDecResolution, 0.1f);
    EXPECT_EQ(s.keyInteraction, ButtonInteractionType::HoldAction);
    EXPECT_FALSE(s.autoRepeat);

    e.setAttribute(QStringLiteral("Key"), QStringLiteral("junk")); // a non-number reads as no key
    a->readXml(e);
    EXPECT_EQ(a->key(), 0);
}

} // namespace

namespace {

// Elements with random attribute texts: whatever a file holds, the settings
// stay usable (a key of 0 or above, finite numbers, a known interaction).
TEST_F(KeyInputAssignmentTest, RandomElementsLeaveUsableSettings)
{
    // Several texts sit at an edge: 2147483648 is one more than an int32 holds and 1e40 is beyond
    // float. Others are valid for one attribute and wrong for the rest.
    const QStringList texts{QString(),      QStringLiteral("0"),    QStringLiteral("-1"),  QStringLiteral("65"),
                            QStringLiteral("2147483648"), QStringLiteral("1e40"), QStringLiteral("nan"),
                            QStringLiteral("-inf"), QStringLiteral("0.5"), QStringLiteral("On"), QStringLiteral("True"),
                            QStringLiteral("IncValue"), QStringLiteral("Left"), QStringLiteral("\xff\x01 junk"),
                            path(1, "Mixer/Volume")};
    const char* const attributes[] = {"DestinationPath", "Key", "UseScanCode", "KeyInteraction", "AutoRepeat",
                                      "KeyValue1", "KeyValue2", "IncDecResolution", "IncDecFineResolution",
                                      "ConditionOperator", "DeckSwitch", "ResetOnDeckSwitch", "TellExpression"};
    // The fixed seed makes a failing round repeatable by its number.
    std::mt19937 rng(51u);
    // One assignment reads all 300 elements, so each round starts from the settings the previous
    // one left.
    KeyInputAssignment* a = keys->createAssignment(2);
    LogCapture quiet;
    for (int round = 0; round < 300; ++round) {
        QDomDocument doc;
        QDomElement e = doc.createElement(QStringLiteral("KeyAssignment"));
        for (const char* name : attributes) {
            if (rng() % 2)
                e.setAttribute(QLatin1String(name), texts[int(rng() % uint32_t(texts.size()))]);
        }
        a->readXml(e);
        const KeyInputSettings s = a->settings();
        ASSERT_GE(s.key, 0) << round;
        ASSERT_TRUE(std::isfinite(s.keyValue1) && std::isfinite(s.keyValue2) && std::isfinite(s.incDecResolution)
                    && std::isfinite(s.incDecFineResolution))
            << round;
        ASSERT_TRUE(KeyInputAssignment::interactionName(s.keyInteraction) != nullptr) << round;
        // Key code and scan code are both 65, so a round that read 65 as its key can match in
        // either mode and put its settings to use.
        stroke(KeyA, 65);
    }
}

} // namespace
