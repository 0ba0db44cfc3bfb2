#pragma once
// The node "Mixer" of one deck ("/Engine/Deck%1/Mixer"): the deck's mixer
// channel, with the effects rack below it. The engine root creates one per
// deck below the deck node and keeps a counted reference. For now the node
// publishes no properties of its own; it registers for engine events like
// every control. Built on the main thread; events may arrive on any thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

#include <cstdint>

class EngineListener;
class StateMap;

class MixerControl : public ZorletNode, public EngineObserver
{
public:
    MixerControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map);
    ~MixerControl() override;

    int32_t deckIndex() const noexcept { return m_deck; }

private:
    const int32_t m_deck;
};
