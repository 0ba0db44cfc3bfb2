#pragma once
// The node "Preferences" below "/Engine": the user's engine preferences, with
// the four calibration nodes below it. The engine root creates it and keeps a
// counted reference. For now the node publishes no properties of its own; it
// registers for engine events like every control. Built on the main thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

class EngineListener;
class StateMap;

class PreferencesControl : public ZorletNode, public EngineObserver
{
public:
    PreferencesControl(vyr::INode* parent, EngineListener* listener, StateMap* map);
    ~PreferencesControl() override;
};
