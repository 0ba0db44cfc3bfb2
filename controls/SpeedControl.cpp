#include "controls/SpeedControl.h"

#include "controls/ControlValues.h"
#include "controls/DoublingPress.h"
#include "core/ZorletTimer.h"
#include "engine/DeckWrapper.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "state/StateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/Translator.h"
#include "translators/TwoStateTranslator.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace controlvalue;

namespace {

constexpr double Ranges[] = {0.04, 0.08, 0.1, 0.2, 0.5, 1.0};
constexpr int RangeCount = int(sizeof(Ranges) / sizeof(Ranges[0]));
constexpr int DefaultRange = 1;
constexpr double Multipliers[] = {0.25, 1.0 / 3.5, 1.0 / 3.0, 0.4, 0.5, 1.0 / 1.5, 1.0,
                                  1.5,  2.0,       2.5,       3.0, 3.5, 4.0};
constexpr int MultiplierCount = int(sizeof(Multipliers) / sizeof(Multipliers[0]));
constexpr int NeutralMultiplier = 6;
// A multiplier that would take either tempo past this is not applied.
constexpr double HighestMultipliedTempo = 599.0;
// Tapped and typed tempos outside this range reset the tempo.
constexpr double LowestTempo = 20.0;
constexpr double HighestTempo = 400.0;

State trigger(const char* a, const char* b) { return makeTriggerActionState(0, 0, a, b); }

bool tempoInRange(double bpm) { return bpm > LowestTempo && bpm < HighestTempo; }

void setRangeOf(const vyr::ref_ptr<Property>& p, float lo, float hi)
{
    if (vyr::ref_ptr<NormalizedFloatTranslator> t = p ? p->translator<NormalizedFloatTranslator>() : nullptr)
        t->setRange(lo, hi);
}

// The motor speed a controller's platter follows: the ratio, 0 to 2, halved.
float motorSpeed(double ratio) { return float(std::clamp(ratio, 0.0, 2.0) * 0.5); }

} // namespace

double SpeedControl::rangeOf(int index)
{
    return index >= 0 && index < RangeCount ? Ranges[index] : Ranges[DefaultRange];
}

double SpeedControl::multiplierOf(int index)
{
    return index >= 0 && index < MultiplierCount ? Multipliers[index] : 1.0;
}

int SpeedControl::indexOfMultiplier(double multiplier)
{
    for (int i = 0; i < MultiplierCount; ++i)
        if (Multipliers[i] == multiplier)
            return i;
    return NeutralMultiplier;
}

int SpeedControl::widenedRange(int index, double ratio)
{
    // A speed on the range's edge (1.08 on 8 %) fits it: the float it
    // arrives as lies a hair beyond.
    const double distance = std::fabs(ratio - 1.0) - 1e-6;
    while (rangeOf(index) < distance && index < RangeCount - 1)
        ++index;
    return index;
}

