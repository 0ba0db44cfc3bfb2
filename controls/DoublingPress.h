#pragma once
// A press on a deck's surface whose reaction reads the deck as it stands
// (whether it holds a loop, its cue, its quick cue lamps, its track's
// length, whether it plays). While a doubling onto the deck holds the
// user's presses (DeckWrapper::holdPressForDoubling), the reaction waits in
// their queue and runs, in the order pressed, once the copy has put the deck
// in place, reading the copy as the user sees it then; otherwise it runs now.
// Answers whether it waits.
//
//   pressOnDeck(*this, m_deck, *deck, [this](DeckWrapper& d) { d.setLoopIn(m_quantise.load()); });
//
// Threads: the caller's; a held reaction runs on the thread that releases
// the doubling's presses, with the node kept alive until then.

#include "core/IEngineWrapper.h"
#include "engine/DeckWrapper.h"
#include "engine/EngineWrapper.h"
#include "state/refcounted.h"

#include <cstdint>

template <class Node, class Press>
bool pressOnDeck(Node& node, int32_t deckIndex, DeckWrapper& deck, const Press& press)
{
    const vyr::ref_ptr<Node> keep(&node);
    const bool held = deck.holdPressForDoubling([keep, deckIndex, press] {
        vyr::ref_ptr<IEngineWrapper> handle = keep->engineWrapper();
        EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
        if (DeckWrapper* later = engine && engine->mixerAlive() ? engine->deck(deckIndex) : nullptr)
            press(*later);
    });
    if (!held)
        press(deck);
    return held;
}
