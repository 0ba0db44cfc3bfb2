#pragma once
// The node "FXRack" of one deck ("/Engine/Deck%1/Mixer/FXRack"), under which
// the deck's effect-slot nodes "FX1".. live. It saves the whole rack (its own
// listed leaves and every slot node's) to an ".efx" preset and loads one
// back, bypasses and clears the deck's rack, and creates the effects-preset
// folder when it is missing. The engine root creates one per deck below the
// deck's mixer node.
//
//   map->property("/Engine/Deck1/Mixer/FXRack/Save")->translator<StringTranslator>()->setString("/p/set.efx");
//
// A load restores the rack's subtree without attaching the reader to the
// state map (every other property keeps notifying meanwhile); each restored
// property's observers hear its value once, so the slots and the bypass
// reach the engine. Threads: reactions run on the thread that changed the
// property; the file work happens there, synchronously.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>

class EngineListener;
class StateMap;

class FxRackControl : public ZorletNode, public EngineObserver
{
public:
    FxRackControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map);
    ~FxRackControl() override;
    FxRackControl(const FxRackControl&) = delete;
    FxRackControl& operator=(const FxRackControl&) = delete;

    int32_t deckIndex() const noexcept { return m_deck; }

    void stateChanged(Property* property) override;

private:
    void load(const QString& fileName);
    void save(const QString& fileName);
    void ensureFolder();

    const int32_t m_deck;
    std::atomic<bool> m_loading{false};
    vyr::ref_ptr<Property> m_load, m_save, m_bypass, m_effectsPath, m_clear;
};