SpeedControl::SpeedControl(vyr::INode* parent, EngineListener* listener, StateMap* map, int32_t deck,
                           ZorletTimer* timer)
    : ZorletNode(parent, QByteArray(), map, listener), m_deck(deck)
{
    if (listener)
        listener->addObserver(this);
    m_tap.reset(new ZorletTimer::Receiver<TempoTap>(timer, this));
    m_djRange = DefaultRange;

    m_speed = own("Speed", makeNormalizedFloatState(0.5f, 0.5f, -8.0f, 8.0f, 0.01f, "%.2f %%", 0), O | L | F);
    m_speedState = own("SpeedState", makeNormalizedFloatState(0.5f, 0.5f, -8.0f, 8.0f, 0.0f, "%.1f %%", 0), O);
    m_speedNeutral = own("SpeedNeutral", makeTwoStateState(0, 0, "Not Neutral", "Neutral"), 0);
    m_platterMotorSpeed =
        own("ExternalPlatterMotorSpeed", makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 1.0f, 0.0f, "%.1f %%", 0), 0);
    m_platterControlled = own("ExternalPlatterControlled", offOn(), O);
    const QStringList ranges = {"4%", "8%", "10%", "20%", "50%", "100%"};
    m_speedRange = own("SpeedRange", makeStringListState(DefaultRange, DefaultRange, ranges), O | L);
    m_currentBpm = own("CurrentBPM", makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 500.0f, 0.01f, "%.1f", 0), O | L | F);
    m_tapTempo = own("TapTempo", trigger("Idle", "Tapped"), O);
    m_songLoaded = own("SongLoaded", makeTwoStateState(0, 0, "No Song", "Song Loaded"), 0);
    const QStringList multipliers = {"*1/4", "*1/3.5", "*1/3", "*1/2.5", "*1/2", "*1/1.5", "*1",
                                     "*1.5", "*2",     "*2.5", "*3",     "*3.5", "*4"};
    m_tempoMultiplier =
        own("TempoMultiplier", makeStringListState(NeutralMultiplier, NeutralMultiplier, multipliers), O | L | F);
    m_resetTempo = own("ResetTempo", trigger("Idle", "Action"), O);
    m_setOriginalTempo = own("SetOriginalTempo", makeStringState(""), O);

    const QByteArray base = path();
    m_externalControl = observed(base + "/ExternalControl");
    m_relativeSpeedMode = observed(base + "/RelativeSpeedMode");
    m_anchorEditMode = observed("/Engine/Master/AnchorEditMode");
    m_trackHasAnchors = observed(base + "/TrackHasAnchors");
    m_sync = observed(base + "/Sync");

    m_flattenTempo = own("FlattenTempo", makeTwoStateState(1, 1, "Off", "On"), O | L | F);
    m_masterDeck = observed("/Engine/Master/MasterDeck");
    m_instantDoubling = observed(base + "/InstantDoubling");
    m_resetSpeedOnFileLoad = observed("/Engine/Preferences/ResetSpeedOnFileLoad");
    m_addAnchorAtNowLine = observed(base + "/AddAnchorAtNowLine", false);
}

SpeedControl::~SpeedControl()
{
    // No tick may reach the node once its teardown begins.
    m_tap.reset();
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

vyr::ref_ptr<Property> SpeedControl::own(const char* name, const State& initial, int flags)
{
    vyr::ref_ptr<Property> p;
    createPropertyFlags(p, name, initial, flags);
    return p;
}

vyr::ref_ptr<Property> SpeedControl::observed(const QByteArray& path, bool observe)
{
    vyr::ref_ptr<Property> p = stateMap() ? stateMap()->property(path) : nullptr;
    if (p && observe)
        p->addObserver(this);
    return p;
}

DeckWrapper* SpeedControl::deckFacade() const
{
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    // The facade object outlives the handle: the engine root owns it.
    return engine && engine->mixerAlive() ? engine->deck(m_deck) : nullptr;
}

QString SpeedControl::filePath() const
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    return m_filePath;
}

double SpeedControl::faderRatio() const
{
    return double(unitsOf(m_speed)) * 0.01 + 1.0;
}

// ---- Common steps

void SpeedControl::updateSpeedEditability()
{
    bool editable;
    if (m_lineMode.load()) {
        setValue(m_speed, 0.5f);
        editable = false;
    } else {
        editable = !(m_external.load() || (m_syncOn.load() && m_masterDeckIndex.load() != m_deck));
    }
    setEditable(m_speed, editable);
    setEditable(m_tapTempo, editable);
    setEditable(m_currentBpm, editable);
    if (editable && !m_speedEditable.load()) {
        // Unlocked: the fader takes the speed the deck plays now, without
        // sending it back to the engine.
        m_speedCopyGuard = true;
        setValue(m_speed, valueOf(m_speedState));
        m_speedCopyGuard = false;
    }
    m_speedEditable = editable;
}

void SpeedControl::updateFlattenEditability()
{
    bool useGrid = false;
    bool editable = false;
    if (m_hasAnchors.load() && !m_lineMode.load() && (!m_syncOn.load() || m_masterDeckIndex.load() == m_deck)) {
        editable = true;
        useGrid = m_flatten.load();
    }
    m_useGridTempo = useGrid;
    setEditable(m_flattenTempo, editable);
}

