/*
 * Gives the HoldAction type code both to the two-state values built here and to the translator, so
 * values and translator agree on it.
 */
#include "translators/ActionHoldTranslator.h"

#include "state/StateTypes.h"

State makeHoldActionState(int state, int defaultState, const char* state0Name, const char* state1Name)
{
    return makeTwoStateStateOfType(StateType::HoldAction, state, defaultState, state0Name, state1Name);
}

ActionHoldTranslator::ActionHoldTranslator(Property* property) : TwoStateTranslator(property) {}

int32_t ActionHoldTranslator::valueType() const
{
    return StateType::HoldAction;
}
