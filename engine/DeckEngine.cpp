/*
 * Works out where a deck stands for each output sample while it plays, loops, scrubs, scratches,
 * freezes, runs in reverse or follows an outside position. Calls for transport, wheel, jumps and
 * timecode change shared state such as m_position, m_controlTarget, m_wheelPosition and
 * m_shadowPosition; advance then picks one mover per block from the flags and fills in the
 * positions. Loop jumps during a block come from wrapShift, and clampToRange holds places within
 * the range. Tuning constants arrive through stateChanged and are stored atomically.
 */
#include "engine/DeckEngine.h"

#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "state/StateMap.h"
#include "translators/Translator.h"
#include "translators/TwoStateTranslator.h"

#include <algorithm>
#include <cmath>

namespace {

// The order has to match the index names used in stateChanged, because a path's place in this list
// is the index its property is found under. The static_assert below checks only the count.
const char* const ObservedPaths[] = {
    "/Constants/CdjScrubSegmentDuration",
    "/Constants/CdjMouseSensitivity",
    "/Constants/ActiveTimeCodeWheelCorrection",
    "/Constants/MaxDistanceAllowed",
    "/Constants/WheelSpeedSmoothingHighValue",
    "/Constants/WheelSpeedSmoothingLowValue",
    "/Constants/WheelAndEngineSpeedDistPercentage",
    "/Constants/ExternalControlPosTolerance",
    "/Constants/ExternalControlPosToleranceSmoothed",
    "/Constants/EnableRelativeTightenMode",
    "/Constants/ExternalControlMaxDrift",
    "/Constants/ControlDriftCorrectionLimiter",
    "/Constants/ExternalControlDriftCorrectionRate",
    "/Engine/Preferences/RelativeModeBehviour",
};

} // namespace

DeckEngine::DeckEngine(int deckIndex, EngineListener* listener, Device* device)
    : m_deckIndex(deckIndex), m_device(device)
{
    static_assert(sizeof(ObservedPaths) / sizeof(ObservedPaths[0]) == ObservedCount, "one path per constant");
    // Without a listener or a state map nothing is observed, and the constants keep their initial
    // values.
    StateMap* map = listener ? listener->stateMap() : nullptr;
    if (!map)
        return;
    // The whole list is filled before the first observer is added, since the report that follows
    // looks the property up in m_properties.
    for (int i = 0; i < ObservedCount; ++i)
        m_properties[i] = map->property(ObservedPaths[i]);
    // Each property reports its value as the observer is added.
    for (int i = 0; i < ObservedCount; ++i)
        m_properties[i]->addObserver(this);
}

DeckEngine::~DeckEngine()
{
    // The properties were handed this object's address, so observing has to end before the members
    // go.
    stopObserving();
}

// Finds the constant by comparing property pointers, then stores it in the unit the engine works
// in. A property that is not in the list, or that has no translator, changes nothing.
void DeckEngine::stateChanged(Property* property)
{
    int which = 0;
    while (which < ObservedCount && m_properties[which].get() != property)
        ++which;
    if (which == ObservedCount)
        return;
    if (which == RelativeMode) {
        // A two-state translator answers with its on state; another kind counts as on when its
        // integer is 1.
        if (vyr::ref_ptr<TwoStateTranslator> t = property->translator<TwoStateTranslator>())
            m_rotationAngleMode.store(t->isOn());
        else if (vyr::ref_ptr<Translator> t = property->translator())
            m_rotationAngleMode.store(t->toInt() == 1);
        return;
    }
    vyr::ref_ptr<Translator> t = property->translator();
    if (!t)
        return;
    const double value = t->toFloat();
    switch (which) {
    case ScrubSegment: m_scrubSegment.store(value); break;
    case MouseSensitivity: m_mouseSensitivity.store(value); break;
    case WheelCorrection: m_wheelCorrection.store(t->toInt()); break;
    case MaxDistance: m_maxDistance.store(t->toInt()); break;
    // These arrive as percentages: 90 becomes the weight 0.9 that moveWheel applies to the old
    // speed.
    case SmoothingHigh: m_smoothingHigh.store(value / 100.0); break;
    case SmoothingLow: m_smoothingLow.store(value / 100.0); break;
    case SpeedDistance: m_speedDistance.store(value / 100.0); break;
    case PosTolerance: m_posTolerance.store(t->toFloat()); break;
    case PosToleranceSmoothed: m_posToleranceSmoothed.store(t->toFloat()); break;
    case RelativeTighten: m_relativeTighten.store(t->toBool()); break;
    case MaxDrift: m_maxDrift.store(value); break;
    case DriftLimiter: m_driftLimiter.store(t->toBool()); break;
    case DriftRate: m_driftRate.store(value); break;
    default: break;
    }
}

// ---------------------------------------------------------------- settings and queries

void DeckEngine::setSourceRate(double rate) noexcept
{
    // Written as a negated comparison so that NaN is refused along with zero and negative rates;
    // the former rate and ratio then stay in force.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;
    m_sourceRate = rate;
    m_rateRatio = m_sourceRate / m_outputRate;
    // correctPosition multiplies these by the source rate again, so the rate cancels out and the
    // drift to wait for is 2500 or 900 divided by the reader speed.
    m_absTolerance = 2500.0 / rate;
    m_absToleranceUnsteady = 900.0 / rate;
}

void DeckEngine::setOutputRate(double rate) noexcept
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;
    m_outputRate = rate;
    m_rateRatio = m_sourceRate / m_outputRate;
}

