#include "controls/LoopControl.h"

#include "controls/ControlValues.h"
#include "controls/DoublingPress.h"
#include "engine/DeckWrapper.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "state/StateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <algorithm>
#include <iterator>

using namespace controlvalue;

namespace {

State action() { return makeTriggerActionState(0, 0, "Idle", "Action"); }

// The quick-loop size of a size index: 1, 2, 4 or 8; any other index is 1.
int sizeOf(int index)
{
    return index >= 0 && index < 4 ? 1 << index : 1;
}

} // namespace

LoopControl::LoopControl(vyr::INode* parent, EngineListener* listener, StateMap* map, int32_t deck)
    : ZorletNode(parent, QByteArray(), map, listener), m_deck(deck)
{
    if (listener)
        listener->addObserver(this);
    m_loop = own("Loop", offOn(), O | L | F);
    m_loopIn = own("LoopIn", action(), O);
    m_loopInState = own("LoopInState", offOn(), 0);
    m_loopOut = own("LoopOut", action(), O);
    const auto sized = [](const char* prefix, int i, const char* suffix) {
        return prefix + QByteArray::number(sizeOf(i)) + suffix;
    };
    for (int i = 0; i < Sizes; ++i)
        m_setLoop[i] = own(sized("SetLoop", i, ""), action(), O);
    for (int i = 0; i < Sizes; ++i)
        m_setLoopShift[i] = own(sized("SetLoop", i, "Shift"), action(), O);
    for (int i = 0; i < Sizes; ++i)
        m_setLoopState[i] = own(sized("SetLoop", i, "State"), offOn(), O);
    for (int i = 0; i < Sizes; ++i)
        m_loopFactor[i] = own(sized("CurrentLoopFactor", i, ""), offOn(), L | F);

    const QByteArray base = path();
    m_quantizeTo16th = observed("/Engine/Preferences/QuantizeTo16th");
    m_loopOutMode = observed("/Engine/Preferences/LoopOutMode");
    m_quickloopSize = observed("/Engine/Preferences/QuickloopSize");
    m_quickloopMode = observed("/Engine/Preferences/QuickloopMode");
    m_relativeMode = observed(base + "/RelativeMode");
    m_unload = observed(base + "/Unload");
    m_instantDoubling = observed(base + "/InstantDoubling");
}

LoopControl::~LoopControl()
{
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

vyr::ref_ptr<Property> LoopControl::own(const QByteArray& name, const State& initial, int flags)
{
    vyr::ref_ptr<Property> p;
    createPropertyFlags(p, name, initial, flags);
    return p;
}

vyr::ref_ptr<Property> LoopControl::observed(const QByteArray& path)
{
    vyr::ref_ptr<Property> p = stateMap() ? stateMap()->property(path) : nullptr;
    if (p)
        p->addObserver(this);
    return p;
}

DeckWrapper* LoopControl::deckFacade() const
{
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    // The facade object outlives the handle: the engine root owns it.
    return engine && engine->mixerAlive() ? engine->deck(m_deck) : nullptr;
}

// Loops need the deck to follow its own transport, not the timecode's
// absolute position.
void LoopControl::relativeModeStep()
{
    if (!m_relative.load())
        setOn(m_relativeMode, true);
}

void LoopControl::showOnly(const vyr::ref_ptr<Property> (&lamps)[Sizes], int index)
{
    for (int i = 0; i < Sizes; ++i)
        setOn(lamps[i], i == index);
}

void LoopControl::clearIndicators()
{
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        for (bool& active : m_sizeActive)
            active = false;
    }
    showOnly(m_setLoopState, -1);
    showOnly(m_loopFactor, -1);
}

void LoopControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p))
        return;
    DeckWrapper* deck = deckFacade();
    if (!deck)
        return;

    if (p == m_loop.get()) {
        const bool on = isOn(m_loop);
        if (m_loopOn.exchange(on) == on)
            return;
        relativeModeStep();
        const bool quantise = m_quantise.load();
        const bool held =
            pressOnDeck(*this, m_deck, *deck, [this, on, quantise](DeckWrapper& d) { switchLoop(on, quantise, d); });
        if (held)
            loopPressHeld();
        else if (DeckWrapper::DoublingCopy::onThisThread(m_deck))
            showHeldLoop();
    } else if (p == m_loopIn.get()) {
        if (!isOn(m_loopIn))
            return;
        relativeModeStep();
        deck->setLoopIn(m_quantise.load());
        setOn(m_loopInState, true);
        setOn(m_loopIn, false);
    } else if (p == m_loopOut.get()) {
        if (!isOn(m_loopOut))
            return;
        setOn(m_loopInState, false);
        relativeModeStep();
        const bool smart = m_smartLoopOut.load();
        // Held for a doubling, the lamp lights at the press as well, and the
        // loop is the user's over what the copy brought when it is made.
        const bool held = pressOnDeck(*this, m_deck, *deck, [this, smart](DeckWrapper& d) {
            const int refusals = m_refusals.load();
            d.setLoopOut(smart);
            lightMadeLoop(refusals);
        });
        if (held) {
            m_loopOn = true;
            setOn(m_loop, true);
            loopPressHeld();
        }
        setOn(m_loopOut, false);
    } else if (p == m_quantizeTo16th.get()) {
        m_quantise = isOn(m_quantizeTo16th);
    } else if (p == m_loopOutMode.get()) {
        m_smartLoopOut = isOn(m_loopOutMode);
    } else if (p == m_quickloopSize.get()) {
        m_beatSize = isOn(m_quickloopSize);
    } else if (p == m_quickloopMode.get()) {
        const bool direct = isOn(m_quickloopMode);
        if (m_direct.exchange(direct) != direct && !m_doubling.load())
            clearIndicators();
    } else if (p == m_relativeMode.get()) {
        m_relative = isOn(m_relativeMode);
    } else if (p == m_unload.get()) {
        if (!isOn(m_unload))
            return;
        showOnly(m_setLoopState, -1);
        setOn(m_loop, false);
        setOn(m_loopInState, false);
    } else if (p == m_instantDoubling.get()) {
        m_doubling = isOn(m_instantDoubling);
        if (!m_doubling.load())
            m_heldLoop = -1;
    } else {
        for (int i = 0; i < Sizes; ++i) {
            if (p == m_setLoop[i].get() || p == m_setLoopShift[i].get()) {
                const bool shift = p == m_setLoopShift[i].get();
                if (!isOn(shift ? m_setLoopShift[i] : m_setLoop[i]))
                    return;
                relativeModeStep();
                quickLoop(*deck, i, shift);
                return;
            }
            if (p == m_setLoopState[i].get()) {
                const bool on = isOn(m_setLoopState[i]);
                std::lock_guard<std::mutex> lock(m_stateLock);
                m_sizeActive[i] = on;
                return;
            }
        }
    }
}

void LoopControl::quickLoop(DeckWrapper& deck, int size, bool shift)
{
    const bool direct = m_direct.load();
    bool changed = false;
    int sizeLamp = -1, factorLamp = -1;
    double length = 0.0;
    // What a press the engine makes no loop of puts back.
    float factorBefore = 1.0f, savedFactorBefore = 1.0f;
    int32_t sizeBefore = -1;
    bool sizeActiveBefore[Sizes], factorLitBefore[Sizes];
    for (int i = 0; i < Sizes; ++i)
        factorLitBefore[i] = isOn(m_loopFactor[i]);
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        factorBefore = m_factor;
        savedFactorBefore = m_savedFactor;
        sizeBefore = m_currentSize;
        std::copy(std::begin(m_sizeActive), std::end(m_sizeActive), std::begin(sizeActiveBefore));
        if (direct) {
            const bool anyActive = m_sizeActive[0] || m_sizeActive[1] || m_sizeActive[2] || m_sizeActive[3];
            if (anyActive && m_currentSize >= 0) {
                // The chosen size stays; the button picks the fraction of it that plays.
                m_factor = 1.0f / float(sizeOf(size));
                factorLamp = size;
                changed = true;
            } else {
                m_factor = 1.0f;
                m_currentSize = size;
                factorLamp = 0;
                sizeLamp = size;
            }
            size = m_currentSize;
        } else {
            if (size >= 0 && size < Sizes && m_sizeActive[size]) {
                m_savedFactor = m_factor;
                m_factor *= shift ? 2.0f : 0.5f;
                changed = true;
            } else {
                m_currentSize = size;
                m_factor = 1.0f;
            }
            sizeLamp = size;
        }
        length = double(m_factor) * quickLoopBeats(size);
        if (length < ShortestLoop) {
            m_factor *= 2.0f;
            length = ShortestLoop;
        }
        // The lamps written below report back here; set the mirrors now so
        // that a press on another thread in between sees the new size.
        if (sizeLamp >= 0)
            for (int i = 0; i < Sizes; ++i)
                m_sizeActive[i] = i == sizeLamp;
    }
    if (factorLamp >= 0)
        showOnly(m_loopFactor, factorLamp);
    if (sizeLamp >= 0)
        showOnly(m_setLoopState, sizeLamp);

    const bool quantise = m_quantise.load();
    const bool resize = shift && (direct || !changed);
    const int refusals = m_refusals.load();
    // Held for a doubling, the loop is the user's over what the copy brought
    // when it is made: its lamp lights again then.
    const bool held = pressOnDeck(*this, m_deck, deck, [this, length, changed, quantise, resize](DeckWrapper& d) {
        const int before = m_refusals.load();
        if (resize)
            d.resizeLoop(length, changed, quantise);
        else
            d.setLoopLength(length, changed, quantise);
        lightMadeLoop(before);
    });
    if (m_refusals.load() != refusals) {
        // No loop was made (a track that cannot hold it, no beat grid): the
        // press changes nothing, and the lamps show the loop that plays (the
        // refusal set Loop to it).
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_factor = factorBefore;
            m_savedFactor = savedFactorBefore;
            m_currentSize = sizeBefore;
            std::copy(std::begin(sizeActiveBefore), std::end(sizeActiveBefore), std::begin(m_sizeActive));
        }
        for (int i = 0; i < Sizes; ++i) {
            setOn(m_setLoopState[i], sizeActiveBefore[i]);
            setOn(m_loopFactor[i], factorLitBefore[i]);
        }
        return;
    }
    m_loopOn = true;
    setOn(m_loop, true);
    if (held)
        loopPressHeld();
}

