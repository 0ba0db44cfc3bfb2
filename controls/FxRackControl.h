#pragma once
// The node "FXRack" of one deck ("/Engine/Deck%1/Mixer/FXRack"), under which
// the deck's effect-slot nodes "FX1".. live. The engine root creates one per
// deck below the deck's mixer node and keeps a counted reference. For now the
// node publishes no properties of its own; it registers for engine events
// like every control. Built on the main thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

#include <cstdint>

class EngineListener;
class StateMap;

class FxRackControl : public ZorletNode, public EngineObserver
{
public:
    FxRackControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map);
    ~FxRackControl() override;

    int32_t deckIndex() const noexcept { return m_deck; }

private:
    const int32_t m_deck;
};
