#include "controls/global/HyperFXControl.h"

#include "engine/EngineListener.h"

HyperFXControl::HyperFXControl(vyr::INode* parent, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "HyperFX", map, listener)
{
    if (listener)
        listener->addObserver(this);
}

HyperFXControl::~HyperFXControl()
{
    stopObserving();
}
