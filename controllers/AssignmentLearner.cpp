#include "controllers/AssignmentLearner.h"

#include <QDir>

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
