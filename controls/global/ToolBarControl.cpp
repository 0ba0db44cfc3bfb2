/*
 * Hands the fixed node name, the map and the listener to ZorletNode.
 */
#include "controls/global/ToolBarControl.h"

#include "engine/EngineListener.h"

ToolBarControl::ToolBarControl(vyr::INode* parent, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "ToolBar", map, listener)
{
}

ToolBarControl::~ToolBarControl() = default;
