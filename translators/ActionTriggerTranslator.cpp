/*
 * Builds two-state values under the TriggerAction code, reads their state byte back, and has the
 * translator report that same code.
 */
#include "translators/ActionTriggerTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

State makeTriggerActionState(int state, int defaultState, const char* state0Name, const char* state1Name)
{
    return makeTwoStateStateOfType(StateType::TriggerAction, state, defaultState, state0Name, state1Name);
}

int triggerActionIndexOf(const State& value)
{
    uint8_t state = 0;
    // The size must match exactly, so a longer value gives -1 too.
    if (value._type != StateType::TriggerAction || value._size != TwoStateFields::Size
        || !vyr::readLE(value, 12, state))
        return -1;
    return state;
}

ActionTriggerTranslator::ActionTriggerTranslator(Property* property) : TwoStateTranslator(property) {}

int32_t ActionTriggerTranslator::valueType() const
{
    return StateType::TriggerAction;
}
