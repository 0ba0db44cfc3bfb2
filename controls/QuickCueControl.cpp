/*
 * Turns button presses for one deck's quick cues into engine calls and keeps the lamps in step
 * with what the engine reports. Presses and settings arrive in stateChanged: settings are copied
 * into atomic flags, and presses go to store or jump, which read those flags. Lamps take the other
 * way round, since an engine event updates m_exists and the lamp together, and jump then relies on
 * m_exists. Trigger properties are switched off again after use, and that change passes through
 * stateChanged too, so the handlers act only on the "on" state.
 */
#include "controls/QuickCueControl.h"

#include "controls/ControlValues.h"
#include "controls/DoublingPress.h"
#include "engine/DeckWrapper.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "state/StateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/TwoStateTranslator.h"

using namespace controlvalue;

QuickCueControl::QuickCueControl(vyr::INode* parent, EngineListener* listener, StateMap* map, int32_t deck)
    : ZorletNode(parent, QByteArray(), map, listener), m_deck(deck)
{
    if (listener)
        listener->addObserver(this);
    for (int i = 0; i < Cues; ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        m_jump[i] = own("JumpToQuickCue" + n, makeTriggerActionState(0, 0, "Idle", "Jump"), O);
        m_set[i] = own("SetQuickCue" + n, makeTriggerActionState(0, 0, "Idle", "Set"), O);
        m_existsLamp[i] = own("QuickCue" + n + "Exists", makeTwoStateState(0, 0, "Empty", "Exists"), 0);
    }
    m_resetQuickCues = own("ResetQuickCues", makeTriggerActionState(0, 0, "Idle", "Reset"), O);
    m_cueButtonMode = own("CueButtonMode", makeTwoStateState(0, 0, "Jump", "Set"), O);

    // These properties belong to other nodes. The node itself has no name, so path() gives the
    // prefix under which the deck's own leaves are found.
    const QByteArray base = path();
    m_quantizeTo16th = observed("/Engine/Preferences/QuantizeTo16th");
    m_relativeMode = observed(base + "/RelativeMode");
    m_controlModifier = observed("/Engine/ControlStates/Control");
    m_externalControl = observed(base + "/ExternalControl");
    m_unload = observed(base + "/Unload");
}

QuickCueControl::~QuickCueControl()
{
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

vyr::ref_ptr<Property> QuickCueControl::own(const QByteArray& name, const State& initial, int flags)
{
    vyr::ref_ptr<Property> p;
    createPropertyFlags(p, name, initial, flags);
    return p;
}

// Returns null when there is no state map or no such property. A null member never matches in
// stateChanged, because a null p is dropped there first.
vyr::ref_ptr<Property> QuickCueControl::observed(const QByteArray& path)
{
    vyr::ref_ptr<Property> p = stateMap() ? stateMap()->property(path) : nullptr;
    if (p)
        p->addObserver(this);
    return p;
}

// Null when the engine is gone or its mixer is no longer alive, so callers must test the result on
// each use and not keep it.
DeckWrapper* QuickCueControl::deckFacade() const
{
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    // The facade object outlives the handle: the engine root owns it.
    return engine && engine->mixerAlive() ? engine->deck(m_deck) : nullptr;
}

void QuickCueControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p))
        return;
    // Without a deck the whole change is dropped, settings included: the flags below keep their
    // earlier values.
    DeckWrapper* deck = deckFacade();
    if (!deck)
        return;

    // Switching the trigger off at the end of this branch reports another change; the isOn test
    // stops that one from clearing the cues a second time.
    if (p == m_resetQuickCues.get()) {
        if (!isOn(m_resetQuickCues))
            return;
        deck->clearQuickCues(true);
        resetLamps(true);
        setOn(m_resetQuickCues, false);
    } else if (p == m_quantizeTo16th.get()) {
        m_quantise = isOn(m_quantizeTo16th);
    } else if (p == m_relativeMode.get()) {
        m_relative = isOn(m_relativeMode);
    } else if (p == m_externalControl.get()) {
        m_external = isOn(m_externalControl);
    } else if (p == m_controlModifier.get()) {
        // Any modifier state but the first ("released") holds it.
        m_playAfterJump = indexOf(m_controlModifier) <= 0;
    } else if (p == m_unload.get()) {
        // An unload darkens the lamps but leaves the button mode as the user set it.
        if (isOn(m_unload))
            resetLamps(false);
    } else if (p == m_cueButtonMode.get()) {
        m_setMode = isOn(m_cueButtonMode);
    } else {
        for (int i = 0; i < Cues; ++i) {
            // Only the press counts. The release, including the setOn(false) below, ends here
            // without a second jump or store.
            if (p == m_jump[i].get()) {
                if (!isOn(m_jump[i]))
                    return;
                // In set mode the jump button stores at its own index, so a controller with a
                // single row of buttons can do both.
                if (m_setMode.load())
                    store(*deck, i);
                else
                    pressOnDeck(*this, m_deck, *deck, [this, i](DeckWrapper& d) { jump(d, i); });
                setOn(m_jump[i], false);
                return;
            }
            if (p == m_set[i].get()) {
                if (isOn(m_set[i]))
                    store(*deck, i);
                return;
            }
        }
    }
}

// The lamp follows from the engine's report of the stored cue.
void QuickCueControl::store(DeckWrapper& deck, int index)
{
    deck.setQuickCue(index, m_quantise.load());
    // Set mode lasts for one store: this change comes back through stateChanged and clears
    // m_setMode, so the next press jumps.
    setOn(m_cueButtonMode, false);
}

void QuickCueControl::jump(DeckWrapper& deck, int index)
{
    // An empty cue leaves the deck alone, its play state included.
    if (!cueExists(index))
        return;
    const bool external = m_external.load();
    // Under timecode an absolute deck would be pulled straight back to the
    // record's position.
    if (external && !m_relative.load())
        setOn(m_relativeMode, true);
    deck.jumpToQuickCue(index);
    // With external control on, the jump moves the position only and does not start or stop the
    // deck.
    if (external)
        return;
    const bool playing = m_playing.load();
    // With the modifier released a stopped deck starts at the cue and a playing one plays on. With
    // it held a playing deck pauses at the cue and a stopped one stays stopped.
    if (m_playAfterJump.load()) {
        if (!playing)
            deck.play();
    } else if (playing) {
        deck.pause();
    }
}

void QuickCueControl::resetLamps(bool backToJump)
{
    for (int i = 0; i < Cues; ++i) {
        m_exists[i] = false;
        setOn(m_existsLamp[i], false);
    }
    if (backToJump)
        setOn(m_cueButtonMode, false);
}

// ---- Engine events

void QuickCueControl::quickCueChanged(int deck, int index, int, bool exists)
{
    // Events for other decks arrive here as well, and the index must be checked before it reaches
    // the five-entry arrays.
    if (deck != m_deck || index < 0 || index >= Cues)
        return;
    m_exists[index] = exists;
    setOn(m_existsLamp[index], exists);
}

// The engine has already reset the deck's cues for the track it now loads.
// Clearing them again through the facade would also wipe the cues of every
// other deck that holds the same file.
void QuickCueControl::quickCuesCleared(int deck)
{
    if (deck == m_deck)
        resetLamps(true);
}

// Keeps the play state that jump consults, so that play and pause are sent only when they change
// something.
void QuickCueControl::playStateChanged(int deck, bool playing)
{
    if (deck == m_deck)
        m_playing = playing;
}
