#pragma once
// The node of one effect slot, "FX1".. below a deck's "FXRack"
// ("/Engine/Deck%1/Mixer/FXRack/FX%2"). The engine root creates "NumFX" per
// deck and keeps counted references. For now the node publishes no
// properties of its own; it registers for engine events like every control.
// Built on the main thread; engine events may arrive on any thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

#include <cstdint>

class EngineListener;
class StateMap;
class ZorletTimer;

class FxControl : public ZorletNode, public EngineObserver
{
public:
    // slot: 0 and up; the node is named after slot + 1.
    FxControl(vyr::INode* parent, int32_t deck, int32_t slot, EngineListener* listener, StateMap* map,
              ZorletTimer* timer);
    ~FxControl() override;

    int32_t deckIndex() const noexcept { return m_deck; }
    int32_t slotIndex() const noexcept { return m_slot; }

private:
    const int32_t m_deck;
    const int32_t m_slot;
    vyr::weak_ref<ZorletTimer> m_timer;
};