// Both loop ends count as inside. During effect reverse the shadow is tested, as it is the place
// reportedPosition gives.
bool DeckEngine::isInsideLoop() const noexcept
{
    if (!m_loopActive || m_loopIn == m_loopOut)
        return false;
    const double p = m_effectReverse ? m_shadowPosition : m_position;
    return p >= m_loopIn && p <= m_loopOut;
}

// The order of the cases matters: effect reverse outranks the cue, and the cue outranks the frozen
// place. The cue applies only to a deck stopped in CDJ mode with no manual move.
double DeckEngine::reportedPosition() const noexcept
{
    if (m_effectReverse)
        return m_shadowPosition;
    if (m_cdjMode && !m_playing && !m_manualMove)
        return m_cuePosition;
    if (m_frozen)
        return m_frozenPosition;
    return m_position;
}

double DeckEngine::clampToRange(double x) const noexcept
{
    return std::max(m_minPosition, std::min(x, m_maxPosition));
}

// Returns the jump to add before a step of v from p, so that the step itself carries on across the
// loop end. With a loop from 1000 to 2000, p 1999.5 and v 1 the shift is -1000 and the step lands
// on 1000.5, which keeps the fraction. A p already past the end in the direction of travel gets no
// shift, so the deck can play on outside the loop.
double DeckEngine::wrapShift(double p, double v) const noexcept
{
    if (!loopUsable())
        return 0.0;
    if (v > 0.0 && p <= m_loopOut && m_loopOut <= p + v)
        return double(m_loopIn) - m_loopOut;
    if (v < 0.0 && m_loopIn <= p && p + v < m_loopIn)
        return double(m_loopOut) - m_loopIn;
    return 0.0;
}

// Only the size of step counts; the direction comes from the target. The last step lands on the
// target exactly, which advanceManual relies on when it compares the speed with 0.0.
void DeckEngine::approach(double& value, double target, double step) noexcept
{
    const double s = std::fabs(step);
    if (std::fabs(target - value) <= s)
        value = target;
    else
        value += target > value ? s : -s;
}

// Both wheel places start from the deck, so the gap that advanceScratch chases is 0 and nothing
// moves until the wheel does.
void DeckEngine::restartScratch() noexcept
{
    m_wheelPosition = m_wheelPlayPosition = m_position;
    m_wheelVelocity = m_wheelAccel = m_scratchVelocity = 0.0;
}

// The device is held weakly: the lock keeps it alive for the call, and one that is already gone is
// skipped.
void DeckEngine::tellManualMove(bool moving)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->setManualMove(m_deckIndex, moving);
}

void DeckEngine::setPlatterSpeed(bool on, double speed) noexcept
{
    m_platterMode = on;
    m_platterSpeed = on ? speed : 1.0;
}

// Under the lock advanceJogPlaying lets the wheel move the position itself, so the wheel state
// starts afresh when the lock goes on. On a frozen deck the switch also decides whether it stands
// still.
void DeckEngine::setKeyTempoLock(bool on) noexcept
{
    m_keyTempoLock = on;
    if (m_frozen)
        m_frozenStill = on;
    if (on)
        restartScratch();
}

// Switching off in rotation angle mode makes revolutionTarget work out a new offset at its next
// call; in the other cases the offset is dropped.
void DeckEngine::setAutoRelativeSpeed(bool on) noexcept
{
    if (on || !rotationAngleMode()) {
        m_resyncPending = false;
        m_relativeOffset = 0.0;
    } else {
        m_resyncPending = true;
    }
}

// ---------------------------------------------------------------- transport

void DeckEngine::endTracking() noexcept
{
    m_tracking = false;
    // A touch on the top or an outside hold keeps the manual move going after tracking has ended.
    if (!m_topTouch && !m_externalHold)
        m_manualMove = false;
}

// A stopped CDJ deck shows its cue, so playback starts there. moveWheel shifts the cue without a
// limit, hence the clamp.
void DeckEngine::play()
{
    if (m_cdjMode && !m_playing && !m_manualMove)
        m_position = clampToRange(m_cuePosition);
    m_playing = true;
}

// In CDJ mode the stopping place becomes the cue, which is what reportedPosition gives for a
// stopped deck, so the reported place does not jump.
void DeckEngine::pause()
{
    if (m_cdjMode && !m_manualMove)
        m_cuePosition = m_position;
    m_playing = false;
    if (m_tracking)
        endTracking();
}

void DeckEngine::setCdjMode(bool on)
{
    if (on == m_cdjMode)
        return;
    // Hands the resting place from one variable to the other, so a stopped deck keeps its place
    // when the mode changes.
    if (!m_playing && !m_manualMove) {
        if (on)
            m_cuePosition = m_position;
        else
            m_position = clampToRange(m_cuePosition);
    }
    m_cdjMode = on;
}

void DeckEngine::setJogMode(bool on)
{
    if (on == m_jogMode)
        return;
    // Released under the old mode, so that leaving vinyl mode also ends a top hold.
    release();
    m_jogMode = on;
}

