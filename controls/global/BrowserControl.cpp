#include "controls/global/BrowserControl.h"

BrowserControl::BrowserControl(vyr::INode* parent, StateMap* map) : ZorletNode(parent, "Browser", map) {}

BrowserControl::~BrowserControl()
{
    stopObserving();
}
