/*
 * Relays waveform traffic between the engine, one sampler object per deck and a view. Engine
 * events become queued calls on the sampler, addressed by method name, so the samplers do their
 * work in their own threads. Gestures from the view arrive queued as well and go to the deck
 * facade or into state properties. Track length and sample rate are kept in atomics because
 * deckPhaseChanged later needs them to size its grid request. A deck out of range, or one without
 * a sampler or engine, is skipped silently.
 */
#include "controls/global/WaveFormControl.h"

#include "controls/ControlValues.h"
#include "engine/DeckWrapper.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "state/StateMap.h"

#include <QByteArray>
#include <QMetaObject>

#include <cmath>
#include <limits>

using namespace controlvalue;

namespace {

// Guards the per-deck arrays, since deck numbers arrive from outside through events and gestures.
bool isDeck(int deck)
{
    return deck >= 0 && deck < WaveFormControl::DeckCount;
}

} // namespace

// The atomics are filled before the listener can deliver anything. A length of 0 makes
// gridEntriesFor return 0, so no grid is requested until a track length has arrived.
WaveFormControl::WaveFormControl(vyr::INode* parent, EngineListener* listener, StateMap* map, QObject* view,
                                 WaveformSamplerLookup* samplers)
    : QObject(nullptr), ZorletNode(parent, "WaveForm", map, listener), m_samplers(samplers)
{
    for (int d = 0; d < DeckCount; ++d) {
        m_trackLength[d].store(0, std::memory_order_relaxed);
        m_sampleRate[d].store(44100.0, std::memory_order_relaxed);
    }
    if (listener)
        listener->addObserver(this);
    if (map) {
        for (int d = 0; d < DeckCount; ++d) {
            // Decks count from 0 in the code and from 1 in the state paths: d = 0 gives
            // "/Engine/Deck1/Deck/".
            const QByteArray base = "/Engine/Deck" + QByteArray::number(d + 1) + "/Deck/";
            DeckProperties& deck = m_decks[d];
            deck.trackHasAnchors = map->property(base + "TrackHasAnchors");
            deck.controlMode = map->property(base + "ControlMode");
            deck.mouseScratchTouch = map->property(base + "MouseScratchTouch");
            deck.mouseScratchOrNudge = map->property(base + "MouseScratchOrNudge");
            deck.mousePhaseMove = map->property(base + "MousePhaseMove");
            // Only ControlMode is observed; the other properties are just written, or compared
            // before a write.
            if (deck.controlMode)
                deck.controlMode->addObserver(this);
        }
    }
    connectGestures(view);
}

