/*
 * Turns wheel, mouse and platter input for one deck into scratching, nudging and speed changes.
 * Input and settings enter through stateChanged; the handlers drive the deck and arm timers, which
 * tick runs down to end a ramp, a resting touch or a silent platter. A timer or deadline of -1 is
 * idle. m_selectedMode holds the user's mode, while the deck itself may be put in another one
 * during a touch and is set back on release. Reactions, tick and engine events share this state
 * under m_lock.
 */
#include "controls/ScratchWheelControl.h"

#include "controls/ControlValues.h"
#include "engine/DeckWrapper.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "state/StateMap.h"
#include "translators/ConstantsReader.h"
#include "translators/DeltaActionTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace controlvalue;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The platter keeps to the deck within 0.5 s of a new file or of switching
// its control; a reading arriving more than this after the last one ends
// the platter's hold.
constexpr double PlatterGrace = 0.5;
constexpr double PlatterTimeout = 0.1;
constexpr double PlatterReturnDelay = 0.05;

State platterReading()
{
    return makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 1.0f, 0.0f, "%.2f %%", 0);
}

int32_t truncated(double v)
{
    return int32_t(std::trunc(v));
}

} // namespace

double ScratchWheelControl::platterSpeedOf(double x)
{
    if (x <= 0.5)
        return 1.0 - 0.5 / x;
    return 0.5 / (1.0 - x) - 1.0;
}

ScratchWheelControl::ScratchWheelControl(Key key, vyr::INode* parent, EngineListener* listener, StateMap* map,
                                         int32_t deck, ZorletTimer* timer)
    : ZorletNode(parent, QByteArray(), map, listener), TimeReceiver(key, timer), m_deck(deck)
{
    if (listener)
        listener->addObserver(this);
    if (timer)
        timer->addReceiver(this);
    // The constant is in milliseconds and the member in seconds: the default of 60 becomes 0.06.
    if (map)
        m_rampUpTime = float(ConstantsReader(map, "/Constants/").readInt("WheelRampUpTime", 60)) * 0.001f;

    m_wheelMove = own("ExternalScratchWheelMove", makeDeltaActionState(), O | L);
    m_wheelPhaseMove = own("ExternalScratchWheelPhaseMove", makeDeltaActionState(), O | L);
    m_wheelTouch = own("ExternalScratchWheelTouch", makeTwoStateState(0, 0, "Wheel Released", "Wheel Held"), O | L);
    m_mouseScratch = own("MouseScratchOrNudge", makeDeltaActionState(), O | L);
    m_mousePhaseMove = own("MousePhaseMove", makeDeltaActionState(), O | L);
    m_mouseTouch = own("MouseScratchTouch", makeTwoStateState(0, 0, "Mouse Released", "Mouse Held"), O | L);
    m_platterSpeed = own("ExternalPlatterSpeed", platterReading(), O | L | F);
    m_platterPhaseMove = own("ExternalPlatterPhaseMove", platterReading(), O | L | F);
    m_reverse = own("Reverse", offOn(), L | F);
    // Shared with the speed node, which keeps it out of the saved state;
    // forced as it is, a saved value would never be read back anyway.
    m_platterControl = own("ExternalPlatterControlled", offOn(), O);
    m_platterRunning = own("ExternalPlatterRunning", offOn(), O | L);
    // Value 1 is "touch enabled", though the state's name reads otherwise.
    m_touchEnable = own("TouchEnable", makeTwoStateState(1, 1, "Touch Enabled", "Touch Disabled"), O | L);
    m_controlMode = own("ControlMode", makeStringListState(0, 0, {"Vinyl", "CDJ", "Hybrid"}), O | F);
    // Never switched: it lets every change through, but other code may look
    // for a filter on the mode.
    m_modeFilter = new SimpleFilter;
    if (m_controlMode)
        m_controlMode->addFilter(m_modeFilter.get());

    const QByteArray base = path();
    m_stoppedMovingTime = observed("/Engine/Preferences/WheelStoppedMovingTime");
    m_platterTolerancePref = observed("/Engine/Preferences/PlatterSpeedTolerance");
    m_speed = observed(base + "/Speed");
    m_sync = observed(base + "/Sync");
    m_externalControl = observed(base + "/ExternalControl");
    m_keyTempoLock = observed(base + "/KeyTempoLock");
    m_scratchSensitivityPref = observed("/Engine/Preferences/ScratchSensivity");
    m_nudgeSensitivityPref = observed("/Engine/Preferences/NudgeSensivity");
    m_waveformZoom = observed("/Engine/Master/WaveformZoom");
}

