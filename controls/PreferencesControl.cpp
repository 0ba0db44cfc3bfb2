#include "controls/PreferencesControl.h"

#include "engine/EngineListener.h"

PreferencesControl::PreferencesControl(vyr::INode* parent, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "Preferences", map, listener)
{
    if (listener)
        listener->addObserver(this);
}

PreferencesControl::~PreferencesControl()
{
    stopObserving();
}
