/*
 * Tests the common interface through which a controller drives different value types without
 * knowing their classes. A table gives one sample state for each controllable type, along with the
 * answers in which the types differ, and one loop puts them all through the same calls. Further
 * tests cover flashing, the types that must not offer the interface, and the class chosen for each
 * value.
 */
#include "ControllableTestSupport.h"

#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

using namespace controllabletest;

namespace {

// One row of the table. The two flags hold the differences between types, so the test body needs
// no branch for a particular class.
struct Controllable
{
    const char* name;
    State value;
    const char* valueClass;
    bool clampsPositions;   // the position types select the ends of their range
    bool keepsExpressions;  // only the switches keep a learned expression
};

// The table is built anew on each call, and every property made from it starts from its own row's
// value.
std::vector<Controllable> controllables()
{
    return {
        {"normalized float", makeNormalizedFloatState(0.5f, 0.5f, 0.f, 10.f, 0.f, "%.1f", 0, 0), "ContinuousValue",
         true, false},
        {"string list", makeStringListState(1, 0, {"a", "b", "c"}), "DiscreteValue", true, false},
        {"two-state", makeTwoStateState(0, 0, "Off", "On"), "TwoStateValue", false, true},
        {"hold action", makeHoldActionState(0, 0, "Off", "On"), "HoldAction", false, true},
        {"trigger action", makeTriggerActionState(0, 0, "Idle", "Action"), "Action", false, true},
    };
}

using ExternalControllerTest = ValueFixture;

} // namespace

TEST_F(ExternalControllerTest, EveryControllableTypeAnswersTheInterface)
{
    for (const Controllable& c : controllables()) {
        SCOPED_TRACE(c.name);
        vyr::ref_ptr<Property> p = make(c.value);
        vyr::ref_ptr<Translator> t = p->translator();
        ExternalControllerTranslator* e = ExternalControllerTranslator::of(t.get());
        ASSERT_TRUE(e);
        // The lookup by name must give the address of the interface part, which need not be the
        // address of the translator object itself.
        EXPECT_EQ(t->qt_metacast("ExternalControllerTranslator"), static_cast<void*>(e));
        EXPECT_STREQ(e->valueClassName(), c.valueClass);

        e->setValue(1.7f, ChangeSource::Internal, ChangeKind::Plain);
        // Positions end at 1, so 1.7 is cut back. A switch reads as 1 because it is simply on.
        EXPECT_FLOAT_EQ(e->value(), 1.0f);
        e->setValue(-3.0f, ChangeSource::Internal, ChangeKind::Plain);
        EXPECT_FLOAT_EQ(e->value(), c.clampsPositions ? 0.0f : 1.0f); // a switch is on for any non-zero value

        e->setValue(1.0f, ChangeSource::Internal, ChangeKind::SnapshotRecall);
        EXPECT_EQ(e->lastChangeKind(), ChangeKind::SnapshotRecall);
        EXPECT_EQ(e->text(), t->string());

        e->setLearnedExpression("CC 7 Ch 1");
        // Types that keep no learned expression still accept the call, and then read back an empty
        // one.
        EXPECT_EQ(e->learnedExpression(), c.keepsExpressions ? QString("CC 7 Ch 1") : QString());

        e->setEditable(false);
        EXPECT_FALSE(e->editable());
    }
}

TEST_F(ExternalControllerTest, FlashingChangesOnlyTheFlagOnContinuousValues)
{
    vyr::ref_ptr<Property> p = make(makeNormalizedFloatState(0.3f, 0.5f, 0.f, 1.f, 0.f, "%.2f", 0, 0));
    ExternalControllerTranslator* e = ExternalControllerTranslator::of(p->translator().get());
    ASSERT_TRUE(e);
    e->setFlashing(true);
    // Flashing is reported as a change kind of its own, so a listener can tell it from a move of
    // the value, which stays at 0.3.
    EXPECT_EQ(e->lastChangeKind(), ChangeKind::FlashingChanged);
    EXPECT_TRUE(e->flashing());
    EXPECT_FLOAT_EQ(e->value(), 0.3f);
}

TEST_F(ExternalControllerTest, TextsAndIntegersAreNotControllable)
{
    vyr::ref_ptr<Property> text = make(makeStringState("x"));
    vyr::ref_ptr<Property> number = make(makeIntegerState(1, 0, 2));
    EXPECT_EQ(ExternalControllerTranslator::of(text->translator().get()), nullptr);
    EXPECT_EQ(ExternalControllerTranslator::of(number->translator().get()), nullptr);
    // The lookup by name must agree with of(): both give null for a text.
    EXPECT_EQ(text->translator()->qt_metacast("ExternalControllerTranslator"), nullptr);
    // Null is accepted and gives null, so a caller can pass on a failed translator lookup
    // unchecked.
    EXPECT_EQ(ExternalControllerTranslator::of(nullptr), nullptr);
}

TEST_F(ExternalControllerTest, FactoryGivesEachCodeItsClass)
{
    struct Case
    {
        State value;
        const char* className;
    } cases[] = {
        {makeNormalizedFloatState(0.f, 0.f, 0.f, 1.f, 0.f, "", 0, 0), "NormalizedFloatTranslator"},
        {makeTwoStateState(0, 0, "a", "b"), "TwoStateTranslator"},
        {makeHoldActionState(0, 0, "a", "b"), "ActionHoldTranslator"},
        {makeTriggerActionState(0, 0, "a", "b"), "ActionTriggerTranslator"},
        {makeStringListState(0, 0, {"a"}), "StringListTranslator"},
        {makeStringState("a"), "StringTranslator"},
        {makeIntegerState(0, 0, 1), "IntegerTranslator"},
    };
    for (const Case& c : cases) {
        vyr::ref_ptr<Property> p = make(c.value);
        ASSERT_TRUE(p->translator()) << c.className;
        // Qt reports the most derived class that has its own meta-object, so a base class standing
        // in for the right one would show here.
        EXPECT_STREQ(p->translator()->metaObject()->className(), c.className);
    }
    // This type has no default state to offer, unlike integers and strings.
    EXPECT_TRUE(factory->createDefaultState(StateType::NormalizedFloat).isUnset());
}