ScratchWheelControl::~ScratchWheelControl()
{
    if (m_controlMode)
        m_controlMode->removeFilter(m_modeFilter.get());
}

// This, not the destructor body, takes the node off the engine listener and ends its observation
// of properties.
void ScratchWheelControl::stopCallbacks()
{
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

vyr::ref_ptr<Property> ScratchWheelControl::own(const char* name, const State& initial, int flags)
{
    vyr::ref_ptr<Property> p;
    createPropertyFlags(p, name, initial, flags);
    return p;
}

vyr::ref_ptr<Property> ScratchWheelControl::observed(const QByteArray& path)
{
    vyr::ref_ptr<Property> p = stateMap() ? stateMap()->property(path) : nullptr;
    if (p)
        p->addObserver(this);
    return p;
}

DeckWrapper* ScratchWheelControl::deckFacade() const
{
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    // The facade object outlives the handle: the engine root owns it.
    return engine && engine->mixerAlive() ? engine->deck(m_deck) : nullptr;
}

// The timer is held weakly; once it is gone the time reads as 0.
double ScratchWheelControl::now() const
{
    vyr::ref_ptr<ZorletTimer> timer = m_timer.lock();
    return timer ? timer->currentTime() : 0.0;
}

// ---- Property reactions

void ScratchWheelControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p))
        return;
    // The lock must be recursive: handlers set properties such as the control mode, and the
    // reaction to that enters here again on the same thread.
    Lock lock(m_lock);
    DeckWrapper* deck = deckFacade();
    if (!deck)
        return;
    const vyr::ref_ptr<Property> changed(p);

    if (p == m_wheelTouch.get()) {
        // A release counts only after a touch was seen, so repeated "released" values do not run
        // wheelRelease again.
        if (valueOf(changed) >= 0.5f) {
            m_externalTouchOn = true;
            wheelTouch(*deck);
        } else if (m_externalTouchOn) {
            m_externalTouchOn = false;
            wheelRelease(*deck);
        }
    } else if (p == m_controlMode.get()) {
        controlModeChanged(*deck, indexOf(changed));
    } else if (p == m_touchEnable.get()) {
        touchEnableChanged(*deck, isOn(changed));
    } else if (p == m_wheelMove.get()) {
        wheelMove(*deck, valueOf(changed));
    } else if (p == m_wheelPhaseMove.get()) {
        phaseMove(*deck, valueOf(changed));
    } else if (p == m_mouseScratch.get()) {
        mouseMove(*deck, valueOf(changed));
    } else if (p == m_mousePhaseMove.get()) {
        mousePhaseMove(*deck, valueOf(changed));
    } else if (p == m_mouseTouch.get()) {
        mouseTouch(*deck, valueOf(changed) != 0.0f);
    } else if (p == m_platterSpeed.get()) {
        platterSpeed(*deck, valueOf(changed));
    } else if (p == m_platterTolerancePref.get()) {
        // The first three entries stand for 1, 2 and 4 percent; any other index, also -1 for no
        // selection, gives 8 percent.
        static const float Tolerances[] = {0.01f, 0.02f, 0.04f};
        const int i = indexOf(changed);
        m_platterTolerance = i >= 0 && i < 3 ? Tolerances[i] : 0.08f;
    } else if (p == m_stoppedMovingTime.get()) {
        // The preference is in milliseconds, while tick adds up seconds.
        m_stoppedMovingSeconds = unitsOf(changed) * 0.001f;
    } else if (p == m_platterPhaseMove.get()) {
        const double x = valueOf(changed);
        // A platter in control delivers speed through this property as well. Otherwise the reading
        // is a phase nudge measured from the centre, so 0.5 moves nothing.
        if (m_platterControlled)
            platterSpeed(*deck, x);
        else
            deck->offsetPhase(truncated(m_zoomSamples * 0.1 * (x - 0.5) * 0.3 * 10.0 / 127.0 *
                                        m_nudgeSensitivity * 0.2));
    } else if (p == m_speed.get()) {
        // The fader's percentage becomes a factor: +8 gives 1.08 and -8 gives 0.92.
        m_speedFactor = unitsOf(changed) * 0.01f + 1.0f;
    } else if (p == m_sync.get()) {
        // Heard so that a sync change does not count as "anything else".
    } else if (p == m_platterControl.get()) {
        platterControlChanged(*deck, isOn(changed));
    } else if (p == m_scratchSensitivityPref.get()) {
        // The list index starts at 0, so adding 1 keeps the sensitivity above zero for a valid
        // entry; startRamp divides by it.
        m_scratchSensitivity = float(indexOf(changed) + 1);
    } else if (p == m_nudgeSensitivityPref.get()) {
        m_nudgeSensitivity = float(indexOf(changed) + 1);
    } else if (p == m_externalControl.get()) {
        m_externalControlOn = isOn(changed);
    } else if (p == m_waveformZoom.get()) {
        // The visible stretch in samples, the base for phase nudges: a zoom of 4 at 44100 Hz gives
        // 176400.
        m_zoomSamples = truncated(unitsOf(changed) * m_sampleRate);
    } else if (m_platterControlled) {
        // Anything else (key lock, a new platter running state) makes the
        // next platter reading send its speed again.
        m_lastPlatterSpeed = -1.0;
    }
}