void LoopControl::loopPressHeld()
{
    m_heldLoop = m_loopOn.load() ? 1 : 0;
}

void LoopControl::showHeldLoop()
{
    const int held = m_heldLoop.load();
    if (held < 0)
        return;
    m_loopOn = held != 0;
    setOn(m_loop, held != 0);
}

void LoopControl::lightMadeLoop(int refusals)
{
    // Refused, the engine has already set the lamp to the loop that plays.
    if (m_refusals.load() == refusals) {
        m_loopOn = true;
        setOn(m_loop, true);
    }
}

double LoopControl::quickLoopBeats(int size) const
{
    return sizeOf(size) * (m_beatSize.load() ? 1.0 : 4.0);
}

void LoopControl::switchLoop(bool on, bool quantise, DeckWrapper& d)
{
    // Held for a doubling, the switch is the user's over what the copy
    // brought: the lamp shows it again.
    m_loopOn = on;
    setOn(m_loop, on);
    if (on && !d.hasLoop()) {
        // Nothing to loop yet: the switch makes a loop as long as the "4"
        // button's, where the deck plays. The sizes stay as they were, so
        // that "4" afterwards starts its own loop instead of halving this one.
        d.setLoopLength(quickLoopBeats(2), false, quantise);
        return;
    }
    d.setLoopActive(on);
}

void LoopControl::takeCopysLoop(bool on, DeckWrapper& deck)
{
    // What the deck's loop is before the copy: a new track's none where the
    // start showed the copy's switch, else what the switch told the deck.
    const int base = m_copyLoopBase.exchange(-1);
    const bool was = base >= 0 ? base != 0 : m_loopOn.load();
    if (on != was)
        switchLoop(on, m_quantise.load(), deck);
    else
        setOn(m_loop, on);
    m_loopOn = on;
    showHeldLoop();
}

void LoopControl::showCopysLoop(bool looping)
{
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_factor = 1.0f;
        m_savedFactor = 1.0f;
        m_currentSize = -1;
    }
    m_heldLoop = -1;
    m_copyLoopBase = 0;
    m_loopOn = looping;
    setOn(m_loop, looping);
}

// ---- Engine events

void LoopControl::newFile(int deck, const char*, bool looping)
{
    if (deck != m_deck)
        return;
    // A doubled deck keeps the loop sizes and switch its doubling's start
    // showed, and what the user pressed of them since.
    if (m_doubling.load())
        return;
    clearIndicators();
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_factor = 1.0f;
        m_savedFactor = 1.0f;
        m_currentSize = -1;
    }
    m_loopOn = false;
    const bool wasOn = isOn(m_loop);
    setOn(m_loop, looping);
    // Loop already on is no change of the property, but the engine must
    // still hear that the loop it reported plays on.
    if (looping && wasOn)
        stateChanged(m_loop.get());
    setOn(m_loopInState, false);
}

void LoopControl::loopTooLong(int deck)
{
    if (deck != m_deck)
        return;
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_factor = m_savedFactor;
}

void LoopControl::loopNotMade(int deck, bool looping)
{
    if (deck != m_deck)
        return;
    m_refusals.fetch_add(1);
    // The mirror first: the Loop handler then sees no change to pass on.
    m_loopOn = looping;
    setOn(m_loop, looping);
}
