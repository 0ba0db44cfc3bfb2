/*
 * Carries a controller's fixed number, name and services, and gives most device operations empty
 * bodies, so that a subclass overrides just those it supports; the editor is told of changes
 * through its refresh.
 */
#include "controllers/ControllerDevice.h"

#include "controllers/AssignmentLearner.h"
#include "controllers/AssignmentOperator.h"
#include "state/StateMap.h"

ControllerDevice::ControllerDevice(int32_t deviceNumber, const QString& deviceName, StateMap* map,
                                   AssignmentLearner* learner, AssignmentOperator* editor)
    : m_stateMap(map), m_learner(learner), m_editor(editor), m_deviceNumber(deviceNumber), m_deviceName(deviceName)
{
}

ControllerDevice::~ControllerDevice() = default;

void ControllerDevice::synchronize(bool) {}
void ControllerDevice::rebuildAssignmentTables() {}
void ControllerDevice::setLearnTarget(const QString&, const QString&, const QString&, int32_t, int32_t, int32_t) {}
void ControllerDevice::removeAssignmentsForDestination(const QString&, const QString&, const QString&) {}
void ControllerDevice::selectLearnAssignment(AssignmentTranslator*, int32_t) {}
void ControllerDevice::setButtonLearnTarget(const QString&, int32_t) {}
void ControllerDevice::removeAssignmentsWithPath(const QString&) {}
void ControllerDevice::stopLearning() {}

void ControllerDevice::notifyAssignmentsChanged()
{
    if (m_editor)
        m_editor->refresh();
}

// Works from the state map alone, so a number can be checked without a device object; device 3 and
// number 12 ask for "/Engine/Device3/Assignment12". Without a map the answer is false.
bool ControllerDevice::assignmentNumberInUse(StateMap* map, int32_t deviceNumber, int32_t number)
{
    if (!map)
        return false;
    const QByteArray path =
        "/Engine/Device" + QByteArray::number(deviceNumber) + "/Assignment" + QByteArray::number(number);
    if (!map->hasProperty(path))
        return false;
    const State value = map->property(path)->state();
    // An existing property with type 0 or no bytes counts as free, so its number can be given out
    // again.
    return value.type() != 0 && value.size() > 0;
}