void ScratchWheelControl::translatorChanged(Property* p, Translator*)
{
    // A new speed range changes what the fader's position means.
    if (p && p == m_speed.get()) {
        Lock lock(m_lock);
        m_speedFactor = unitsOf(m_speed) * 0.01f + 1.0f;
    }
}

// Takes over a mode chosen by the user or by this class. Vinyl switches touch on, the other modes
// switch it off.
void ScratchWheelControl::controlModeChanged(DeckWrapper& deck, int mode)
{
    if (mode < 0)
        return;
    if (mode < Cdj) {
        // The flag is set before the property, so the reaction in touchEnableChanged finds nothing
        // new and does not change the mode in turn.
        m_touchEnabled = true;
        setOn(m_touchEnable, true);
    } else {
        m_touchEnabled = false;
        setOn(m_touchEnable, false);
        // A held wheel is let go first. releaseWheel puts the deck back in the old mode, and the
        // new one is sent below.
        if (m_userTouched)
            releaseWheel(deck);
    }
    if (mode != m_selectedMode) {
        m_selectedMode = mode;
        deck.setControlMode(mode);
        // The platter can control the deck only in Vinyl mode, so choosing another mode ends its
        // control.
        if (m_platterControlled && mode != Vinyl)
            setOn(m_platterControl, false);
    }
}

void ScratchWheelControl::touchEnableChanged(DeckWrapper& deck, bool enabled)
{
    if (enabled == m_touchEnabled)
        return;
    m_touchEnabled = enabled;
    if (m_userTouched)
        releaseWheel(deck);
    // Touch and mode move together. Enabling touch in CDJ mode saves CDJ and selects Vinyl;
    // disabling it later selects CDJ again.
    if (enabled) {
        if (m_selectedMode != Vinyl)
            m_savedMode = m_selectedMode;
        setIndex(m_controlMode, Vinyl);
    } else if (m_selectedMode == Vinyl) {
        setIndex(m_controlMode, m_savedMode);
    }
}

// Either way a grace period begins in which platterSpeed ignores readings, so a value from before
// the switch cannot move the deck.
void ScratchWheelControl::platterControlChanged(DeckWrapper& deck, bool controlled)
{
    m_startedByPlay = false;
    setOn(m_platterRunning, controlled && m_deckPlaying);
    m_platterControlled = controlled;
    const double t = now();
    if (!controlled) {
        m_platterDeadline = -1.0;
        m_platterGraceUntil = t + PlatterGrace;
        // The hand-back leaves the deck in Hybrid with wheel speed on, so the user's mode and the
        // neutral wheel speed must be sent after it.
        if (m_platterActive)
            platterHandBack(deck);
        deck.setControlMode(m_selectedMode);
        deck.setWheelSpeed(0, 1.0);
        return;
    }
    if (m_userTouched)
        releaseWheel(deck);
    m_platterGraceUntil = t + PlatterGrace;
    // m_platterControlled is already true here; the reaction to this change keeps it, because the
    // new mode is Vinyl.
    if (m_selectedMode != Vinyl)
        setIndex(m_controlMode, Vinyl);
}

// ---- The wheel

