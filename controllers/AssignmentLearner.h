#pragma once
// The node "AssignmentLearner" below "/Engine": learns controller
// assignments from what the user touches. The engine root creates it and
// gives it the folder of the shipped assignment files, whose
// "DefaultAssignments.xml" it uses. For now it keeps that file's path and
// the registered devices, and ends learning on them; it publishes no
// properties and completes no assignment from the file yet. Main thread.

#include "core/ZorletNode.h"

#include <QString>

#include <vector>

class Assignment;
class ControllerDevice;
class StateMap;

class AssignmentLearner : public ZorletNode
{
public:
    AssignmentLearner(vyr::INode* parent, StateMap* map);
    ~AssignmentLearner() override;

    void setDefaultAssignmentsPath(const QString& folder);
    // "DefaultAssignments.xml" in that folder; empty before it was given.
    QString defaultAssignmentsFile() const { return m_defaultAssignmentsFile; }

    // The devices learning reaches; a device registers itself for its lifetime.
    virtual void addDevice(ControllerDevice* device);
    virtual void removeDevice(ControllerDevice* device);
    std::vector<ControllerDevice*> devices() const { return m_devices; }

    // The assignment completed from the default assignment of that element
    // name for the destination, or null when none applies.
    virtual Assignment* applyDefaultAssignment(Assignment* assignment, const QString& elementName,
                                               const QString& destinationPath, const QString& valueClass);
    // Removes the assignments of the destination being learned on every device.
    virtual void removeLearnedDestinationAssignments();
    // End learning to a destination, learning a button, learning into a
    // selected assignment on every device; unassign first removes the
    // destination's assignments.
    virtual void endLearning(bool unassign);
    virtual void endButtonLearning(bool unassign);
    virtual void endDedicatedLearning();

private:
    QString m_defaultAssignmentsFile;
    std::vector<ControllerDevice*> m_devices;
};
