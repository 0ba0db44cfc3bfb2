#pragma once
// The node "HyperFX" below "/Engine": the effects that act on the whole mix. The engine root creates it
// and keeps a counted reference. For now the node publishes no properties of
// its own; it registers for engine events like every control. Built on the
// main thread; engine events may arrive on any thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

class EngineListener;
class StateMap;

class HyperFXControl : public ZorletNode, public EngineObserver
{
public:
    HyperFXControl(vyr::INode* parent, EngineListener* listener, StateMap* map);
    ~HyperFXControl() override;
};
