#pragma once
// The node "GigTimer" below "/Engine": the clock of the running set. The
// engine root creates it and keeps a counted reference. For now the node
// publishes no properties of its own. Built on the main thread.

#include "core/ZorletNode.h"

class EngineListener;
class StateMap;
class ZorletTimer;

class GigTimerControl : public ZorletNode
{
public:
    GigTimerControl(ZorletTimer* timer, vyr::INode* parent, EngineListener* listener, StateMap* map);
    ~GigTimerControl() override;

private:
    vyr::weak_ref<ZorletTimer> m_timer;
};