// Both registrations made in the constructor are undone here, so neither the listener nor a
// property calls into a destroyed object.
WaveFormControl::~WaveFormControl()
{
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

void WaveFormControl::connectGestures(QObject* view)
{
    if (!view)
        return;
    // The view is only known as a QObject here, so the connections go by
    // signature. Queued: a gesture is handled after the mouse handler that
    // raised it has returned.
    const auto link = [&](const char* signal, const char* slot) {
        // Signatures given as text are checked when connecting, not when compiling: a renamed
        // signal or slot only shows as a Qt warning at run time, and the gesture then does
        // nothing.
        connect(view, signal, this, slot, Qt::QueuedConnection);
    };
    link(SIGNAL(offsetPhaseChanged(int, int)), SLOT(offsetPhase(int, int)));
    link(SIGNAL(setAnchorChanged(int, int, bool)), SLOT(setAnchor(int, int, bool)));
    link(SIGNAL(setAnchorPositionChanged(int, int, int)), SLOT(setAnchorPosition(int, int, int)));
    link(SIGNAL(setTrackHasAnchorsChanged(int, bool)), SLOT(setTrackHasAnchors(int, bool)));
    link(SIGNAL(touchScratchWheelChanged(int, bool)), SLOT(touchScratchWheel(int, bool)));
    link(SIGNAL(moveScratchWheelChanged(int, float)), SLOT(moveScratchWheel(int, float)));
    link(SIGNAL(phaseMoveScratchWheelChanged(int, float)), SLOT(phaseMoveScratchWheel(int, float)));
}

QObject* WaveFormControl::samplerOf(int deck) const
{
    return isDeck(deck) && m_samplers ? m_samplers->getSampler(deck) : nullptr;
}

// The facade comes back as a plain pointer, so the caller's hold has to live as long as the facade
// is used; it keeps the engine wrapper referenced. Null means a bad deck or no engine.
DeckWrapper* WaveFormControl::deckFacade(int deck, vyr::ref_ptr<IEngineWrapper>& hold) const
{
    if (!isDeck(deck))
        return nullptr;
    hold = engineWrapper();
    EngineWrapper* engine = hold ? hold->asEngineWrapper() : nullptr;
    return engine ? engine->deck(deck) : nullptr;
}

// Gives 45 entries per second of track: 7,938,000 frames at 44,100 Hz are 180 seconds, so 270 * 10
// * 3 = 8,100. The negated comparison also rejects a NaN rate, and an empty track gives 0.
int32_t WaveFormControl::gridEntriesFor(int32_t lengthFrames, double sampleRate)
{
    if (lengthFrames < 1 || !(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return 0;
    const double entries = double(lengthFrames) * 1.5 / sampleRate * 10.0 * 3.0;
    // A tiny rate would ask for more entries than an int holds.
    if (entries >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(entries);
}

// ---- Engine events -> samplers ----

void WaveFormControl::trackLengthChanged(int deck, int length, double sampleRate)
{
    if (!isDeck(deck))
        return;
    // Stored before looking for a sampler, because deckPhaseChanged needs both values even for a
    // deck that has none.
    m_trackLength[deck].store(length, std::memory_order_release);
    m_sampleRate[deck].store(sampleRate, std::memory_order_release);
    if (QObject* sampler = samplerOf(deck)) {
        // The method name and argument type have to match the sampler's invokable method exactly;
        // a mismatch fails at run time only.
        QMetaObject::invokeMethod(sampler, "setTrackLength", Qt::QueuedConnection, Q_ARG(int, length));
        QMetaObject::invokeMethod(sampler, "setSampleRate", Qt::QueuedConnection, Q_ARG(double, sampleRate));
    }
}

void WaveFormControl::waveformDataAdded(int deck, const float* peaks, int count)
{
    // The division keeps count * sizeof(float) within an int: with 4-byte floats the limit is
    // 536,870,911 values. Zero values pass, even with a null pointer.
    if (count < 0 || count > std::numeric_limits<int>::max() / int(sizeof(float)) || (count > 0 && !peaks))
        return;
    if (QObject* sampler = samplerOf(deck)) {
        // A copy: the loader reuses its buffer as soon as the event returns.
        const QByteArray bytes(reinterpret_cast<const char*>(peaks), int(count * sizeof(float)));
        QMetaObject::invokeMethod(sampler, "addWaveformData", Qt::QueuedConnection, Q_ARG(QByteArray, bytes));
    }
}

void WaveFormControl::phaseGridChanged(int deck, const char* data, int size)
{
    if (size < 0 || (size > 0 && !data))
        return;
    if (QObject* sampler = samplerOf(deck)) {
        // Copied for the same reason as the peaks: the queued call runs after this event has
        // returned.
        const QByteArray bytes(data, size);
        QMetaObject::invokeMethod(sampler, "setPhaseGridData", Qt::QueuedConnection, Q_ARG(QByteArray, bytes));
    }
}

void WaveFormControl::newFile(int deck, const char*, bool)
{
    if (QObject* sampler = samplerOf(deck))
        QMetaObject::invokeMethod(sampler, "newFile", Qt::QueuedConnection);
}

void WaveFormControl::fileLoaded(int deck)
{
    if (QObject* sampler = samplerOf(deck))
        QMetaObject::invokeMethod(sampler, "fileLoaded", Qt::QueuedConnection);
}

void WaveFormControl::fileLoadingAborted(int deck)
{
    if (QObject* sampler = samplerOf(deck))
        QMetaObject::invokeMethod(sampler, "abortingFileLoading", Qt::QueuedConnection);
}

void WaveFormControl::loopInChanged(int deck, int position)
{
    if (QObject* sampler = samplerOf(deck))
        QMetaObject::invokeMethod(sampler, "setLoopInMarker", Qt::QueuedConnection, Q_ARG(int, position));
}

void WaveFormControl::loopOutChanged(int deck, int position)
{
    if (QObject* sampler = samplerOf(deck))
        QMetaObject::invokeMethod(sampler, "setLoopOutMarker", Qt::QueuedConnection, Q_ARG(int, position));
}

void WaveFormControl::quickCueChanged(int deck, int index, int position, bool)
{
    if (QObject* sampler = samplerOf(deck))
        QMetaObject::invokeMethod(sampler, "setQuickCueMarker", Qt::QueuedConnection, Q_ARG(int, index),
                                  Q_ARG(int, position));
}

void WaveFormControl::cuePointChanged(int deck, int position, bool)
{
    if (QObject* sampler = samplerOf(deck))
        QMetaObject::invokeMethod(sampler, "setCueMarker", Qt::QueuedConnection, Q_ARG(int, position));
}

// Sends no grid data, only a null pointer and the wanted number of entries. A 10-second track asks
// for 450.
void WaveFormControl::deckPhaseChanged(int deck)
{
    if (!isDeck(deck))
        return;
    const int32_t entries = gridEntriesFor(m_trackLength[deck].load(std::memory_order_acquire),
                                           m_sampleRate[deck].load(std::memory_order_acquire));
    if (entries < 1)
        return;
    vyr::ref_ptr<IEngineWrapper> hold;
    // The facade answers with phaseGridChanged, which goes on to the sampler.
    if (DeckWrapper* facade = deckFacade(deck, hold))
        facade->setGridData(nullptr, entries);
}

// ---- ControlMode -> samplers ----

void WaveFormControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p) || !engineWrapper())
        return;
    for (int d = 0; d < DeckCount; ++d) {
        if (p != m_decks[d].controlMode.get())
            continue;
        // The value is cut to a whole number, since the sampler's method takes an int.
        const int mode = int(unitsOf(m_decks[d].controlMode));
        if (QObject* sampler = samplerOf(d))
            QMetaObject::invokeMethod(sampler, "setScratchWheelMode", Qt::QueuedConnection, Q_ARG(int, mode));
    }
}

// ---- Gestures -> deck ----

void WaveFormControl::offsetPhase(int deck, int amount)
{
    // Declared outside the if so that the engine wrapper stays referenced during the call; the two
    // anchor gestures below follow the same pattern.
    vyr::ref_ptr<IEngineWrapper> hold;
    if (DeckWrapper* facade = deckFacade(deck, hold))
        facade->offsetPhase(amount);
}

void WaveFormControl::setAnchor(int deck, int a, bool b)
{
    vyr::ref_ptr<IEngineWrapper> hold;
    if (DeckWrapper* facade = deckFacade(deck, hold))
        facade->setAnchor(a, b);
}

void WaveFormControl::setAnchorPosition(int deck, int a, int b)
{
    vyr::ref_ptr<IEngineWrapper> hold;
    if (DeckWrapper* facade = deckFacade(deck, hold))
        facade->setAnchorPosition(a, b);
}

// Writes only when the value differs, so a repeated gesture leaves the property alone.
void WaveFormControl::setTrackHasAnchors(int deck, bool on)
{
    if (isDeck(deck) && isOn(m_decks[deck].trackHasAnchors) != on)
        setOn(m_decks[deck].trackHasAnchors, on);
}

void WaveFormControl::touchScratchWheel(int deck, bool touched)
{
    if (isDeck(deck) && isOn(m_decks[deck].mouseScratchTouch) != touched)
        setValue(m_decks[deck].mouseScratchTouch, touched ? 1.0f : 0.0f);
}

// There is no comparison here, unlike for the touch: each movement is written, even if it equals
// the last one.
void WaveFormControl::moveScratchWheel(int deck, float x)
{
    if (isDeck(deck))
        setValue(m_decks[deck].mouseScratchOrNudge, x);
}

void WaveFormControl::phaseMoveScratchWheel(int deck, float x)
{
    if (isDeck(deck))
        setValue(m_decks[deck].mousePhaseMove, x);
}
