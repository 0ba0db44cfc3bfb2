#include "controls/global/FxControl.h"

#include "core/ZorletTimer.h"
#include "engine/EngineListener.h"

FxControl::FxControl(vyr::INode* parent, int32_t deck, int32_t slot, EngineListener* listener, StateMap* map,
                     ZorletTimer* timer)
    : ZorletNode(parent, "FX" + QByteArray::number(slot + 1), map, listener), m_deck(deck), m_slot(slot),
      m_timer(timer)
{
    if (listener)
        listener->addObserver(this);
}

FxControl::~FxControl()
{
    stopObserving();
}