void SpeedControl::updateBpmDisplay(bool force)
{
    if (m_tapping.load())
        return;
    const float grid = m_gridTempo.load();
    float bpm;
    if (m_useGridTempo.load() && !m_anchorEditOn.load() && grid > 0.0f)
        bpm = float(grid * m_playbackFactor.load());
    else if (!(grid > 0.0f))
        return;
    else
        bpm = m_tempoAtPosition.load() * m_displayRatio.load();
    m_shownBpm = bpm;
    if (std::fabs(m_lastBpmWritten.load() - bpm) > 0.001f || force) {
        setUnits(m_currentBpm, bpm < 0.0001f ? 0.0f : bpm);
        m_lastBpmWritten = bpm;
    }
}

void SpeedControl::resetTempo()
{
    if (m_lineMode.load())
        return;
    setValue(m_speed, 0.5f);
    std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
    m_multiplier = 1.0;
    m_multiplierBase = 1.0;
    m_gridBase = 1.0;
    m_unconfirmed = false;
    m_multiplierIntoLoad.store(0.0);
    showMultiplier(NeutralMultiplier);
    m_newFilePending = false;
    if (DeckWrapper* deck = deckFacade()) {
        deck->resetTempo();
        deck->flattenTempo();
        deck->setSpeed(m_speedRatio.load(), true, true);
    }
}

// ---- Property handler

void SpeedControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p))
        return;
    DeckWrapper* deck = deckFacade();
    if (!deck)
        return;

    if (p == m_speed.get()) {
        if (m_external.load() || m_speedCopyGuard.load())
            return;
        const float value = valueOf(m_speed);
        const bool neutral = value > 0.499f && value < 0.5001f;
        if (isOn(m_speedNeutral) != neutral)
            setOn(m_speedNeutral, neutral);
        const double ratio = faderRatio();
        m_speedRatio = ratio;
        m_speedStopped = ratio < 1e-05;
        setValue(m_speedState, value);
        deck->setSpeed(ratio, true, false);
        setValue(m_platterMotorSpeed, motorSpeed(ratio));
    } else if (p == m_speedRange.get()) {
        if (!m_rangeSetBySpeed.load())
            m_djRange = indexOf(m_speedRange);
        const float percent = float(rangeOf(indexOf(m_speedRange)) * 100.0);
        const float units = unitsOf(m_speed);
        // The new range alone would move the fader to another percent; that
        // passing speed is not sent, only the one set back.
        m_speedCopyGuard = true;
        setRangeOf(m_speed, -percent, percent);
        m_speedCopyGuard = false;
        // Changed for a speed the engine plays: the fader is set to that
        // speed afterwards, and its old percent must not replace it.
        if (!m_rangeFollowsEngine.load())
            setUnits(m_speed, units);
        setRangeOf(m_speedState, -percent, percent);
    } else if (p == m_currentBpm.get()) {
        const float units = unitsOf(m_currentBpm);
        if (units != m_shownBpm.load())
            m_shownBpm = units;
    } else if (p == m_platterControlled.get()) {
        m_platterOn = isOn(m_platterControlled);
    } else if (p == m_tempoMultiplier.get()) {
        std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
        const int index = indexOf(m_tempoMultiplier);
        if (m_showing)
            return;
        if (m_copyingFromSource.load()) {
            adoptMultiplier(index);
            return;
        }
        // On a deck that doubles another the press waits for the copy, as
        // every press there does, and acts from the multiplier it shows.
        pressOnDeck(*this, m_deck, *deck, [this, index](DeckWrapper& d) {
            std::lock_guard<std::recursive_mutex> held(m_multiplierLock);
            if (indexOf(m_tempoMultiplier) != index)
                writeMultiplier(index);
            pressMultiplier(d, index);
        });
    } else if (p == m_tapTempo.get()) {
        if (m_speedStopped.load())
            return;
        // Only the press counts: the release would add the anchor twice.
        if (!isOn(m_tapTempo))
            return;
        const bool loaded = m_loadState.load() == 2;
        if (m_anchorEditOn.load() && loaded) {
            setOn(m_addAnchorAtNowLine, true);
            return;
        }
        if (m_hasAnchors.load() && loaded)
            return;
        bool started = false;
        const double bpm = m_tap ? m_tap->tap(&started) : -1.0;
        if (started)
            deck->tapTempo(true);
        if (bpm > 0.0)
            tempoTapped(bpm, 0, false);
    } else if (p == m_resetTempo.get()) {
        if (!isOn(m_resetTempo))
            return;
        pressOnDeck(*this, m_deck, *deck, [this](DeckWrapper& d) {
            std::unique_lock<std::recursive_mutex> lock(m_multiplierLock);
            const bool track = trackState(d) != Track::None;
            lock.unlock();
            if (!track)
                return;
            m_tapping = false;
            if (m_tap)
                m_tap->reset();
            resetTempo();
        });
    } else if (p == m_setOriginalTempo.get()) {
        vyr::ref_ptr<Translator> t = m_setOriginalTempo->translator();
        const double bpm = t ? double(t->toFloat()) : 0.0;
        // The fader the tempo was typed at, also where the press waits for a
        // doubling's copy and the fader moves meanwhile.
        const double ratio = ratioForTempoPress(deck);
        pressOnDeck(*this, m_deck, *deck, [this, bpm, ratio](DeckWrapper& d) {
            {
                std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
                if (trackState(d) == Track::None)
                    return;
            }
            if (tempoInRange(bpm)) {
                setTrackTempo(bpm, -1, ratio);
            } else {
                m_tapping = false;
                updateBpmDisplay(true);
            }
        });
    } else if (p == m_anchorEditMode.get()) {
        m_anchorEditOn = isOn(m_anchorEditMode);
    } else if (p == m_trackHasAnchors.get()) {
        m_hasAnchors = isOn(m_trackHasAnchors);
        updateFlattenEditability();
    } else if (p == m_sync.get()) {
        m_syncOn = isOn(m_sync);
        updateSpeedEditability();
        updateFlattenEditability();
    } else if (p == m_masterDeck.get()) {
        m_masterDeckIndex = indexOf(m_masterDeck);
        updateSpeedEditability();
        updateFlattenEditability();
    } else if (p == m_relativeSpeedMode.get()) {
        m_relativeSpeed = isOn(m_relativeSpeedMode);
    } else if (p == m_externalControl.get()) {
        const bool was = m_external.exchange(isOn(m_externalControl));
        updateSpeedEditability();
        if (was && !m_external.load()) {
            // Back from external control: the deck plays the fader's speed again.
            const double ratio = faderRatio();
            speedChanged(m_deck, ratio, false, ratio);
        }
    } else if (p == m_flattenTempo.get()) {
        const bool on = isOn(m_flattenTempo);
        deck->setSpeedHold(on);
        if (on != m_flatten.load()) {
            m_flatten = on;
            m_speedRatio = faderRatio();
            deck->setSpeed(m_speedRatio.load(), true, false);
        }
        updateFlattenEditability();
        updateBpmDisplay(false);
    } else if (p == m_instantDoubling.get()) {
        const bool on = isOn(m_instantDoubling);
        m_doubling = on;
        // A doubling begins, or has ended: what its copy brought is the
        // deck's from here.
        std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
        if (on)
            m_doublingCut = false;
        m_copyAdopted = false;
    } else if (p == m_resetSpeedOnFileLoad.get()) {
        m_resetSpeedOnLoad = isOn(m_resetSpeedOnFileLoad);
    }
}

SpeedControl::Track SpeedControl::trackState(DeckWrapper& deck) const
{
    // A load asked for whose newFile this node has not handled: a press
    // belongs to that track, not to the one shown. Its newFile takes what
    // was pressed (m_multiplierIntoLoad), whichever thread it comes on.
    const bool pending = deck.loadPending();
    const int state = m_loadState.load();
    if (pending && (deck.trackAsked() != m_announced || state == 0))
        return Track::Asked;
    if (state == 1 || (state == 2 && pending))
        return Track::Announced;
    return state == 2 ? Track::Loaded : Track::None;
}

