/*
 * Exercises the keyboard device as a dispatcher: a key is either taken by an active learn or
 * passed on to the assignments that match it. Destination and button learns create assignments,
 * while a learn into a selected assignment changes an existing one; the tests check which keys
 * each takes, what it replaces and when it ends. The learner is given the same paths as the device
 * and records the calls it gets. Destination learns number their assignments from a counter that
 * must stay put when a learn fails.
 */
#include "KeyboardTestSupport.h"

using namespace assignmenttest;

namespace {

constexpr int32_t KeyA = 0x41;
constexpr int32_t KeyK = 0x4B;
constexpr int32_t KeyX = 0x58;
constexpr int32_t KeyG = 0x47;

class KeyboardDeviceTest : public KeyboardFixture
{
protected:
    // A destination learn as the learner starts it.
    void learnTo(const QString& destination, const QString& shiftDestination = QString(), int32_t number = 20,
                 int32_t buttonMode = 0)
    {
        // The paths go to the learner and to the device and have to agree, since the learner takes
        // part in completing the assignment.
        learner->learnPath = destination;
        learner->learnShiftPath = shiftDestination;
        keys->setLearnTarget(destination, shiftDestination, QString(), number, LearnKind::Any, buttonMode);
    }
    void learnButton(const QString& destination, int32_t number = 30)
    {
        learner->learnPath = destination;
        keys->setButtonLearnTarget(destination, number);
    }
    size_t count() const { return keys->assignments().size(); }
};

TEST_F(KeyboardDeviceTest, ButtonLearnedAssignmentOfAKeyTakesPrecedenceUntilDeleted)
{
    add(KeyA, path(1, "Mixer/Volume"), ButtonInteractionType::TriggerAction);
    add(KeyA, path(2, "Mixer/Volume"), ButtonInteractionType::TriggerAction);
    // tellExpression marks an assignment as a learned button, and the key's other assignments then
    // stay idle. All three are triggers, so a value once reached is still there after the stroke.
    KeyInputAssignment* told = add(KeyA, path(1, "Deck/Play"), ButtonInteractionType::TriggerAction);
    told->setTellExpression(true);

    stroke(KeyA);
    EXPECT_EQ(value(play[0].get()), 1.0f);
    EXPECT_EQ(value(volume[0].get()), 0.0f);
    EXPECT_EQ(value(volume[1].get()), 0.0f);

    // Precedence only silences the plain assignments. With the button gone, both act on a single
    // stroke.
    keys->deleteAssignment(told);
    stroke(KeyA);
    EXPECT_EQ(value(volume[0].get()), 1.0f);
    EXPECT_EQ(value(volume[1].get()), 1.0f);
}

TEST_F(KeyboardDeviceTest, BackspaceDuringALearnUnassignsTheDestinationAndReachesNoAssignment)
{
    add(KeyA, path(1, "Deck/Play"));
    // A trigger stays at 1 after the release; a hold would read 0 after the stroke whether it had
    // fired or not.
    add(KeyboardDevice::KeyBackspace, path(2, "Deck/Play"), ButtonInteractionType::TriggerAction);
    learnTo(path(1, "Deck/Play"));

    stroke(KeyboardDevice::KeyBackspace);
    EXPECT_TRUE(learner->calls.contains(QStringLiteral("endLearning 1")));
    EXPECT_FALSE(keys->learnActive());
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(keys->assignments()[0]->destinationPath(), path(2, "Deck/Play"));
    EXPECT_EQ(value(play[1].get()), 0.0f); // the press went to the learn, not to the assignment
}

TEST_F(KeyboardDeviceTest, EscapeEndsALearnAndKeepsTheAssignments)
{
    add(KeyA, path(1, "Deck/Play"));
    learnTo(path(1, "Deck/Play"));
    press(KeyboardDevice::KeyEscape);
    EXPECT_TRUE(learner->calls.contains(QStringLiteral("endLearning 0")));
    EXPECT_FALSE(keys->learnActive());
    EXPECT_EQ(count(), 1u);
}

TEST_F(KeyboardDeviceTest, ReturnPassesThroughEveryLearnToItsAssignments)
{
    // Toggling from 0 turns on at the press, so a press without a release is enough to see the key
    // arrive. Both kinds of learn are active at that moment, and both must keep running.
    add(KeyboardDevice::KeyReturn, path(2, "Deck/Play"), ButtonInteractionType::ToggleValues);
    learnTo(path(1, "Deck/Play"));
    learnButton(path(3, "Deck/Play"));
    press(KeyboardDevice::KeyReturn);
    EXPECT_EQ(value(play[1].get()), 1.0f);
    EXPECT_TRUE(keys->learnActive());
    EXPECT_TRUE(keys->buttonLearnActive());
    EXPECT_EQ(count(), 1u);
}

TEST_F(KeyboardDeviceTest, ButtonLearnTakesTheHeldModifiersAsConditions)
{
    select(shift.get(), 1);
    learnButton(path(1, "Deck/Play"), 30);
    press(KeyX);
    EXPECT_FALSE(keys->buttonLearnActive());
    ASSERT_EQ(count(), 1u);
    KeyInputAssignment* a = keys->assignments()[0];
    EXPECT_EQ(a->assignmentNumber(), 30);
    EXPECT_TRUE(a->tellsExpression());
    EXPECT_EQ(a->keyInteraction(), ButtonInteractionType::HoldAction);
    EXPECT_EQ(a->conditionValue(QStringLiteral("Shift")), QStringLiteral("Pressed"));
    // Modifiers that are up are stored as Released and not left out, which ties the button to this
    // exact combination.
    EXPECT_EQ(a->conditionValue(QStringLiteral("Control")), QStringLiteral("Released"));
    EXPECT_EQ(a->conditionValue(QStringLiteral("Alt")), QStringLiteral("Released"));
    EXPECT_EQ(label(play[0].get()), QStringLiteral("Shift + X"));
    release(KeyX);

    select(shift.get(), 0);
    press(KeyX);
    EXPECT_EQ(value(play[0].get()), 0.0f);
    select(shift.get(), 1);
    press(KeyX);
    EXPECT_EQ(value(play[0].get()), 1.0f);
}

TEST_F(KeyboardDeviceTest, ButtonLearnReplacesTheLearnedButtonOfTheSameKeyAndModifiers)
{
    learnButton(path(1, "Deck/Play"), 30);
    stroke(KeyX);
    // Key and modifiers identify a learned button, so this learn deletes the first assignment
    // although its destination is another deck. The first deck's label must return to Unassigned,
    // or two decks would claim X.
    learnButton(path(2, "Deck/Play"), 32);
    stroke(KeyX);
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(keys->assignments()[0]->destinationPath(), path(2, "Deck/Play"));
    EXPECT_EQ(label(play[0].get()), QStringLiteral("Unassigned"));
    EXPECT_EQ(label(play[1].get()), QStringLiteral("X"));
}

TEST_F(KeyboardDeviceTest, LearningAKeyOfALearnedButtonIsRefusedAndTheKeyActs)
{
    KeyInputAssignment* told = add(KeyK, path(2, "Deck/Play"), ButtonInteractionType::TriggerAction);
    told->setTellExpression(true);
    // A destination learn may not take the key of a learned button. The press goes on to the
    // button, and the learn stays armed with its number still 20, ready for another key.
    learnTo(path(1, "Mixer/Volume"));
    press(KeyK);
    EXPECT_EQ(count(), 1u);
    EXPECT_TRUE(keys->learnActive());
    EXPECT_EQ(keys->nextLearnNumber(), 20);
    EXPECT_EQ(value(play[1].get()), 1.0f);
}

TEST_F(KeyboardDeviceTest, ShiftPathWithButtonModeThreeGivesIncreaseAndShiftedDecrease)
{
    // Mode 3 with a shift path makes a pair: the plain key increases the first destination, the
    // shifted key decreases the second.
    learnTo(path(1, "Mixer/Volume"), path(2, "Mixer/Volume"), 20, 3);
    press(KeyA, 38);
    ASSERT_EQ(count(), 2u);
    // The shifted twin stands first in the list although the plain one has the lower number, 20
    // against 21.
    KeyInputAssignment* shifted = keys->assignments()[0];
    KeyInputAssignment* plain = keys->assignments()[1];
    EXPECT_EQ(plain->assignmentNumber(), 20);
    EXPECT_EQ(shifted->assignmentNumber(), 21);
    EXPECT_EQ(plain->keyInteraction(), ButtonInteractionType::IncValue);
    EXPECT_EQ(shifted->keyInteraction(), ButtonInteractionType::DecValue);
    // A resolution of 1 is the whole travel, so one step goes from end to end; the shifted stroke
    // below takes volume[1] from 1 to 0.
    EXPECT_EQ(plain->incDecResolution(), 1.0f);
    EXPECT_EQ(shifted->incDecResolution(), 1.0f);
    EXPECT_TRUE(plain->hasCondition(QStringLiteral("Shift"), QStringLiteral("Released")));
    EXPECT_TRUE(shifted->hasCondition(QStringLiteral("Shift"), QStringLiteral("Pressed")));
    // The press carried scan code 38, so that is stored and matched instead of KeyA's 65.
    EXPECT_TRUE(plain->useScanCode());
    EXPECT_EQ(plain->key(), 38);
    EXPECT_FALSE(keys->learnActive());
    EXPECT_TRUE(learner->calls.contains(QStringLiteral("apply KeyAssignment %1 ContinuousValue").arg(path(1, "Mixer/Volume"))));
    release(KeyA, 38);

    select(shift.get(), 1);
    set(volume[1].get(), 1.0f);
    stroke(KeyA, 38);
    EXPECT_EQ(value(volume[1].get()), 0.0f);
    // The plain assignment wants Shift released and stays idle. The 0 also shows that the learning
    // press was not acted on, since one increase would have left 1 here.
    EXPECT_EQ(value(volume[0].get()), 0.0f);
}

TEST_F(KeyboardDeviceTest, DestinationLearnReplacesTheOtherAssignmentsOfTheKey)
{
    add(KeyA, path(3, "Deck/Play"));
    add(KeyK, path(4, "Deck/Play"));
    learnTo(path(1, "Deck/Play"));
    press(KeyA);
    // The learn removes the key's earlier assignment on deck 3 and adds its own at the end; KeyK
    // is another key and stays.
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(keys->assignments()[0]->key(), KeyK);
    EXPECT_EQ(keys->assignments()[1]->destinationPath(), path(1, "Deck/Play"));
    EXPECT_EQ(keys->nextLearnNumber(), 21);
}

TEST_F(KeyboardDeviceTest, LearnThatCannotResolveItsDestinationLeavesNumberingAndTheKeyActs)
{
    add(KeyA, path(2, "Deck/Play"), ButtonInteractionType::TriggerAction);
    // Nothing can be created for this path, so the learn keeps waiting and uses up no number,
    // while the press falls through to the key's existing assignment.
    learnTo(QStringLiteral("/Engine/Nowhere/Nothing"));
    press(KeyA);
    EXPECT_EQ(keys->nextLearnNumber(), 20);
    EXPECT_TRUE(keys->learnActive());
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(value(play[1].get()), 1.0f);
}

TEST_F(KeyboardDeviceTest, TwinCompletedWithoutThePlainAssignmentIsDeletedAndNumberingRewound)
{
    add(KeyA, path(3, "Deck/Play"));
    learner->completePlain = false;
    learnTo(path(1, "Mixer/Volume"), path(2, "Mixer/Volume"), 20);
    press(KeyA);
    EXPECT_EQ(count(), 1u); // no orphan twin, the old assignment of the key untouched
    // The old assignment has to outlive the attempt: if it were deleted before the pair is
    // complete, a failed learn would leave the key with nothing.
    EXPECT_EQ(keys->assignments()[0]->destinationPath(), path(3, "Deck/Play"));
    EXPECT_EQ(keys->nextLearnNumber(), 20);
    EXPECT_TRUE(keys->learnActive());

    // The learn is still armed, so another press is enough. The pair gets 20 and 21, which works
    // only if the failed attempt gave its numbers back, and now it does replace the old
    // assignment.
    learner->completePlain = true;
    press(KeyA);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(keys->assignments()[0]->assignmentNumber(), 21);
    EXPECT_EQ(keys->assignments()[1]->assignmentNumber(), 20);
}

TEST_F(KeyboardDeviceTest, LearnIntoASelectedAssignmentSetsTheKeyOrScanCode)
{
    KeyInputAssignment* a = add(0, path(1, "Deck/Play"));
    auto* translator = dynamic_cast<KeyInputAssignmentTranslator*>(a->assignmentTranslator().get());
    ASSERT_NE(translator, nullptr);
    translator->setLearnKey(true);
    keys->selectLearnAssignment(translator, LearnDeviceKind::KeyCode);
    EXPECT_EQ(keys->learnTarget(), a);
    press(KeyboardDevice::KeyReturn); // not learnable: passes on
    EXPECT_EQ(a->key(), 0);
    // This learn asked for a key code, so Delete itself is stored and scan code 119 is ignored.
    press(KeyboardDevice::KeyDelete, 119); // learnable here
    EXPECT_EQ(a->key(), int32_t(KeyboardDevice::KeyDelete));
    EXPECT_FALSE(a->useScanCode());
    EXPECT_FALSE(translator->learnKey());
    EXPECT_EQ(keys->learnTarget(), nullptr);
    EXPECT_TRUE(learner->calls.contains(QStringLiteral("dedicatedLearnDone")));

    keys->selectLearnAssignment(translator, LearnDeviceKind::ScanCode);
    // The learn is used up even though the key did not change, so it has to be selected again
    // before the next press.
    press(KeyG, 0); // no scan code: nothing learned, the learn still ends
    EXPECT_EQ(a->key(), int32_t(KeyboardDevice::KeyDelete));
    EXPECT_EQ(keys->learnTarget(), nullptr);
    keys->selectLearnAssignment(translator, LearnDeviceKind::ScanCode);
    press(KeyG, 42);
    EXPECT_EQ(a->key(), 42);
    EXPECT_TRUE(a->useScanCode());
    // KeyA is not the key that was learned, but it arrives with scan code 42 and so plays the
    // deck.
    press(KeyA, 42);
    EXPECT_EQ(value(play[0].get()), 1.0f);
}

TEST_F(KeyboardDeviceTest, WithoutALearnerKeysGoStraightToTheAssignments)
{
    // This device has no learner, so a learn target must not swallow the key: the press reaches
    // the assignment and nothing new is created.
    keys.reset(new KeyboardDevice(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get()));
    add(KeyA, path(1, "Deck/Play"), ButtonInteractionType::TriggerAction);
    keys->setLearnTarget(path(2, "Deck/Play"), QString(), QString(), 20, LearnKind::Any, 0);
    press(KeyA);
    EXPECT_EQ(value(play[0].get()), 1.0f);
    EXPECT_EQ(count(), 1u);
}

TEST_F(KeyboardDeviceTest, RemovalOperations)
{
    KeyInputAssignment* onDeck = add(KeyA, path(1, "Deck/Play"));
    // Following the deck switch makes the removal below compare this assignment without its deck
    // number, so asking for deck 3 removes it although it was made for deck 1.
    onDeck->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
    KeyInputAssignment* shifted = add(KeyK, path(2, "Deck/Play"));
    shifted->addCondition(QStringLiteral("Shift"));
    shifted->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Pressed"));
    // Shares its destination with the shifted one but has no Shift condition, so removal by shift
    // path must spare it.
    add(KeyX, path(2, "Deck/Play"));
    KeyInputAssignment* told = add(KeyG, path(4, "Deck/Play"));
    told->setTellExpression(true);

    // Deck-neutral for the deck-following one; the shift path only for Shift = Pressed.
    keys->removeAssignmentsForDestination(path(3, "Deck/Play"), path(2, "Deck/Play"), QString());
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(keys->assignments()[0]->key(), KeyX);

    EXPECT_FALSE(keys->removeAssignment(QStringLiteral("/Engine/Device0/Assignment99")));
    // With false, learned buttons are kept, so told is what remains.
    keys->clearAssignments(false);
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(keys->assignments()[0], told);
    // The result tells whether the path named an assignment: false for Assignment99 above, true
    // here.
    EXPECT_TRUE(keys->removeAssignment(told->nodePath()));
    EXPECT_EQ(count(), 0u);
    stroke(KeyG);
    EXPECT_EQ(value(play[3].get()), 0.0f);
}

TEST_F(KeyboardDeviceTest, DeviceRegistersWithTheLearnerForItsLifetime)
{
    ASSERT_EQ(learner->devices().size(), 1u);
    EXPECT_EQ(learner->devices()[0], keys.get());
    // Destroying the device must take it off the learner's list, which holds plain pointers that
    // would otherwise dangle.
    keys.reset();
    EXPECT_TRUE(learner->devices().empty());
}

} // namespace
