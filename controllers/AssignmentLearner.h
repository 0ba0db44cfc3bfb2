#pragma once
// The node "AssignmentLearner" below "/Engine": learns controller
// assignments from what the user touches. The engine root creates it and
// gives it the folder of the shipped assignment files, whose
// "DefaultAssignments.xml" it uses. For now it keeps that file's path and
// publishes no properties. Main thread.

#include "core/ZorletNode.h"

#include <QString>

class StateMap;

class AssignmentLearner : public ZorletNode
{
public:
    AssignmentLearner(vyr::INode* parent, StateMap* map);
    ~AssignmentLearner() override;

    void setDefaultAssignmentsPath(const QString& folder);
    // "DefaultAssignments.xml" in that folder; empty before it was given.
    QString defaultAssignmentsFile() const { return m_defaultAssignmentsFile; }

private:
    QString m_defaultAssignmentsFile;
};
