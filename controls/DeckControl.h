#pragma once
// The node "Deck" of one deck ("/Engine/Deck%1/Deck"): transport, tempo,
// loops and cues of that deck. The engine root creates one per deck below
// the deck node and keeps a counted reference. For now the node publishes no
// properties of its own; it registers for engine events like every control.
// Built on the main thread; engine events may arrive on any thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

#include <cstdint>

class EngineListener;
class StateMap;
class ZorletTimer;

class DeckControl : public ZorletNode, public EngineObserver
{
public:
    DeckControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map, ZorletTimer* timer);
    ~DeckControl() override;

    int32_t deckIndex() const noexcept { return m_deck; }

private:
    const int32_t m_deck;
    vyr::weak_ref<ZorletTimer> m_timer;
};
