#include "controllers/AssignmentLearner.h"

#include "controllers/ControllerDevice.h"

#include <QDir>

#include <algorithm>

AssignmentLearner::AssignmentLearner(vyr::INode* parent, StateMap* map) : ZorletNode(parent, "AssignmentLearner", map)
{
}

AssignmentLearner::~AssignmentLearner()
{
    stopObserving();
}

void AssignmentLearner::setDefaultAssignmentsPath(const QString& folder)
{
    m_defaultAssignmentsFile = QDir(folder).filePath(QStringLiteral("DefaultAssignments.xml"));
}

void AssignmentLearner::addDevice(ControllerDevice* device)
{
    if (device && std::find(m_devices.begin(), m_devices.end(), device) == m_devices.end())
        m_devices.push_back(device);
}

void AssignmentLearner::removeDevice(ControllerDevice* device)
{
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
}

Assignment* AssignmentLearner::applyDefaultAssignment(Assignment*, const QString&, const QString&, const QString&)
{
    return nullptr;
}

void AssignmentLearner::removeLearnedDestinationAssignments() {}

void AssignmentLearner::endLearning(bool unassign)
{
    if (unassign)
        removeLearnedDestinationAssignments();
    for (ControllerDevice* device : devices())
        device->stopLearning();
}

void AssignmentLearner::endButtonLearning(bool unassign)
{
    if (unassign)
        removeLearnedDestinationAssignments();
    for (ControllerDevice* device : devices())
        device->setButtonLearnTarget(QString(), 0);
}

void AssignmentLearner::endDedicatedLearning()
{
    for (ControllerDevice* device : devices())
        device->selectLearnAssignment(nullptr, LearnDeviceKind::KeyCode);
}