// Sets how many samples advanceScrub still runs before it returns to the cue, on a grid of half
// beats; -1 means no countdown. At 120 bpm and 48000 a beat is 24000 samples and a half 12000.
// Phase 0.28125 is 27000 samples into a bar of four beats, 3000 past the last half beat, which
// leaves 9000.
void DeckEngine::setScrubQuantize(double phase, double bpm, bool on) noexcept
{
    if (!on) {
        m_scrubCountdown = -1;
        return;
    }
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !std::isfinite(phase) || !(scrubSegment() > 0.0)
        || !(m_playbackRate > 0.0)) {
        m_scrubCountdown = -1;
        return;
    }
    const double beat = std::trunc(60.0 / bpm * m_outputRate);
    // Tested before the cast, since a tempo close to 0 gives a beat too long for an int.
    if (!(beat < 2147483647.0)) {
        m_scrubCountdown = -1;
        return;
    }
    const int c = int(beat);
    const int half = c / 2;
    if (half < 1) {
        m_scrubCountdown = -1;
        return;
    }
    const double inBar = std::trunc(4.0 * c * phase);
    const double since = inBar - std::floor(inBar / half) * half;   // a phase below 0 counts back
    const int d = half - int(since);
    // Within an eighth of a beat of the next half beat, or with a count that is nearly spent, a
    // running count is left to finish instead of being set again. With none running, a full half
    // beat starts.
    if (d <= c / 8 || m_scrubCountdown <= c / 8) {
        if (m_scrubCountdown < 0)
            m_scrubCountdown = half - 1;
    } else {
        m_scrubCountdown = d;
    }
}

// ---------------------------------------------------------------- jog wheel

void DeckEngine::touch(int touchMode)
{
    // Set first, because endTracking reads it to decide whether the manual move may end.
    m_topTouch = touchMode > 0;
    if (m_tracking)
        endTracking();
    if (m_cdjMode && !m_playing && !m_manualMove) {
        // Nothing is held yet: while the deck rests on its cue, moveWheel shifts the cue directly.
        m_pendingTouch = true;
    } else {
        restartScratch();
        m_wheelHeld = true;
        m_touchTimeout = -1;
        if (!m_jogMode && m_topTouch) {
            tellManualMove(true);
            m_manualMove = true;
            m_controlTarget = m_position;
            m_wheelTravel = m_position;
            m_controlSpeed = 0.0;
            // applyTimecode takes one off per reading. In relative rotation angle mode the next 99
            // readings then set only the speed, and the hundredth is followed.
            m_settleCount = 100;
            m_relativeSeen = false;
            if (rotationAngleMode())
                m_resyncPending = true;
            m_jogHeld = true;
            m_lastWheelDelta = -1.0;
        }
    }
    m_positionMovedExternally = true;
}

void DeckEngine::release()
{
    m_wheelHeld = false;
    tellManualMove(false);
    m_touchTimeout = -1;
    m_pendingTouch = false;
    m_positionMovedExternally = true;
    // touch starts no manual move in jog mode, and an outside hold outlives the wheel, so in both
    // cases these flags stay as they are.
    if (!m_jogMode && !m_externalHold) {
        m_manualMove = false;
        m_jogHeld = false;
        m_lastWheelDelta = -1.0;
    }
}

// Each nudge holds the wheel for 0.15 seconds, counted in output samples: 7200 at 48000. The first
// one starts from the deck's own speed. A timeout of -1 marks a touch without a time limit, which
// a nudge must not turn into a timed one.
void DeckEngine::wheelNudge()
{
    if (!m_jogMode && m_topTouch)
        return;
    const int hold = int(m_outputRate * 0.15);
    if (!m_wheelHeld) {
        touch(m_topTouch ? 1 : 0);
        m_wheelVelocity = m_speed;
        m_touchTimeout = hold;
        return;
    }
    if (m_touchTimeout == -1)
        return;
    m_touchTimeout = hold;
}

// The argument has two units: seconds of material, scaled by the source rate, where it moves the
// cue or the wheel target, and a speed during a vinyl top hold.
void DeckEngine::moveWheel(double delta)
{
    if (!std::isfinite(delta))
        return;
    if (m_cdjMode && !m_playing && !m_manualMove) {
        m_cuePosition += delta * m_sourceRate;
        return;
    }
    if (m_effectReverse)
        return;
    if (m_jogMode && m_playing)
        delta *= mouseSensitivity();

    if (m_jogMode || !m_topTouch) {
        const int hold = int(m_outputRate * 0.15);
        if (!m_wheelHeld) {
            touch(m_topTouch ? 1 : 0);
            m_touchTimeout = hold;
        } else if (m_touchTimeout >= 0) {
            // Further movement adds to the hold, so the wheel stays held longer after a long turn;
            // a touch without a time limit keeps its -1.
            m_touchTimeout += hold;
        }
        // The wheel target stays inside the range.
        const double target = std::max(m_minPosition, std::min(m_wheelPosition + m_sourceRate * delta, m_maxPosition));
        delta = (target - m_wheelPosition) / m_sourceRate;
        m_wheelPosition += m_sourceRate * delta;
        // Velocities here are source samples per output sample. A gap of 1440 at an output rate of
        // 48000 gives 1, the speed that would close the gap in 0.03 seconds.
        m_wheelVelocity = (m_wheelPosition - m_wheelPlayPosition) / (m_outputRate * 0.03);
        const double r = m_scratchVelocity;
        // A new speed between 0.7 and 1.3 times the present one is reached over 0.1 seconds, a
        // bigger change over 0.03. The test against 0.2 comes first and keeps the divisions away
        // from a speed of 0.
        const bool smooth = std::fabs(r) > 0.2 && m_wheelVelocity / r >= 0.7 && m_wheelVelocity / r < 1.3;
        m_wheelAccel = (m_wheelVelocity - r) / (m_outputRate * (smooth ? 0.1 : 0.03));
        return;
    }

    // Vinyl top hold: the delta is a speed.
    if (m_tracking)
        return;
    const int correction = wheelCorrection();
    if (delta != 0.0) {
        m_lastWheelDelta = delta;
        double f = delta;
        if (correction != 0) {
            const double g = m_wheelTravel;
            const double t = m_controlTarget;
            // k is the wheel's lead over the target. Once the target has overrun the wheel in the
            // direction of travel, k slows it down; beyond maxDistance both conditions hold, so k
            // is added twice whatever the direction.
            const double k = g - t;
            const bool far = std::fabs(k) > maxDistance();
            if ((g <= t && delta > 0.0) || far)
                f = delta + k / m_outputRate;
            if ((g >= t && delta < 0.0) || far)
                f += k / m_outputRate;
            // q is the weight of the old speed, and a change above speedDistance takes its own
            // weight. With q 0.9, a speed of 1 and f 1.1 the result is 1.01.
            const double q = std::fabs(f - m_controlSpeed) > speedDistance() ? smoothingLow() : smoothingHigh();
            m_controlSpeed = m_controlSpeed * q + f * (1.0 - q);
        }
        m_wheelTravel += delta * m_rateRatio * m_outputRate * 0.01;
        m_wheelVelocity = f;
        m_wheelAccel = (f - m_controlSpeed) / (m_outputRate * (std::fabs(f) > 1.0 ? 0.04 : 0.08));
        return;
    }
    // A delta of 0 means the wheel stands. A deck already at rest takes the wheel's travel as its
    // target; a moving one runs down to 0 within 0.025 seconds.
    if (correction != 0 && m_controlSpeed == 0.0)
        m_controlTarget = m_wheelTravel;
    if (m_wheelVelocity == 0.0)
        return;
    m_wheelVelocity = 0.0;
    m_wheelAccel = -m_controlSpeed / (m_outputRate * 0.025);
}

