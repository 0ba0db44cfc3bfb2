#pragma once
// The node "AssignmentOperator" below "/Engine": the assignment editor's side
// of the controller mapping. Controller devices ask it to refresh its view of
// their assignments when a learned or edited assignment changed its target.
// This is the face the devices see; the editor node itself (lists, commands)
// derives from it. refresh() may be called from any thread.

#include "core/ZorletNode.h"

class StateMap;

class AssignmentOperator : public ZorletNode
{
public:
    AssignmentOperator(vyr::INode* parent, StateMap* map);
    ~AssignmentOperator() override;

    // Rebuilds the editor's view of the devices' assignments.
    virtual void refresh() = 0;
};