void ScratchWheelControl::engage(DeckWrapper& deck)
{
    deck.setControlMode(Vinyl);
    deck.setWheelTouched(true);
    deck.beginManualMove();
}

// Ends a touch completely: the deck goes back to the user's mode, and the touch flags, the ramp
// and the stop timer are cleared together. With external control on it does nothing, so the flags
// stay as they were.
void ScratchWheelControl::releaseWheel(DeckWrapper& deck)
{
    if (m_externalControlOn)
        return;
    deck.releaseScratchWheel();
    deck.endManualMove();
    deck.setScratchSpeed(false, 0.0, 0.0);
    deck.setControlMode(m_selectedMode);
    m_rampTimer = -1.0f;
    m_autoTouched = false;
    m_userTouched = false;
    m_rampPending = false;
    m_stopTimer = -1.0;
}

void ScratchWheelControl::startRamp(DeckWrapper& deck)
{
    // A higher sensitivity shortens the ramp: with 0.06 s of ramp time, sensitivity 1 gives 0.3 s
    // and sensitivity 5 gives 0.06 s. The deck takes milliseconds, while tick compares m_rampTimer
    // in seconds.
    m_rampDuration = m_rampUpTime * 5.0f / m_scratchSensitivity;
    const double ms = double(m_rampDuration) * 1000.0;
    deck.setScratchSpeed(true, ms, ms);
    m_rampTimer = 0.0f;
}

void ScratchWheelControl::wheelTouch(DeckWrapper& deck)
{
    if (m_externalControlOn || m_platterControlled)
        return;
    // This is the touch a move after a mouse scratch waits for.
    m_retouchPending = false;
    // Touched again while the deck was being handed back. The flags are cleared before the call,
    // because wheelMove ignores moves while m_rampPending is set and would treat this one as a
    // scratch while m_userTouched is set.
    if (m_rampPending) {
        m_rampPending = false;
        m_userTouched = false;
        m_autoTouched = false;
        wheelMove(deck, 0.0);
        m_stopTimer = -1.0;
    }
    if (m_selectedMode != Vinyl)
        return;
    engage(deck);
    // Arms the stop timer, so a hand resting on the wheel without moving it also reaches the
    // standstill step in tick.
    m_stopTimer = 0.0;
    m_userTouched = true;
    m_autoTouched = false;
}

// Scales a wheel step and sends it to the deck, as a scratch when the wheel is held in Vinyl mode
// and as a nudge otherwise. It also watches a wheel that was let go but still turns.
void ScratchWheelControl::wheelMove(DeckWrapper& deck, double x)
{
    if (m_externalControlOn || m_platterControlled)
        return;
    // The mouse took the deck from a held wheel. The first move afterwards counts as a new touch,
    // as the controller sends none while the hand stays on.
    if (m_retouchPending)
        wheelTouch(deck);
    // An untouched wheel only nudges, for which the deck is put in Hybrid unless the user chose
    // CDJ.
    if (!m_userTouched && m_selectedMode != Cdj)
        deck.setControlMode(Hybrid);
    // The deck is on its way back to normal play; late steps of the wheel must not disturb it.
    if (m_rampPending)
        return;
    // One step of 1 at sensitivity 1 gives about 0.045 as a nudge (64 * 0.09 / 127) and about 3.19
    // as a scratch (64 * 18.18 / 365).
    double gain = m_nudgeSensitivity * 0.09 / 127.0;
    if (m_selectedMode == Vinyl && m_userTouched)
        gain = m_scratchSensitivity * (18.18 / 365.0);
    // Each step during a touch restarts the timer, so it runs out only when the wheel has stopped.
    if (m_userTouched)
        m_stopTimer = 0.0;
    const double e = x * 64.0 * gain;

    // Let go while the record still turns: a stop or a turn back brings the
    // deck to speed; reaching normal speed again hands it back.
    if (m_selectedMode == Vinyl && m_userTouched && m_autoTouched) {
        // Going from 0.4 to -0.1 is a stop or turn; going from 1.3 to 0.95 crosses normal speed. A
        // last move of exactly 0 counts as neither stop nor turn.
        const bool stopsOrTurns = (m_lastMove > 0.0 && e <= 0.0) || (m_lastMove < 0.0 && e >= 0.0);
        const bool crossesSpeed = (m_lastMove < 1.0 && e >= 1.0) || (m_lastMove > 1.0 && e <= 1.0);
        if (stopsOrTurns && !m_scratchSettled) {
            startRamp(deck);
            m_lastMove = e;
            return;
        }
        // The deck is let go at once, but the touch flags stay set. The stop timer restarted above
        // later lets tick call releaseWheel, which clears them.
        if (m_scratchSettled && m_deckPlaying && crossesSpeed) {
            m_rampPending = true;
            deck.releaseScratchWheel();
            deck.endManualMove();
            return;
        }
    }
    m_lastMove = e;
    deck.moveScratchWheel(e);
}

