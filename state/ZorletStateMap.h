#pragma once
// The application's one state map: a StateMap whose translators emit their
// change signals to QML.

#include "state/StateMap.h"

class ZorletStateMap : public StateMap
{
public:
    ZorletStateMap(ITranslatorFactory* factory, StatePipe* pipe);
    ~ZorletStateMap() override;
};
