#pragma once
// The node "ToolBar" below "/Engine": only a reserved place in the state tree,
// so that "/Engine/ToolBar" and its "children" list exist for whatever the tool bar of the user interface keeps.
// It creates no property, reacts to none and hears no engine event: it is
// an EngineObserver like every control node but is never registered with
// the listener.
//
//   vyr::ref_ptr<ToolBarControl> node(new ToolBarControl(engineRoot, listener, map));
//   engineRoot->addChild(node.get());
//
// Built and destroyed on the main thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

class EngineListener;
class StateMap;

class ToolBarControl : public ZorletNode, public EngineObserver
{
public:
    ToolBarControl(vyr::INode* parent, EngineListener* listener, StateMap* map);
    ~ToolBarControl() override;
    ToolBarControl(const ToolBarControl&) = delete;
    ToolBarControl& operator=(const ToolBarControl&) = delete;
};