// Letting go does not end a Vinyl scratch by itself: m_autoTouched marks the wheel as spinning on,
// and the last move decides how the deck gets back.
void ScratchWheelControl::wheelRelease(DeckWrapper& deck)
{
    if (m_externalControlOn || m_platterControlled)
        return;
    m_retouchPending = false;
    if (!m_deckPlaying && m_lastMove == 0.0)
        releaseWheel(deck);
    if (m_selectedMode != Vinyl)
        return;
    m_scratchSettled = false;
    m_autoTouched = true;
    // On a playing deck a last move of 1.5 is settled and waits for the wheel to slow to normal
    // speed, and 0.5 starts the ramp at once. A backward move such as -0.5 stays unsettled, so
    // wheelMove starts the ramp when the wheel stops or turns.
    const bool belowSpeed = m_lastMove >= 0.0 && m_lastMove < 1.0;
    if (m_lastMove > 1.0 || (!m_deckPlaying && belowSpeed)) {
        m_scratchSettled = true;
    } else if (m_deckPlaying && belowSpeed) {
        startRamp(deck);
        deck.moveScratchWheel(0.0);
        m_scratchSettled = true;
        m_rampPending = true;
        // Runs alongside the ramp; whatever the wheel does now, tick releases it once this time
        // has passed.
        m_stopTimer = 0.0;
    }
}

void ScratchWheelControl::phaseMove(DeckWrapper& deck, double x)
{
    // A phase nudge and a scratch exclude each other, so the scratch ends first.
    if (m_userTouched)
        releaseWheel(deck);
    // With x = 1, sensitivity 1 and 176400 visible samples this moves 10 / 127 * 0.2 * 17640, cut
    // to 277 samples.
    deck.offsetPhase(truncated(x * 10.0 / 127.0 * m_nudgeSensitivity * 0.2 * m_zoomSamples * 0.1));
}

// ---- The mouse

void ScratchWheelControl::endMouseTouch(DeckWrapper& deck)
{
    // A wheel touched meanwhile keeps the deck.
    if (!m_userTouched) {
        deck.setControlMode(m_selectedMode);
        deck.releaseScratchWheel();
        deck.endManualMove();
    }
    m_mouseTouched = false;
}

void ScratchWheelControl::mouseTouch(DeckWrapper& deck, bool on)
{
    if (m_externalControlOn || m_platterControlled)
        return;
    if (!on) {
        endMouseTouch(deck);
        return;
    }
    // Only Vinyl has a mouse grab; in the other modes mouseMove nudges without one.
    if (m_selectedMode != Vinyl)
        return;
    // The mouse takes the deck from a held wheel, and the flag lets the wheel have it back on its
    // next move.
    if (m_userTouched) {
        releaseWheel(deck);
        m_retouchPending = true;
    }
    deck.setWheelTouched(true);
    deck.beginManualMove();
    m_mouseTouched = true;
}

void ScratchWheelControl::mouseMove(DeckWrapper& deck, double x)
{
    if (m_externalControlOn)
        return;
    // The same drag is far stronger as a scratch: x = 0.1 moves 0.02 as a nudge and 6 in Vinyl
    // mode.
    double move = x * 0.2;
    if (m_selectedMode == Vinyl) {
        if (m_userTouched) {
            releaseWheel(deck);
            m_retouchPending = true;
        }
        if (!m_mouseTouched)
            return;
        engage(deck);
        // A zero move must not restart the timer, because tick itself sends one when the timer
        // runs out.
        if (x != 0.0)
            m_mouseTimer = 0.0;
        move = x * 60.0;
    }
    deck.moveScratchWheel(move);
}

void ScratchWheelControl::mousePhaseMove(DeckWrapper& deck, double x)
{
    // Dragging the phase ends a mouse scratch, so the deck is back in the user's mode before the
    // offset is applied.
    if (m_mouseTouched) {
        deck.setControlMode(m_selectedMode);
        deck.releaseScratchWheel();
        deck.endManualMove();
        m_mouseTouched = false;
    }
    deck.offsetPhase(truncated(x * 1500.0));
}

