#pragma once
// The base of the controllers that drive the state tree: a MIDI controller
// (MIDIDevice) or the computer keyboard. It carries the device's number and
// name and the services its assignments use, and declares how the controller
// device handler, the learner and the assignment editor manage a device's
// assignments without knowing its kind. Each subclass keeps its assignments
// in tables of its own.
//
//   device->removeAssignment("/Engine/Device3/Assignment12");
//   device->notifyAssignmentsChanged();     // the editor shows the change
//
// The controller device handler owns each device and deletes it through the
// virtual destructor. The references to the state map, learner and editor
// keep them alive as long as the device. Number, name and references never
// change after construction, so any thread may read them; the operations'
// threads are the subclasses' to say.

#include "state/refcounted.h"

#include <QString>

#include <cstdint>

class AssignmentLearner;
class AssignmentOperator;
class AssignmentTranslator;
class StateMap;

// Which messages a learn accepts.
namespace LearnKind {
enum : int32_t { Any = 0, Continuous = 1, Buttons = 2 };
}

// Which controllers selectLearnAssignment addresses.
namespace LearnDeviceKind {
enum : int32_t { MIDI = 0, KeyCode = 1, ScanCode = 2 };
}

class ControllerDevice
{
public:
    ControllerDevice(int32_t deviceNumber, const QString& deviceName, StateMap* map, AssignmentLearner* learner,
                     AssignmentOperator* editor);
    virtual ~ControllerDevice();
    ControllerDevice(const ControllerDevice&) = delete;
    ControllerDevice& operator=(const ControllerDevice&) = delete;

    // Sends the controller what it needs to show the current state.
    virtual void synchronize(bool resendOnly);
    // An assignment's message settings changed: its lookup tables are stale.
    virtual void rebuildAssignmentTables();
    // Learning: the next fitting control becomes an assignment of these paths.
    // learnKind is one of LearnKind; buttonLearnMode 0 plain, 1 and 4 make a
    // decrement button, 2 and 3 an increment button (with a shift path, 3 makes
    // the shifted button the decrement and 4 the increment).
    virtual void setLearnTarget(const QString& destinationPath, const QString& shiftDestinationPath,
                                const QString& feedbackSourcePath, int32_t nextAssignmentNumber,
                                int32_t learnKind, int32_t buttonLearnMode);
    virtual void removeAssignmentsForDestination(const QString& destinationPath,
                                                 const QString& shiftDestinationPath,
                                                 const QString& feedbackSourcePath);
    // Learning into one existing assignment (null ends it); deviceKind is one of LearnDeviceKind.
    virtual void selectLearnAssignment(AssignmentTranslator* translator, int32_t deviceKind);
    virtual void setButtonLearnTarget(const QString& path, int32_t nextAssignmentNumber);
    virtual void removeAssignmentsWithPath(const QString& path);
    virtual void stopLearning();
    // Asks the editor, when there is one, to refresh its view of the assignments.
    virtual void notifyAssignmentsChanged();
    // Deletes the assignment with that node path ("/Engine/Device%1/Assignment%2").
    virtual bool removeAssignment(const QString& nodePath) = 0;
    virtual void clearAssignments(bool all) = 0;

    // True when "/Engine/Device<device>/Assignment<number>" holds a value:
    // the number is taken.
    static bool assignmentNumberInUse(StateMap* map, int32_t deviceNumber, int32_t number);

    int32_t deviceNumber() const noexcept { return m_deviceNumber; }
    const QString& deviceName() const noexcept { return m_deviceName; }
    StateMap* stateMap() const noexcept { return m_stateMap.get(); }
    AssignmentLearner* learner() const noexcept { return m_learner.get(); }
    AssignmentOperator* editor() const noexcept { return m_editor.get(); }

private:
    const vyr::ref_ptr<StateMap> m_stateMap;
    const vyr::ref_ptr<AssignmentLearner> m_learner;
    const vyr::ref_ptr<AssignmentOperator> m_editor;
    const int32_t m_deviceNumber;
    const QString m_deviceName;
};
