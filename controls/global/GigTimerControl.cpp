#include "controls/global/GigTimerControl.h"

#include "core/ZorletTimer.h"
#include "engine/EngineListener.h"

GigTimerControl::GigTimerControl(ZorletTimer* timer, vyr::INode* parent, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "GigTimer", map, listener), m_timer(timer)
{
}

GigTimerControl::~GigTimerControl()
{
    stopObserving();
}