// ---- The external platter

void ScratchWheelControl::platterSpeed(DeckWrapper& deck, double x)
{
    // Readings are ignored until tick ends the grace period by setting it to -1.
    if (m_externalControlOn || m_platterGraceUntil != -1.0)
        return;
    if (!m_platterControlled) {
        // An uncontrolled platter nudges like a wheel.
        deck.setWheelSpeed(0, 1.0);
        // The distance from the centre is the nudge, so a platter at rest (0.5) adds nothing.
        wheelMove(deck, m_nudgeSensitivity * 0.2 * 0.3 * (x - 0.5));
        return;
    }
    // Near the ends platterSpeedOf grows steeply, reaching 499 at 0.999, so such readings are
    // dropped.
    if (x < 0.001 || x > 0.999)
        return;
    const double t = now();
    if (m_lastPlatterTime < 1.0 || m_lastPlatterTime - t > PlatterTimeout) {
        m_lastPlatterTime = t;
        return;
    }
    const double h = platterSpeedOf(x);
    // The floor keeps the division below finite when the fader stands at -100 percent.
    const double l = std::max(double(m_speedFactor), 0.01);
    double m = h / l;
    // m is the platter's speed relative to the fader, snapped to 1 within the tolerance. With the
    // fader at 1.08 and a platter speed of 1.09, m is about 1.009, which a tolerance of 2 percent
    // turns into 1.
    if (std::fabs(m - 1.0) <= m_platterTolerance * std::max(std::fabs(h), 1.0))
        m = 1.0;

    // The deck is handed back after m has stayed between 0.9 and 1.1 for 0.05 s. Only the first
    // such reading sets the time, and one outside the range starts the wait anew. After a start by
    // play there is no wait.
    if (m_platterActive) {
        if (m > 0.9 && m < 1.1) {
            if (!m_platterReturning)
                m_platterReturnTime = m_startedByPlay ? t : t + PlatterReturnDelay;
            m_platterReturning = true;
        } else {
            m_platterReturning = false;
        }
    } else if (m < 0.2 || !m_deckPlaying) {
        platterTakeover(deck);
    }

    // Back to absolute speed: the platter's own, or exactly the fader's when m was snapped.
    // Changes of 0.01 or less keep the former value and so filter out jitter.
    const double v = l * m;
    if (std::fabs(v - m_lastPlatterValue) > 0.01)
        m_lastPlatterValue = float(v);
    // While the platter holds the deck each reading is sent; otherwise only a changed speed is.
    if (m_platterActive) {
        deck.moveScratchWheel(m_lastPlatterValue);
    } else if (m != m_lastPlatterSpeed) {
        m_lastPlatterSpeed = m;
        deck.setWheelSpeed(1, m);
    }
    m_lastPlatterTime = t;
    // Every accepted reading moves the deadline on; when none follows within 0.1 s, tick takes the
    // platter as stopped.
    m_platterDeadline = t + PlatterTimeout;
}

// Wheel speed is switched off before the deck is engaged, so that the platter acts through wheel
// moves alone.
void ScratchWheelControl::platterTakeover(DeckWrapper& deck)
{
    m_platterReturning = false;
    deck.setWheelSpeed(0, 1.0);
    m_platterActive = true;
    deck.setMouseScratch(true);
    engage(deck);
}

void ScratchWheelControl::platterHandBack(DeckWrapper& deck)
{
    m_platterActive = false;
    // -1 differs from any speed that platterSpeed sends to a running deck, as those are 0.2 or
    // more, so the next reading is sent.
    m_lastPlatterSpeed = -1.0;
    deck.setMouseScratch(false);
    deck.releaseScratchWheel();
    deck.endManualMove();
    deck.setControlMode(Hybrid);
    deck.setWheelSpeed(1, 1.0);
}

// ---- Engine clock