void SpeedControl::pressMultiplier(DeckWrapper& deck, int index)
{
    const Track track = trackState(deck);
    if (track == Track::None) {
        // No tempo to scale: *1, which a load that fails later leaves shown.
        m_multiplier = 1.0;
        m_shownIndex = NeutralMultiplier;
        if (index != NeutralMultiplier)
            writeMultiplier(NeutralMultiplier);
        return;
    }
    const double m = multiplierOf(index);
    if (track == Track::Asked) {
        // The track on its way starts from *1 on a grid of its own; the
        // engine keeps the step for it, and newFile shows it.
        const double was = m_multiplierIntoLoad.load();
        m_shownIndex = index;
        if (m != (was > 0.0 ? was : 1.0)) {
            deck.multiplyTempoTo(m, HighestMultipliedTempo);
            m_multiplierIntoLoad.store(m);
        }
        return;
    }
    if (track != Track::Loaded || !m_trackTempoKnown.load()) {
        // The tempo shown is the track's only once the deck has reported
        // it: until then (loading, a first analysis, loaded or given a
        // typed tempo a moment ago) the engine scales whatever tempo the
        // track has, from the multiplier its grid holds.
        m_shownIndex = index;
        if (m != m_multiplier.load()) {
            deck.multiplyTempoTo(m / m_gridBase, HighestMultipliedTempo);
            m_multiplier = m;
            m_newFilePending = true;
            m_unconfirmed = true;
        }
        return;
    }
    if (m == m_multiplier.load()) {
        m_shownIndex = index;
        return;
    }
    const double k = m / m_multiplierBase.load();
    const double t1 = m_tempoAtPosition.load() * k;
    const double t2 = m_gridTempo.load() * k;
    if (t1 <= HighestMultipliedTempo && t2 <= HighestMultipliedTempo) {
        m_shownIndex = index;
        m_multiplier = m;
        m_gridBase = m;
        m_newFilePending = true;
        deck.setTempo(t1, 0, true);
        return;
    }
    // Past the highest tempo: the deck keeps its tempo, and shows the
    // multiplier that tempo was made with.
    writeMultiplier(m_shownIndex);
}

void SpeedControl::adoptMultiplier(int index)
{
    if (m_doublingCut) {
        // The copy of a doubling cut meanwhile: the deck lets its track go.
        writeMultiplier(m_shownIndex);
        return;
    }
    if (!m_copyAdopted) {
        m_copyAdopted = true;
        m_multiplierBeforeCopy = m_multiplier.load();
        m_shownBeforeCopy = m_shownIndex;
    }
    const double m = multiplierOf(index);
    m_multiplier = m;
    m_multiplierBase = m;
    m_gridBase = m;
    m_multiplierIntoLoad.store(0.0);
    m_unconfirmed = false;
    m_newFilePending = false;
    // The tempo this deck last reported is not the copy's: the next press
    // scales the grid until the deck reports it.
    m_trackTempoKnown = false;
    m_shownIndex = index;
}

void SpeedControl::doublingCut()
{
    std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
    m_doublingCut = true;
    if (m_copyAdopted) {
        // A load or an eject follows the cut at once, and replaces the
        // track the copy gave its tempo: only what the deck shows, and the
        // multiplier it shows it from, come back.
        m_copyAdopted = false;
        m_multiplier = m_multiplierBeforeCopy;
        m_shownIndex = m_shownBeforeCopy;
    }
    if (indexOf(m_tempoMultiplier) != m_shownIndex)
        writeMultiplier(m_shownIndex);
}

void SpeedControl::showMultiplier(int index)
{
    const bool pressWaiting = indexOf(m_tempoMultiplier) != m_shownIndex;
    m_shownIndex = index;
    if (!pressWaiting)
        writeMultiplier(index);
}

void SpeedControl::writeMultiplier(int index)
{
    m_showing = true;
    setIndex(m_tempoMultiplier, index);
    m_showing = false;
}

