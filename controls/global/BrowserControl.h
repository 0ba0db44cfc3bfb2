#pragma once
// The node "Browser" below "/Engine": the library browser's state that
// controllers and the user interface share. The engine root creates it right
// after its own properties and keeps a counted reference. For now the node
// publishes no properties of its own. Built on the main thread.

#include "core/ZorletNode.h"

class StateMap;

class BrowserControl : public ZorletNode
{
public:
    BrowserControl(vyr::INode* parent, StateMap* map);
    ~BrowserControl() override;
};