void ScratchWheelControl::tick(double t, double delta, ZorletTimer*)
{
    Lock lock(m_lock);
    DeckWrapper* deck = deckFacade();
    if (!deck)
        return;

    if (!m_externalControlOn && m_rampTimer != -1.0f) {
        m_rampTimer += float(delta);
        // The ramp ends only for a wheel that was let go; a new touch clears m_autoTouched and
        // keeps the deck.
        if (m_rampTimer > m_rampDuration && m_autoTouched) {
            deck->releaseScratchWheel();
            deck->endManualMove();
            deck->setScratchSpeed(false, 0.0, 0.0);
            deck->setControlMode(m_selectedMode);
            // With a hand-back pending the flags and the stop timer are left for the step below,
            // where releaseWheel clears them.
            if (!m_rampPending) {
                m_autoTouched = false;
                m_userTouched = false;
                m_stopTimer = -1.0;
            }
            m_rampTimer = -1.0f;
        }
    }
    if (m_stopTimer != -1.0) {
        m_stopTimer += delta;
        if (m_stopTimer > m_stoppedMovingSeconds) {
            // A wheel that was let go is released for good. One still held gets a zero move, so
            // the deck stands still under the hand.
            if (m_rampPending || m_autoTouched) {
                releaseWheel(*deck);
            } else {
                wheelMove(*deck, 0.0);
                // Must follow the zero move, which restarts the timer while the wheel is touched.
                m_stopTimer = -1.0;
            }
        }
    }
    if (m_mouseTimer != -1.0) {
        m_mouseTimer += delta;
        if (m_mouseTimer > m_mouseTimeout) {
            if (m_mouseTouched)
                mouseMove(*deck, 0.0);
            m_mouseTimer = -1.0;
        }
    }
    if (m_platterReturning && m_platterReturnTime <= t) {
        m_platterReturning = false;
        platterHandBack(*deck);
    }
    if (m_platterDeadline != -1.0 && m_platterDeadline < t) {
        // No reading for a while: the platter has stopped.
        if (m_platterControlled) {
            // The platter stopped without sending a zero, so the deck is brought to a standstill
            // in its place, after a takeover if it was still running on wheel speed.
            if (std::fabs(m_lastPlatterValue) > 0.001f)
                m_lastPlatterValue = 0.0f;
            if (!m_platterActive)
                platterTakeover(*deck);
            deck->moveScratchWheel(m_lastPlatterValue);
        } else {
            deck->setWheelSpeed(0, 1.0);
            wheelMove(*deck, 0.0);
        }
        m_platterDeadline = -1.0;
    }
    if (m_platterGraceUntil != -1.0 && m_platterGraceUntil < t)
        m_platterGraceUntil = -1.0;
}

// ---- Engine events

void ScratchWheelControl::trackLengthChanged(int deck, int, double sampleRate)
{
    if (deck != m_deck)
        return;
    // The zoom is kept in samples, so a track with another sample rate needs it worked out again.
    // Without a translator the former value stays.
    Lock lock(m_lock);
    m_sampleRate = sampleRate;
    vyr::ref_ptr<Translator> zoom = m_waveformZoom ? m_waveformZoom->translator() : nullptr;
    if (zoom)
        m_zoomSamples = truncated(unitsOf(m_waveformZoom) * sampleRate);
}

void ScratchWheelControl::newFile(int deck, const char*, bool)
{
    if (deck != m_deck)
        return;
    Lock lock(m_lock);
    DeckWrapper* facade = deckFacade();
    if (!m_platterControlled || !facade)
        return;
    // The new track starts free of the platter. The mode and wheel speed that the hand-back leaves
    // are replaced right after, and the grace period holds off readings meanwhile.
    platterHandBack(*facade);
    facade->setControlMode(m_selectedMode);
    facade->setWheelSpeed(0, 1.0);
    m_platterDeadline = -1.0;
    releaseWheel(*facade);
    m_platterGraceUntil = now() + PlatterGrace;
    if (m_selectedMode != Vinyl)
        setIndex(m_controlMode, Vinyl);
}

void ScratchWheelControl::playStateChanged(int deck, bool playing)
{
    if (deck != m_deck)
        return;
    Lock lock(m_lock);
    m_startedByPlay = false;
    // m_startedByPlay is set only when a stopped deck starts under platter control, and lets
    // platterSpeed hand the deck back without the usual delay. A repeated "playing" event clears
    // it.
    if (m_platterControlled && playing) {
        setOn(m_platterRunning, true);
        if (!m_deckPlaying) {
            m_deckPlaying = true;
            m_startedByPlay = true;
            return;
        }
    } else {
        setOn(m_platterRunning, false);
    }
    m_deckPlaying = playing;
}
