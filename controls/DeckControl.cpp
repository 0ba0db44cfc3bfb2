#include "controls/DeckControl.h"

#include "core/ZorletTimer.h"
#include "engine/EngineListener.h"

DeckControl::DeckControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map,
                         ZorletTimer* timer)
    : ZorletNode(parent, "Deck", map, listener), m_deck(deck), m_timer(timer)
{
    if (listener)
        listener->addObserver(this);
}

DeckControl::~DeckControl()
{
    stopObserving();
}