// Brings the control speed back to 1: at each block advance closes the share m_trackingRate of
// what is missing. A duration of 0.4 gives a share of 0.25, so a speed of 0 becomes 0.25 and then
// 0.4375.
void DeckEngine::setScratchSpeedTracking(bool on, double up, double down)
{
    if (!on) {
        endTracking();
        return;
    }
    if (!m_playing)
        return;
    if (!m_topTouch) {
        m_manualMove = true;
        m_controlTarget = m_position;
        m_controlSpeed = m_scratchVelocity;
        m_settleCount = 100;
        m_relativeSeen = false;
        if (rotationAngleMode())
            m_resyncPending = true;
    }
    m_tracking = true;
    if (m_controlSpeed < 0.0)
        m_controlSpeed = 0.0;
    // A fraction above 1 would overshoot 1 and swing; a duration that is not
    // positive reaches 1 at once.
    const double duration = m_controlSpeed < 1.0 ? up : down;
    m_trackingRate = duration > 0.0 ? std::min(1.0, 0.1 / duration) : 1.0;
}

// Called once per sample by the movers that serve a held wheel. When the count runs out the wheel
// is released at once, but the mover finishes its block, since advance chooses only at the start.
void DeckEngine::countDownHold()
{
    if (m_touchTimeout < 0)
        return;
    --m_touchTimeout;
    if (m_touchTimeout < 1)
        release();
}

// ---------------------------------------------------------------- jumps

void DeckEngine::setPosition(double x, bool wrapInLoop)
{
    if (!std::isfinite(x))
        return;
    // Only a deck that is already inside the loop has its target folded in: with a loop from 1000
    // to 2000, a jump to 3250 lands on 1250.
    if (wrapInLoop && loopUsable() && isInsideLoop()) {
        const double length = double(m_loopOut) - m_loopIn;
        if (x >= m_loopOut || x < m_loopIn)
            x -= std::floor((x - m_loopIn) / length) * length;
        if (x >= m_loopOut)   // rounding at the edge
            x -= length;
    }
    // Needs the old m_position, so it has to come before the next line; the cue keeps its distance
    // from the deck.
    m_cuePosition += x - m_position;
    m_position = clampToRange(x);
    m_positionMovedExternally = true;
    m_resyncPending = true;
    m_shadowPosition = m_controlTarget = m_frozenPosition = m_wheelPlayPosition = m_wheelPosition = x;
}

// Moves the deck by whole samples and returns the move left after loop handling, which can differ
// from amount. A stop at the range limit does not show in the result.
int DeckEngine::moveBy(int amount, bool wrapAfter, bool preWrap)
{
    double a = amount;
    // An absolute target takes the amount as asked; a relative one waits until the loop handling
    // below has settled it.
    if (!m_relativeControl)
        m_controlTarget += a;
    const double reference = m_effectReverse ? m_shadowPosition : m_position;
    // Folds the landing into the loop wherever the move starts. With a loop from 1000 to 2000, a
    // reference of 1900 and an amount of 300, a becomes -700 and the deck lands on 1200.
    if (preWrap && m_loopOut > m_loopIn) {
        const double length = double(m_loopOut) - m_loopIn;
        const double landing = reference + a;
        // A place counted again in another speed's units, which are whole,
        // may fall less than one short of loop in: that is loop in, not a
        // step out of the loop that would wrap the deck to its end.
        if (landing < m_loopIn && landing > m_loopIn - 1.0)
            a = m_loopIn - reference;
        else if (landing >= m_loopOut || landing < m_loopIn)
            a -= std::floor((landing - m_loopIn) / length) * length;
    }
    // Unlike the fold above, this one acts only on a move that crosses a loop end from its inner
    // side; a move that starts beyond that end is left alone.
    if (wrapAfter && loopUsable()) {
        const double length = double(m_loopOut) - m_loopIn;
        const double landing = reference + a;
        // Whole loop lengths at once: the same as stepping one at a time,
        // without a step count that a far jump could make huge.
        if (a < 0.0 && reference >= m_loopIn && landing < m_loopIn)
            a += std::ceil((m_loopIn - landing) / length) * length;
        else if (a > 0.0 && reference <= m_loopOut && landing > m_loopOut)
            a -= std::ceil((landing - m_loopOut) / length) * length;
    }
    if (m_relativeControl)
        m_controlTarget += a;
    if (m_effectReverse) {
        m_shadowPosition += a;
        if (m_manualMove)
            m_position = clampToRange(m_position + a);
    } else {
        m_position = clampToRange(m_position + a);
    }
    m_wheelPlayPosition = clampToRange(m_wheelPlayPosition + a);
    m_wheelPosition = clampToRange(m_wheelPosition + a);
    m_cuePosition = clampToRange(m_cuePosition + a);
    if (m_frozen)
        m_frozenPosition = clampToRange(m_frozenPosition + a);
    m_controlTarget = clampToRange(m_controlTarget);
    m_shadowPosition = clampToRange(m_shadowPosition);
    m_positionMovedExternally = true;
    return int(std::max(-2147483648.0, std::min(a, 2147483647.0)));
}

