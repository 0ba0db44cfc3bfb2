#include "controls/FxRackControl.h"

#include "engine/EngineListener.h"

FxRackControl::FxRackControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "FXRack", map, listener), m_deck(deck)
{
    if (listener)
        listener->addObserver(this);
}

FxRackControl::~FxRackControl()
{
    stopObserving();
}
