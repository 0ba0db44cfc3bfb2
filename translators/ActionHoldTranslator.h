#pragma once
// A switch that marks its control as a button held down for its effect
// (value type 2).
// It behaves exactly as a TwoStateTranslator; controller assignments tell it
// apart by its value class name "HoldAction", and its values carry their own type
// code so that the factory gives them this class.
//
//   map->createProperty(p, path, makeHoldActionState(0, 0, "Off", "On"), false);
//
// Thread safety as for TwoStateTranslator.

#include "translators/TwoStateTranslator.h"

State makeHoldActionState(int state, int defaultState, const char* state0Name, const char* state1Name);

class ActionHoldTranslator : public TwoStateTranslator
{
    Q_OBJECT
public:
    explicit ActionHoldTranslator(Property* property);
    const char* valueClassName() const override { return "HoldAction"; }

protected:
    int32_t valueType() const override;
};
