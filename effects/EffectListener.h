#pragma once
// What an effect and its kernels need of the engine's event fan-out, one
// folder below it: the state map for their "/Constants/..." and
// "/Engine/Master/..." look-ups and the slot texts they show. The engine's
// EngineListener implements it; effects hold it through a weak handle.
//
// Threads: the text notifications are raised on the main thread only (an
// effect's idle pass); effectDelayLengthChanged may come from any thread.

#include "state/refcounted.h"

#include <string>

class StateMap;

class EffectListener : public virtual vyr::refcounted
{
public:
    // The state map held (no new reference); may be null.
    virtual StateMap* stateMap() const noexcept = 0;

    virtual void effectDelayLengthChanged(int deck, int slot, double beats) = 0;
    virtual void effectKnobLabelChanged(int deck, int slot, const std::string& text) = 0;
    virtual void effectKnobToolTipChanged(int deck, int slot, const std::string& text) = 0;
    virtual void effectKnobValueChanged(int deck, int slot, const std::string& text) = 0;
    virtual void effectButtonLabelChanged(int deck, int slot, const std::string& text) = 0;
    virtual void effectButtonToolTipChanged(int deck, int slot, const std::string& text) = 0;

protected:
    ~EffectListener() override = default;
};