void DeckEngine::setFrozen(bool on, bool still)
{
    if (on) {
        // Restarting the reverse without an offset puts m_position on the shadow, so the freeze
        // begins at the place that was being reported.
        if (m_effectReverse) {
            const double speed = m_reverseSpeed;
            stopEffectReverse(0.0);
            startEffectReverse(speed, 0.0);
            m_frozenPosition = m_shadowPosition;
        } else {
            m_frozenPosition = m_position;
        }
    }
    m_frozen = on;
    m_frozenStill = still;
}

// From here advancePlaying runs m_position at the negated reverse speed, while the shadow keeps
// the course the deck would have had; stopEffectReverse puts the deck back on it. A second start
// is ignored, or it would save the sync mode set here in place of the one to restore.
void DeckEngine::startEffectReverse(double speed, double offset)
{
    if (m_effectReverse)
        return;
    m_reverseSpeed = speed;
    m_effectReverse = true;
    if (m_jogHeld)
        release();
    m_shadowPosition = m_position;
    if (!m_frozen) {
        m_position = clampToRange(m_position + offset);
        m_controlTarget += offset;
    }
    if (vyr::ref_ptr<Device> device = m_device.lock()) {
        m_savedSyncMode = device->syncMode();
        device->setSyncModeFromDeck(2);
    }
}

void DeckEngine::stopEffectReverse(double offset)
{
    if (!m_effectReverse)
        return;
    m_position = clampToRange(m_shadowPosition + offset);
    m_controlTarget = m_shadowPosition + offset;
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->setSyncModeFromDeck(m_savedSyncMode);
    m_effectReverse = false;
}

// ---------------------------------------------------------------- external control

void DeckEngine::enterExternalControl(bool fromDeck)
{
    m_manualMove = true;
    // Without this flag release and endTracking are free to end the manual move, so control from a
    // deck does not outlast them.
    if (!fromDeck)
        m_externalHold = true;
    m_relativeSeen = false;
    m_controlTarget = m_position;
    m_settleCount = 100;
    m_controlSpeed = 1.0;
    if (rotationAngleMode())
        m_resyncPending = true;
}

void DeckEngine::leaveExternalControl(bool fromDeck)
{
    m_manualMove = false;
    if (!fromDeck)
        m_externalHold = false;
}

// The counters are read one after another with relaxed order, so the three values may belong to
// slightly different moments.
DeckEngine::TimecodeCorrections DeckEngine::timecodeCorrections() const noexcept
{
    TimecodeCorrections c;
    c.instantRelative = m_instantRelative.load(std::memory_order_relaxed);
    c.instantAbsolute = m_instantAbsolute.load(std::memory_order_relaxed);
    c.smoothedAbsolute = m_smoothedAbsolute.load(std::memory_order_relaxed);
    return c;
}

