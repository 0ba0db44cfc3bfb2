#include "controllers/AssignmentOperator.h"

AssignmentOperator::AssignmentOperator(vyr::INode* parent, StateMap* map)
    : ZorletNode(parent, "AssignmentOperator", map)
{
}

AssignmentOperator::~AssignmentOperator()
{
    stopObserving();
}
