/*
 * Gives the keyboard tests a device wired to the shared state map and timer, with a learner that
 * logs its calls in order. Tests create assignments through the fixture, feed key events straight
 * into the device and then read the target properties. Whether a learned assignment is completed
 * depends on two flags in the learner, one for shifted and one for plain elements.
 */
#pragma once
// The world of the keyboard device: the input assignments' world plus the
// Control state, a learner that completes learned assignments as told and
// records how learning ended, and helpers that press and release keys.

#include "InputAssignmentTestSupport.h"

#include "controllers/AssignmentLearner.h"
#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"

#include <QStringList>

namespace assignmenttest {

class TestLearner : public AssignmentLearner
{
public:
    explicit TestLearner(StateMap* map) : AssignmentLearner(nullptr, map) {}

    Assignment* applyDefaultAssignment(Assignment* a, const QString& element, const QString& path,
                                       const QString& valueClass) override
    {
        // The three-argument form of arg fills the places in one pass, so a percent sign inside a
        // path is not taken for a place.
        calls << QStringLiteral("apply %1 %2 %3").arg(element, path, valueClass);
        const bool shift = element.startsWith(QLatin1String("Shift"));
        // An element such as "ShiftKey" follows completeShift and others follow completePlain.
        // Null reports that no default could be applied.
        return (shift ? completeShift : completePlain) ? a : nullptr;
    }
    void deleteLearnTargetAssignments() override
    {
        calls << QStringLiteral("remove");
        for (ControllerDevice* d : devices())
            d->removeAssignmentsForDestination(learnPath, learnShiftPath, QString());
    }
    void endLearning(bool unassign) override
    {
        // The call is logged before the base class runs, so calls it leads to come later in the
        // list. The bool is written as 1 or 0.
        calls << QStringLiteral("endLearning %1").arg(unassign);
        AssignmentLearner::endLearning(unassign);
    }
    void endSnapshotLearning(bool unassign) override
    {
        calls << QStringLiteral("endSnapshotLearning %1").arg(unassign);
        AssignmentLearner::endSnapshotLearning(unassign);
    }
    void dedicatedLearnDone() override
    {
        calls << QStringLiteral("dedicatedLearnDone");
        AssignmentLearner::dedicatedLearnDone();
    }

    bool completePlain = true;
    bool completeShift = true;
    QString learnPath;
    QString learnShiftPath;
    QStringList calls;
};

class KeyboardFixture : public InputAssignmentFixture
{
protected:
    vyr::ref_ptr<Property> control;
    vyr::ref_ptr<TestLearner> learner;
    std::unique_ptr<KeyboardDevice> keys;

    void SetUp() override
    {
        InputAssignmentFixture::SetUp();
        control = target("/Engine/ControlStates/Control", makeStringListState(0, 0, {"Released", "Pressed"}));
        learner = new TestLearner(map.get());
        // The device is built last because it takes the map, the learner and the timer, which must
        // exist by then.
        keys.reset(new KeyboardDevice(0, QStringLiteral("Keyboard"), map.get(), learner.get(), nullptr, timer.get()));
    }
    void TearDown() override { keys.reset(); }

    // An assignment of key (a key code, or a scan code with scan) on a destination.
    KeyInputAssignment* add(int32_t key, const QString& path, int32_t interaction = ButtonInteractionType::HoldAction,
                            bool scan = false)
    {
        KeyInputAssignment* a = keys->createAssignment(nextNumber);
        // Numbers go up in steps of two, giving 2, 4, 6 and so on, so assignments made here never
        // share a number within a test.
        nextNumber += 2;
        a->setUseScanCode(scan);
        a->setKey(key);
        a->setKeyInteraction(interaction);
        a->setDestinationPath(path);
        return a;
    }
    void press(int32_t key, int32_t scan = 0, bool repeat = false)
    {
        // The event goes in on the calling thread, so a test can press a key from a thread of its
        // own.
        keys->handleKeyEvent(KeyEvent::fromKey(true, key, scan, repeat));
    }
    void release(int32_t key, int32_t scan = 0, bool repeat = false)
    {
        keys->handleKeyEvent(KeyEvent::fromKey(false, key, scan, repeat));
    }
    void stroke(int32_t key, int32_t scan = 0)
    {
        press(key, scan);
        release(key, scan);
    }
    static QString label(Property* p) { return controller(p)->learnedExpression(); }
    // For example, deck 1 with "Deck/Play" gives "/Engine/Deck1/Deck/Play".
    static QString path(int deck, const char* leaf) { return QStringLiteral("/Engine/Deck%1/%2").arg(deck).arg(QLatin1String(leaf)); }

    int32_t nextNumber = 2;
};

} // namespace assignmenttest
