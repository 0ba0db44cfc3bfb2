#include "controls/global/MasterControl.h"

#include "core/ZorletTimer.h"
#include "engine/EngineListener.h"

MasterControl::MasterControl(vyr::INode* parent, EngineListener* listener, StateMap* map, ZorletTimer* timer)
    : ZorletNode(parent, "Master", map, listener), m_timer(timer)
{
    if (listener)
        listener->addObserver(this);
}

MasterControl::~MasterControl()
{
    stopObserving();
}

void MasterControl::setControllerDeviceHandler(ZorletNode* handler)
{
    m_controllerDeviceHandler = handler;
}

void MasterControl::masterTempoChanged(double bpm)
{
    m_masterTempo.store(bpm, std::memory_order_release);
    m_masterTempoChanges.fetch_add(1, std::memory_order_acq_rel);
}
