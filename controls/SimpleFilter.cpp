/*
 * Decides each change by the switch alone, ignoring its stage and value.
 */
#include "controls/SimpleFilter.h"

bool SimpleFilter::filter(int32_t, const State&)
{
    return isEnabled();
}
