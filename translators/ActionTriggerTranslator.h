#pragma once
// A switch that marks its control as a button that triggers a one-shot
// action (value type 3).
// It behaves exactly as a TwoStateTranslator; controller assignments tell it
// apart by its value class name "Action", and its values carry their own type
// code so that the factory gives them this class.
//
//   map->createProperty(p, path, makeTriggerActionState(0, 0, "Idle", "Action"), false);
//
// Thread safety as for TwoStateTranslator.

#include "translators/TwoStateTranslator.h"

State makeTriggerActionState(int state, int defaultState, const char* state0Name, const char* state1Name);
// The state byte of a trigger-action value of full size, else -1.
int triggerActionIndexOf(const State& value);

class ActionTriggerTranslator : public TwoStateTranslator
{
    Q_OBJECT
public:
    explicit ActionTriggerTranslator(Property* property);
    const char* valueClassName() const override { return "Action"; }

protected:
    int32_t valueType() const override;
};