void SpeedControl::confirmMultiplier(DeckWrapper& deck)
{
    if (!m_unconfirmed || deck.loadPending())
        return;
    const double held = deck.controlsTempoMultiplier();
    if (held > 0.0) {
        const double applied = held * m_gridBase;
        for (int i = 0; i < MultiplierCount; ++i)
            if (std::fabs(Multipliers[i] - applied) < 1e-6 * applied && Multipliers[i] != m_multiplier.load()) {
                m_multiplier = Multipliers[i];
                m_multiplierBase = Multipliers[i];
                showMultiplier(i);
                break;
            }
    }
    if (m_loadState.load() == 2)
        m_unconfirmed = false;
}

double SpeedControl::ratioForTempoPress(DeckWrapper* deck) const
{
    // A track still to be announced gets the fader set back to 0 % then,
    // unless a doubling gives it its source's.
    if (deck && m_resetSpeedOnLoad.load() && !m_doubling.load()) {
        std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
        if (trackState(*deck) == Track::Asked)
            return 1.0;
    }
    return m_speedRatio.load();
}

// ---- Tap listener

void SpeedControl::tempoTapped(double bpm, int anchor, bool final)
{
    if (!tempoInRange(bpm)) {
        resetTempo();
        return;
    }
    if (!final) {
        m_tapping = true;
        setUnits(m_currentBpm, float(bpm));
        // What the display shows now, so the track's tempo replaces it
        // after the series even when the tempo did not change meanwhile.
        m_lastBpmWritten = float(bpm);
        return;
    }
    setTrackTempo(bpm, anchor, ratioForTempoPress(deckFacade()));
}

void SpeedControl::setTrackTempo(double bpm, int anchor, double ratio)
{
    m_tapping = false;
    DeckWrapper* deck = deckFacade();
    std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
    m_multiplierBase = 1.0;
    m_multiplier = 1.0;
    m_gridBase = 1.0;
    m_unconfirmed = false;
    m_multiplierIntoLoad.store(0.0);
    showMultiplier(NeutralMultiplier);
    m_newFilePending = true;
    // The deck reports the new tempo at its next idle: a multiplier pressed
    // before then scales the grid as the engine holds it, not the tempo
    // reported before this one.
    m_trackTempoKnown = false;
    if (ratio > 0.0 && deck)
        deck->setTempo(bpm / ratio, anchor, true);
}

// ---- Engine events

void SpeedControl::externalSpeedChanged(int deck, int, double speed, double playbackFactor)
{
    if (deck == m_deck && m_external.load())
        speedChanged(deck, speed, false, playbackFactor);
}

void SpeedControl::speedChanged(int deck, double speed, bool keepRange, double playbackFactor)
{
    if (deck != m_deck)
        return;
    float display;
    if (!m_external.load()) {
        const bool followsSpeed = !m_lineMode.load() || (m_useGridTempo.load() && !m_anchorEditOn.load());
        display = followsSpeed ? float(speed) : 1.0f;
    } else {
        display = m_loadState.load() > 0 && speed >= 0.1 ? float(speed) : 1.0f;
    }
    m_displayRatio = display;
    m_playbackFactor = playbackFactor;
    updateBpmDisplay(false);
    // The fader shows the speed the deck plays whenever something other than
    // the fader set it: a speed set directly (a script, a new master deck's
    // repitch, sync), or any speed while the fader is locked (a deck that
    // follows another). Its own changes come back with keepRange and stay as
    // they are, so a change still travelling never moves it back.
    const bool follow = m_loadState.load() > 0 && !m_external.load() && !m_lineMode.load()
                        && (!keepRange || !m_speedEditable.load());
    if (!keepRange || follow) {
        const int index = indexOf(m_speedRange);
        const int widened = widenedRange(index, display);
        // A range widened for the engine goes back to the DJ's once the speed
        // fits that again; only where the fader shows the engine's speed, so
        // it never moves under the DJ's hand.
        const int back = follow ? widenedRange(m_djRange.load(), display) : index;
        int wanted = index;
        if (widened != index) {
            qInfo("Deck %d: speed %.4f lies beyond the %.0f %% range, which widens to %.0f %%", m_deck + 1,
                  double(display), rangeOf(index) * 100.0, rangeOf(widened) * 100.0);
            wanted = widened;
        } else if (back < index) {
            qInfo("Deck %d: speed %.4f fits the %.0f %% range again", m_deck + 1, double(display),
                  rangeOf(back) * 100.0);
            wanted = back;
        }
        if (wanted != index) {
            m_rangeFollowsEngine = follow;
            m_rangeSetBySpeed = true;
            setIndex(m_speedRange, wanted);
            m_rangeSetBySpeed = false;
            m_rangeFollowsEngine = false;
        }
    }
    if (m_loadState.load() > 0)
        setUnits(m_speedState, (display - 1.0f) * 100.0f);
    if (follow)
        m_speedRatio = double(display);
    if (follow && std::fabs(faderRatio() - double(display)) > 1e-6) {
        m_speedCopyGuard = true;
        setUnits(m_speed, (display - 1.0f) * 100.0f);
        m_speedCopyGuard = false;
        const float value = valueOf(m_speed);
        const bool neutral = value > 0.499f && value < 0.5001f;
        if (isOn(m_speedNeutral) != neutral)
            setOn(m_speedNeutral, neutral);
    }
    if (m_platterOn.load() && playbackFactor != m_speedRatio.load()) {
        m_speedRatio = playbackFactor;
        setValue(m_platterMotorSpeed, motorSpeed(playbackFactor));
    }
}

