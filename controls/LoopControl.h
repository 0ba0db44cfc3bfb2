#pragma once
// The loop surface of one deck: loop in and out, the loop switch, and quick
// loops of 1, 2, 4 or 8 beats or bars that halve and double ("Cut And Grow")
// or play a fraction of the chosen size ("Direct"). DeckControl builds it
// with no name of its own, so its leaves sit beside the deck node's
// ("/Engine/Deck1/Deck/SetLoop4").
//
// Threads: a reaction runs on the thread that changed the property (main
// thread, a controller's thread); newFile, loopTooLong and loopNotMade
// arrive on the deck's loader thread or the thread that asked the engine
// (within the engine call, so a press tells a refusal of its own from the
// refusal count; one raised on the audio thread comes at the next idle and
// sets the Loop lamp alone). The quick-loop state (factor, size, lamps'
// mirrors) sits under one small lock that is never held while a property
// is written or the engine is called. The destructor leaves the listener
// first.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class DeckWrapper;
class EngineListener;
class StateMap;

class LoopControl : public ZorletNode, public EngineObserver
{
public:
    LoopControl(vyr::INode* parent, EngineListener* listener, StateMap* map, int32_t deck);
    ~LoopControl() override;
    LoopControl(const LoopControl&) = delete;
    LoopControl& operator=(const LoopControl&) = delete;

    void stateChanged(Property* property) override;

    // An instant doubling's start on a deck that loads the track: the loop
    // sizes start afresh, as on a new track, with the size lamps the
    // doubling brings, and the loop switch shows the copy's loop (looping)
    // without telling the deck, until the copy makes it the deck's.
    void showCopysLoop(bool looping);
    // The copy of an instant doubling switches the deck's loop as its
    // source's (on), whatever the switch shows already; a loop press held
    // for the doubling keeps its lamp (showHeldLoop). The copy's own call.
    void takeCopysLoop(bool on, DeckWrapper& deck);

    // EngineObserver
    void newFile(int deck, const char* path, bool looping) override;
    void loopTooLong(int deck) override;
    void loopNotMade(int deck, bool looping) override;

    // The shortest loop a quick loop makes, in beats.
    static constexpr double ShortestLoop = 1.0 / 256.0;

private:
    static constexpr int Sizes = 4;

    vyr::ref_ptr<Property> own(const QByteArray& name, const State& initial, int flags);
    vyr::ref_ptr<Property> observed(const QByteArray& path);
    DeckWrapper* deckFacade() const;
    void relativeModeStep();
    void quickLoop(DeckWrapper& deck, int size, bool shift);
    // The loop switch's reaction: the deck's loop on or off, or a loop made
    // where none is set.
    void switchLoop(bool on, bool quantise, DeckWrapper& deck);
    // After a loop action: the lamp of the loop it made, unless the engine
    // refused it since refusals was counted.
    void lightMadeLoop(int refusals);
    // A loop press waits for a doubling onto the deck (pressOnDeck): the
    // Loop lamp shows what it makes of the loop; the deck's new track and the
    // copy's loop, which come before it, leave the lamp so (showHeldLoop).
    void loopPressHeld();
    void showHeldLoop();
    // The beats of a quick loop of that size index at factor 1: bars or
    // beats as "QuickloopSize" says.
    double quickLoopBeats(int size) const;
    // Switches every size lamp and factor lamp off.
    void clearIndicators();
    void showOnly(const vyr::ref_ptr<Property> (&lamps)[Sizes], int index);

    const int32_t m_deck;
    vyr::ref_ptr<Property> m_loop, m_loopIn, m_loopInState, m_loopOut;
    vyr::ref_ptr<Property> m_setLoop[Sizes], m_setLoopShift[Sizes], m_setLoopState[Sizes], m_loopFactor[Sizes];
    vyr::ref_ptr<Property> m_quantizeTo16th, m_loopOutMode, m_quickloopSize, m_quickloopMode, m_relativeMode,
        m_unload, m_instantDoubling;

    std::atomic<bool> m_quantise{false}, m_smartLoopOut{false}, m_beatSize{false}, m_direct{false};
    std::atomic<bool> m_loopOn{false}, m_relative{false}, m_doubling{false};
    // The deck's loop switch as a doubling's start found it, for its copy
    // (-1: no start showed the copy's).
    std::atomic<int> m_copyLoopBase{-1};
    // Loop actions the engine made no loop of.
    std::atomic<int> m_refusals{0};
    // The Loop lamp as the loop presses a doubling holds leave it (-1: none held).
    std::atomic<int> m_heldLoop{-1};

    // The quick-loop state a press reads and changes as a whole.
    std::mutex m_stateLock;
    float m_factor = 1.0f;
    float m_savedFactor = 1.0f;
    int32_t m_currentSize = -1;
    bool m_sizeActive[Sizes] = {false, false, false, false};
};
