/*
 * Fixes the third StateMap constructor argument to true.
 */
#include "state/ZorletStateMap.h"

ZorletStateMap::ZorletStateMap(ITranslatorFactory* factory, StatePipe* pipe)
    : StateMap(factory, pipe, true)
{
}

ZorletStateMap::~ZorletStateMap() = default;