void SpeedControl::tempoChanged(int deck, double bpm, bool, double gridBpm)
{
    if (deck != m_deck)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
    m_tempoAtPosition = float(bpm);
    m_gridTempo = float(gridBpm);
    if (bpm > 0.0)
        m_trackTempoKnown = true;
    updateBpmDisplay(false);
    // A grid with a tempo has taken or refused what was pressed.
    if (DeckWrapper* facade = bpm > 0.0 ? deckFacade() : nullptr)
        confirmMultiplier(*facade);
    if (m_newFilePending.load() && !m_platterOn.load() && bpm > 0.0) {
        m_newFilePending = false;
        m_multiplierBase = m_multiplier.load();
    }
}

void SpeedControl::lineModeChanged(int deck, bool line)
{
    if (deck != m_deck || m_lineMode.load() == line)
        return;
    m_lineMode = line;
    updateSpeedEditability();
    updateFlattenEditability();
}

void SpeedControl::newFile(int deck, const char* path, bool)
{
    if (deck != m_deck)
        return;
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        m_filePath = path ? QString::fromUtf8(path) : QString();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
        if (DeckWrapper* facade = deckFacade())
            m_announced = facade->trackAnnounced();
        // A multiplier pressed since the deck was asked for this track is
        // the track's: the engine holds its step for the track's grid.
        const double pressed = m_multiplierIntoLoad.exchange(0.0);
        m_multiplier = pressed > 0.0 ? pressed : 1.0;
        m_multiplierBase = 1.0;
        m_gridBase = 1.0;
        m_unconfirmed = pressed > 0.0;
        m_trackTempoKnown = false;
        m_loadState = 1;
        showMultiplier(indexOfMultiplier(m_multiplier.load()));
        m_newFilePending = true;
    }
    if (!m_doubling.load() && m_resetSpeedOnLoad.load()) {
        setValue(m_speed, 0.5f);
        m_displayRatio = 1.0f;
    }
    m_doubling = false;
    setOn(m_songLoaded, true);
}

void SpeedControl::fileLoaded(int deck)
{
    if (deck != m_deck)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
    m_loadState = 2;
    // The load has run what was pressed for it on the track's grid.
    if (DeckWrapper* facade = deckFacade())
        confirmMultiplier(*facade);
}

void SpeedControl::fileLoadingAborted(int deck)
{
    if (deck != m_deck)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_multiplierLock);
        m_loadState = 0;
        m_multiplierIntoLoad.store(0.0);
        m_unconfirmed = false;
        // A multiplier pressed for the track that did not come goes with
        // it: the deck shows the one the tempo it showed was made with.
        showMultiplier(indexOfMultiplier(m_multiplier.load()));
    }
    setOn(m_songLoaded, false);
}
