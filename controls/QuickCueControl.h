#pragma once
// The five quick cues of one deck: store, jump (and start or stop the deck
// around the jump), the lamps that show which cues exist, clear all, and the
// button mode in which the jump buttons store instead. The engine keeps the
// positions; this node keeps the buttons and lamps. DeckControl builds it
// with no name of its own, so its leaves sit beside the deck node's
// ("/Engine/Deck1/Deck/JumpToQuickCue1").
//
// Threads: a reaction runs on the thread that changed the property (main
// thread, a controller's thread); engine events arrive on the main thread
// (play state), the deck's loader thread (a new track's cues, their reset)
// or the thread that stored a cue. The state those threads share is atomic.
// The destructor leaves the listener first.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>

class DeckWrapper;
class EngineListener;
class StateMap;

class QuickCueControl : public ZorletNode, public EngineObserver
{
public:
    static constexpr int Cues = 5;

    QuickCueControl(vyr::INode* parent, EngineListener* listener, StateMap* map, int32_t deck);
    ~QuickCueControl() override;
    QuickCueControl(const QuickCueControl&) = delete;
    QuickCueControl& operator=(const QuickCueControl&) = delete;

    bool cueExists(int index) const { return index >= 0 && index < Cues && m_exists[index].load(); }

    void stateChanged(Property* property) override;

    // EngineObserver
    void quickCueChanged(int deck, int index, int position, bool exists) override;
    void quickCuesCleared(int deck) override;
    void playStateChanged(int deck, bool playing) override;

private:
    vyr::ref_ptr<Property> own(const QByteArray& name, const State& initial, int flags);
    vyr::ref_ptr<Property> observed(const QByteArray& path);
    DeckWrapper* deckFacade() const;
    void store(DeckWrapper& deck, int index);
    void jump(DeckWrapper& deck, int index);
    // The lamps and flags of all five cues off; optionally the buttons back
    // to jumping.
    void resetLamps(bool backToJump);

    const int32_t m_deck;
    vyr::ref_ptr<Property> m_jump[Cues], m_set[Cues], m_existsLamp[Cues];
    vyr::ref_ptr<Property> m_resetQuickCues, m_cueButtonMode;
    vyr::ref_ptr<Property> m_quantizeTo16th, m_relativeMode, m_controlModifier, m_externalControl, m_unload;

    std::atomic<bool> m_quantise{false}, m_relative{false}, m_external{false};
    std::atomic<bool> m_exists[Cues] = {};
    std::atomic<bool> m_playAfterJump{true}, m_setMode{false}, m_playing{false};
};
