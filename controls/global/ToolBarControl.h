#pragma once
// The node "ToolBar" below "/Engine": the tool bar's switches. The engine root creates it
// and keeps a counted reference. For now the node publishes no properties of
// its own; it registers for engine events like every control. Built on the
// main thread; engine events may arrive on any thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

class EngineListener;
class StateMap;

class ToolBarControl : public ZorletNode, public EngineObserver
{
public:
    ToolBarControl(vyr::INode* parent, EngineListener* listener, StateMap* map);
    ~ToolBarControl() override;
};
