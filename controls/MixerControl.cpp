#include "controls/MixerControl.h"

#include "engine/EngineListener.h"

MixerControl::MixerControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "Mixer", map, listener), m_deck(deck)
{
    if (listener)
        listener->addObserver(this);
}

MixerControl::~MixerControl()
{
    stopObserving();
}