namespace {

// a mod m into [0, m).
double wrapInto(double a, double m) noexcept
{
    // fmod keeps the sign of a: -3 with m 10 gives -3, which is lifted to 7.
    const double x = std::fmod(a, m);
    return x < 0.0 ? x + m : x;
}

// A separate load and store instead of an atomic add, which loses no count only as long as a
// single thread counts; other threads can still read whole values.
void countOne(std::atomic<uint64_t>& counter) noexcept
{
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

} // namespace

// Follows one reading: finds the target t for its mode, lets correctPosition move the deck there
// if it is too far off, and otherwise lets smoothSpeed steer by speed. False means the reading
// could not be used; true also covers readings that moved nothing.
bool DeckEngine::applyTimecode(const TimecodeReading& r)
{
    // Each of these divides below; a reading without them cannot be followed.
    if (!(r.revolution > 0.0) || !(r.readerSpeed > 0.0) || !(driftRate() > 0.0) || !std::isfinite(r.position)
        || !std::isfinite(r.speed) || !std::isfinite(r.drift) || !std::isfinite(r.revolution)
        || !std::isfinite(r.readerSpeed))
        return false;
    if (m_settleCount > 0)
        --m_settleCount;
    if (m_effectReverse)
        return true;

    const double e = m_speed * r.speed;
    const bool angle = rotationAngleMode();
    if (r.relative && angle) {
        // m_relativeSeen is left as it is, so the first reading followed after a new hold still
        // asks for a resync.
        if (m_settleCount > 0) {
            m_controlSpeed = e;
            return true;
        }
        if (!m_relativeSeen)
            m_resyncPending = true;
    }
    if (r.forceResync)
        m_resyncPending = true;
    m_relativeSeen = r.relative && angle;

    const bool revolution = r.relative && angle && !r.noRevolution;
    double t = revolution ? revolutionTarget(r) : r.position;
    if (r.relative && relativeTighten() && !revolution) {
        // Where the record took the target since the reference.
        t = r.position - m_relTimecodeRef + m_relPositionRef;
        // Too far off, or after the deck was moved by other means, the present timecode place is
        // tied to the present target and later readings count from that pair. With references 5000
        // and 8000, a reading of 5100 gives 8100.
        if (std::fabs(m_controlTarget - t) > posTolerance() * m_sourceRate || m_positionMovedExternally) {
            m_relTimecodeRef = r.position;
            m_relPositionRef = m_controlTarget;
            m_relativeReference = true;
            m_positionMovedExternally = false;
            m_controlSpeed = e;
            countOne(m_instantRelative);
            return true;
        }
    }
    m_relativeControl = r.relative;
    // Relative readings outside revolution mode skip the position correction and act through the
    // speed alone.
    if (!(r.relative && !revolution) && correctPosition(r, t, e, revolution))
        return true;
    smoothSpeed(r, t, e);
    return true;
}

// Uses only the phase of the reading within one turn. With a turn of 1000, a target of 5950, no
// offset and a reading of 20, t is first 5020; that is more than half a turn behind, so a turn is
// added and the result is 6020.
double DeckEngine::revolutionTarget(const TimecodeReading& r) noexcept
{
    const double R = r.revolution, k = r.readerSpeed;
    if (m_resyncPending) {
        // Chosen so that a resync moves nothing: with target phase 950 and a reading of 20 in a
        // turn of 1000 the offset is worth 930, and t comes out as the target itself. It is stored
        // times the reader speed and divided by it again below.
        m_relativeOffset = k * wrapInto(wrapInto(m_controlTarget, R) - wrapInto(r.position, R) + R, R);
        m_resyncPending = false;
    }
    // The reading's phase within the revolution the target is in, then the
    // nearest revolution: a skipped groove moves the deck by at most half one.
    double t = m_controlTarget - wrapInto(m_controlTarget, R) + wrapInto(r.position + m_relativeOffset / k, R);
    if (t - m_controlTarget > R / 2.0)
        t -= R;
    else if (m_controlTarget - t > R / 2.0)
        t += R;
    return t;
}

// Returns true when it moved the target; the speed is then taken over unsmoothed and the caller
// skips smoothSpeed. Beyond the first tolerance, or for a target before 0, it moves at once.
// Between the two tolerances it waits until the drift summed over several readings is large
// enough, and a gap below both clears the sum.
bool DeckEngine::correctPosition(const TimecodeReading& r, double t, double e, bool revolution) noexcept
{
    const double gap = std::fabs(m_controlTarget - t);
    const double previous = m_controlTarget;
    if (gap > posTolerance() * m_sourceRate || t < 0.0) {
        m_controlTarget = t;
        countOne(m_instantAbsolute);
    } else if (gap > posToleranceSmoothed() * m_sourceRate) {
        m_driftAccumulator += r.drift;
        const double tolerance = r.unsteady ? m_absToleranceUnsteady : m_absTolerance;
        if (!(m_driftAccumulator > m_sourceRate * tolerance / r.readerSpeed))
            return false;
        m_controlTarget = t;
        countOne(m_smoothedAbsolute);
    } else {
        m_driftAccumulator = 0.0;
        return false;
    }
    // A target that was inside the loop is folded back into it. The fold need not be a whole
    // number of turns, so the phase offset has to be worked out again.
    if (revolution && loopUsable() && previous >= m_loopIn && previous <= m_loopOut) {
        const double length = double(m_loopOut) - m_loopIn;
        const double before = m_controlTarget;
        if (m_controlTarget >= m_loopOut)
            m_controlTarget -= (std::floor((m_controlTarget - m_loopOut) / length) + 1.0) * length;
        else if (m_controlTarget < m_loopIn)
            m_controlTarget += std::ceil((m_loopIn - m_controlTarget) / length) * length;
        if (m_controlTarget != before)
            m_resyncPending = true;
    }
    m_controlSpeed = e;
    m_driftAccumulator = 0.0;
    return true;
}

void DeckEngine::smoothSpeed(const TimecodeReading& r, double t, double e) noexcept
{
    // A change above 0.05 is halved, so real moves come through fast; a smaller one is closed by a
    // tenth, which damps jitter. From speed 1, an e of 2 gives 1.5 and an e of 1.02 gives 1.002.
    if (std::fabs(e - m_controlSpeed) > 0.05)
        m_controlSpeed = (e + m_controlSpeed) / 2.0;
    else
        m_controlSpeed = 0.9 * m_controlSpeed + 0.1 * e;
    const double drift = maxDrift();
    // A relative reading can be compared with the target only after a reference pair has tied the
    // two together.
    const bool referenced = !r.relative || m_relativeReference;
    if (!r.unsteady && referenced && drift >= 0.0 && std::fabs(t - m_controlTarget) > drift) {
        // The gap is already above drift here, so the clamp yields the full limit in one direction
        // or the other. With maxDrift 500, driftRate 2 and a source rate of 50000 the speed
        // changes by 0.005.
        const double perUnit = driftRate() * m_sourceRate;
        const double limit = drift / perUnit;
        const double candidate = m_controlSpeed + std::clamp((t - m_controlTarget) / perUnit, -limit, limit);
        if (!driftLimiter() || (candidate >= e - limit && candidate <= e + limit))
            m_controlSpeed = candidate;
    }
    // The averaging above only creeps towards 0, while moveWheel and advanceManual test for
    // exactly 0.0.
    if (std::fabs(m_controlSpeed) < 0.001)
        m_controlSpeed = 0.0;
}

// ---------------------------------------------------------------- advance

void DeckEngine::advance(double* positions, int count)
{
    if (count <= 0)
        return;
    if (m_tracking)
        m_controlSpeed = (1.0 - m_trackingRate) * m_controlSpeed + m_trackingRate;

    bool manualBlock = false;
    // One mover serves the whole block, even if a hold runs out within it. A manual move outranks
    // playing, and a freeze outranks a manual move unless a held wheel drives it.
    if (!m_frozen && !m_manualMove) {
        if (m_cdjMode && m_awayFromCue && !m_playing)
            advanceScrub(positions, count);
        else if (!m_wheelHeld && m_playing)
            advancePlaying(positions, count);
        else if (m_jogMode && m_wheelHeld && m_playing)
            advanceJogPlaying(positions, count);
        else if (m_wheelHeld)
            advanceScratch(positions, count);
        else {
            m_currentSpeed = 0.0;
            m_movingBackward = false;
            for (int i = 0; i < count; ++i)
                positions[i] = m_position;
        }
    } else if (m_frozen && !(m_jogHeld && m_manualMove)) {
        advanceFrozen(positions, count);
    } else {
        advanceManual(positions, count);
        manualBlock = true;
    }
    // The hand has moved a frozen deck, so the freeze goes along; otherwise advanceFrozen would
    // work around the old place.
    if (manualBlock && m_frozen)
        m_frozenPosition = m_position;
    // Comes last because it overwrites the positions with those of the shadow, after the mover has
    // brought m_position on.
    if (m_effectReverse && !m_frozen && (m_playing || m_manualMove))
        advanceShadow(positions, count);
}

// The segment is four beats of material divided by the segment constant and the playback rate. At
// 120 bpm and 44100 four beats are 88200 samples, so a constant of 8 at playback rate 1 ends it
// 11025 after the cue. Callers have to check usable before they rely on the result.
double DeckEngine::scrubSegmentEnd(bool& usable) const noexcept
{
    const double segment = scrubSegment();
    usable = m_tempo > 0.0 && segment > 0.0 && m_playbackRate > 0.0;
    if (!usable)
        return m_cuePosition;
    const double end = m_cuePosition + (m_sourceRate * 4.0 * 60.0 / m_tempo) / segment / m_playbackRate;
    usable = std::isfinite(end);
    return end;
}

void DeckEngine::advanceScrub(double* positions, int count)
{
    const double v = m_rateRatio * m_speed;
    m_movingBackward = v < 0.0;
    bool usable = false;
    const double end = scrubSegmentEnd(usable);
    for (int i = 0; i < count; ++i) {
        // Without a countdown the deck runs from the cue to the segment end and starts over, or
        // the other way round when moving backwards. With one, the half beat from setScrubQuantize
        // decides when it returns to the cue.
        if (m_scrubCountdown < 0) {
            if (usable && m_position > end) {
                m_position = clampToRange(m_cuePosition);
                continue;
            }
            if (usable && m_position < m_cuePosition) {
                m_position = clampToRange(end);
                continue;
            }
            moveClamped(v);
        } else if (m_scrubCountdown == 0) {
            m_position = clampToRange(m_cuePosition);
            m_scrubCountdown = -1;
            continue;
        } else {
            moveClamped(v);
            --m_scrubCountdown;
        }
        positions[i] = m_position;
    }
    m_currentSpeed = m_speed;
}

void DeckEngine::advancePlaying(double* positions, int count)
{
    double speed = m_effectReverse ? -m_reverseSpeed : m_speed;
    if (m_platterMode)
        speed *= m_platterSpeed;
    const double v = m_rateRatio * speed;
    m_movingBackward = v < 0.0;
    for (int i = 0; i < count; ++i) {
        m_position += wrapShift(m_position, v);
        moveClamped(v);
        positions[i] = m_position;
    }
    m_currentSpeed = speed;
}

void DeckEngine::advanceJogPlaying(double* positions, int count)
{
    if (!m_keyTempoLock) {
        // The wheel bends the stretch ratio instead (the renderer's part).
        const double v = m_effectReverse ? -m_rateRatio * m_wheelVelocity : m_rateRatio * m_speed;
        m_movingBackward = v < 0.0;
        m_currentSpeed = m_effectReverse ? -m_wheelVelocity : m_speed;
        for (int i = 0; i < count; ++i) {
            m_position += wrapShift(m_position, v);
            moveClamped(v);
            positions[i] = m_position;
            countDownHold();
        }
        return;
    }
    const double d = m_rateRatio * m_speed * (m_effectReverse ? -1.0 : 1.0);
    // Both wheel places move along with the deck by d, and only the play place adds the scratch
    // speed, so their gap is the wheel movement still to be played. Once the gap is no larger than
    // one step the scratch part stops.
    for (int i = 0; i < count; ++i) {
        approach(m_scratchVelocity, m_wheelVelocity, m_wheelAccel);
        const bool moves = std::fabs(m_scratchVelocity) < std::fabs(m_wheelPosition - m_wheelPlayPosition);
        const double step = (moves ? m_scratchVelocity : 0.0) + d;
        const double shift = wrapShift(m_wheelPlayPosition, step);
        m_wheelPlayPosition += shift + step;
        m_wheelPosition += shift + d;
        m_currentSpeed = step / m_rateRatio;
        m_movingBackward = m_scratchVelocity + d < 0.0;
        m_wheelPlayPosition = clampToRange(m_wheelPlayPosition);
        m_wheelPosition = clampToRange(m_wheelPosition);
        m_position = m_wheelPlayPosition;
        positions[i] = m_position;
        countDownHold();
    }
}

// Chases the wheel: m_scratchVelocity is the speed reached, m_wheelVelocity the one aimed at.
// Loops are not applied here, so the record can be drawn across a loop end.
void DeckEngine::advanceScratch(double* positions, int count)
{
    for (int i = 0; i < count; ++i) {
        approach(m_scratchVelocity, m_wheelVelocity, m_wheelAccel);
        const double gap = m_wheelPosition - m_wheelPlayPosition;
        // Passed the wheel counts as caught up: the last step may overshoot
        // it, and the record must rest there rather than run on while the
        // speed falls below that overshoot.
        if (std::fabs(gap) <= std::fabs(m_scratchVelocity) || gap * m_scratchVelocity < 0.0) {
            // Caught up with the wheel: rest there while the speed runs down.
            if (m_wheelVelocity != 0.0) {
                m_wheelPlayPosition += m_scratchVelocity;
                // Clearing the aim makes this branch run once per catch-up. Run for each sample,
                // it would work out the slope anew from an ever smaller speed and stretch the
                // run-down.
                m_wheelVelocity = 0.0;
                m_wheelAccel = -m_scratchVelocity / (m_outputRate * 0.1);
            }
        } else {
            m_wheelPlayPosition += m_scratchVelocity;
        }
        m_movingBackward = m_scratchVelocity < 0.0;
        m_position = m_wheelPlayPosition;
        positions[i] = m_position;
        m_currentSpeed = m_scratchVelocity / m_rateRatio;
        countDownHold();
    }
}

// Unless it is held still, a deck with a positive speed plays up to 1024 samples, or one loop
// length if that is shorter, past the frozen place and then runs back at double speed until it is
// behind it. With v 1 that is about 1024 samples out and 512 back.
void DeckEngine::advanceFrozen(double* positions, int count)
{
    const double v = m_rateRatio * m_speed;
    m_movingBackward = v < 0.0;
    double window = 1024.0;
    if (loopUsable() && double(m_loopOut) - m_loopIn < window)
        window = double(m_loopOut) - m_loopIn;
    for (int i = 0; i < count; ++i) {
        if (!m_frozenStill) {
            if (m_position > m_frozenPosition + window)
                m_frozenReturning = true;
            else if (m_position < m_frozenPosition)
                m_frozenReturning = false;
            const double step = m_frozenReturning ? -2.0 * v : v;
            m_position += wrapShift(m_position, step);
            moveClamped(step);
        }
        // advanceShadow does not run while frozen, so the shadow is kept here for
        // stopEffectReverse to resume from.
        if (m_effectReverse)
            m_shadowPosition = m_position;
        positions[i] = m_position;
    }
    m_currentSpeed = m_speed;
}

void DeckEngine::advanceManual(double* positions, int count)
{
    if (!m_effectReverse && m_mouseScratch)
        m_controlSpeed = m_wheelVelocity;
    // Only a held wheel steers towards m_wheelVelocity; otherwise the speed was set before the
    // block, as by tracking or a timecode reading.
    const bool follow = !m_effectReverse && m_jogHeld && !m_tracking && !m_mouseScratch;
    const int correction = wheelCorrection();
    const double direction = m_effectReverse ? -1.0 : 1.0;
    for (int i = 0; i < count; ++i) {
        if (follow) {
            approach(m_controlSpeed, m_wheelVelocity, m_wheelAccel);
            if (correction != 0 && m_controlSpeed == 0.0)
                m_controlTarget = m_wheelTravel;
        }
        const double step = m_controlSpeed * m_rateRatio * direction;
        const double shift = wrapShift(m_controlTarget, step);
        if (shift != 0.0) {
            m_controlTarget += shift;
            // After a loop jump the deck no longer matches an absolute outside position, so
            // control turns relative and the device is told. Under relative control by rotation
            // angle the jump may not be a whole turn, so the phase is taken afresh.
            if (!m_relativeControl && !m_jogHeld) {
                if (vyr::ref_ptr<Device> device = m_device.lock())
                    device->setRelativeModeNotify(m_deckIndex, true);
                m_relativeControl = true;
            } else if (m_relativeControl && rotationAngleMode()) {
                m_resyncPending = true;
            }
        }
        // The target is not clamped, only the position made from it, so a movement that ran past
        // an end has to come back as far before the deck moves again.
        m_controlTarget += step;
        m_position = clampToRange(m_controlTarget);
        positions[i] = m_position;
    }
    m_currentSpeed = m_controlSpeed * direction;
    m_movingBackward = m_currentSpeed < 0.0;
}

void DeckEngine::advanceShadow(double* positions, int count)
{
    const double test = m_speed * m_rateRatio;
    // Taken without the sign change that advanceManual applies during effect reverse, so under a
    // manual move the shadow and m_position run in opposite directions.
    const double step = (m_manualMove ? m_controlSpeed : m_speed) * m_rateRatio;
    for (int i = 0; i < count; ++i) {
        m_shadowPosition += wrapShift(m_shadowPosition, test);
        m_shadowPosition = clampToRange(m_shadowPosition + step);
        positions[i] = m_shadowPosition;
    }
}
