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
