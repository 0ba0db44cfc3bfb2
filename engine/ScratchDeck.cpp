/*
 * Renders a deck's audio sample by sample from its speeds, loop, wheel moves and timecode. The
 * playhead m_position counts in stretched units: times m_readerSpeed it gives the track frame, so
 * a new reader speed must rescale playhead, range and loop together. DeckEngine moves the playhead
 * and TimeStretchReader turns it into samples. Setters change single ratios, from which the derive
 * methods build both speeds. render() first follows queued timecode and settles the block's
 * stretch, then passes each sample through release fade, play fade, speed filter and power cut,
 * and finally publishes the status.
 */
#include "engine/ScratchDeck.h"

#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "engine/FrameCast.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <algorithm>
#include <cmath>

namespace {

// The order must match the indexes in stateChanged(), which identifies a setting by its place in
// this list.
const char* const ObservedPaths[] = {
    "/Constants/NudgeRampDuration",
    "/Engine/Master/PowerCutDecreaseTime",
    "/Engine/Master/PowerCutIncreaseTime",
    "/Engine/Master/PowerCutSpeedThreshold",
    "/Constants/LowFilterTimeCodeSpeed",
    "/Constants/LowFilterNudgeSpeedElastique",
};

// Each half of the release's dip: long enough that the fade is a slope below
// the music's own, short enough that the deck is heard where it lands at once.
constexpr double ReleaseFadeSeconds = 0.0025;
// Track frames past the landing place that must be in memory before the
// release fades in.
constexpr int LandingMarginFrames = 4096;
// The longest the release stays silent for its landing place's audio (a
// failed read arrives too, as silence): a disk that stalls longer than this
// does not keep the deck mute.
constexpr double LandingWaitSeconds = 2.0;

} // namespace

ScratchDeck::ScratchDeck(DirectAccessSource* source, double outputRate, bool alternativeStretch, int deckIndex,
                         EngineListener* listener, Device* device)
    : m_source(source)
    , m_device(device)
    , m_alternativeStretch(alternativeStretch)
    , m_outputRate(outputRate > 0.0 && std::isfinite(outputRate) ? outputRate : 44100.0)
{
    static_assert(sizeof(ObservedPaths) / sizeof(ObservedPaths[0]) == ObservedCount, "one path per setting");
    if (StateMap* map = listener ? listener->stateMap() : nullptr) {
        // All properties are stored before the first observer is added, because adding one can
        // call stateChanged() at once, and that searches m_properties for the sender.
        for (int i = 0; i < ObservedCount; ++i)
            m_properties[i] = map->property(ObservedPaths[i]);
        // Each property that holds a value reports it as the observer is added.
        for (int i = 0; i < ObservedCount; ++i)
            m_properties[i]->addObserver(this);
    }
    m_reader.reset(new TimeStretchReader(source, listener));
    m_reader->setBeatDetectorCell(m_grid.cell());
    m_engine.reset(new DeckEngine(deckIndex, listener, device));
    m_engine->setOutputRate(m_outputRate);
    std::fill(std::begin(m_speedHistory), std::end(m_speedHistory), 1.0);
    updateCutConstants();
    publishStatus();
}

ScratchDeck::~ScratchDeck()
{
    stopObserving();
}

void ScratchDeck::stateChanged(Property* property)
{
    int which = 0;
    while (which < ObservedCount && m_properties[which].get() != property)
        ++which;
    if (which == ObservedCount)
        return;
    vyr::ref_ptr<Translator> t = property->translator();
    if (!t)
        return;
    // The master's power-cut settings are controls whose text carries a unit.
    const double value = ExternalControllerTranslator::unitValueOf(t.get());
    // A NaN or infinite setting is dropped and the previous value stays, since these numbers go
    // into gains and ramp lengths.
    if (!std::isfinite(value))
        return;
    switch (which) {
    case NudgeRampDuration: m_nudgeRampDuration.store(value); break;
    case PowerCutDecreaseTime: m_cutDecreaseTime.store(value); break;
    case PowerCutIncreaseTime: m_cutIncreaseTime.store(value); break;
    case PowerCutSpeedThreshold: m_cutThreshold.store(value); break;
    case LowFilterTimeCodeSpeed: m_timecodeSpeedTolerance.store(value); break;
    case LowFilterNudgeSpeedElastique: m_wheelBendTolerance.store(value); break;
    default: break;
    }
}

// Runs for every block, so the costly std::pow is reached only when one of the two times or the
// output rate differs from the values the constants were last made for.
void ScratchDeck::updateCutConstants() noexcept
{
    const double decrease = m_cutDecreaseTime.load(std::memory_order_relaxed);
    const double increase = m_cutIncreaseTime.load(std::memory_order_relaxed);
    if (decrease == m_cutFor[0] && increase == m_cutFor[1] && m_outputRate == m_cutFor[2])
        return;
    m_cutFor[0] = decrease;
    m_cutFor[1] = increase;
    m_cutFor[2] = m_outputRate;
    // A time that is not positive cuts or restores at once.
    m_cutDecay = decrease > 0.0 ? std::pow(0.5, 1.0 / (decrease * m_outputRate)) : 0.0;
    // The fall is exponential and the rise linear. With both times at 0.01 s and a rate of 44100
    // Hz, the gain halves every 441 samples while falling and climbs by 1/441 a sample while
    // rising.
    m_cutStep = increase > 0.0 ? 1.0 / (increase * m_outputRate) : 1.0;
}

// ---------------------------------------------------------------- track and rates

void ScratchDeck::prepareReader(double sourceRate)
{
    if (sourceRate > 0.0 && std::isfinite(sourceRate))
        m_reader->setSampleRate(sourceRate);
}

void ScratchDeck::prepareTrack(double sourceRate)
{
    if (!(sourceRate > 0.0) || !std::isfinite(sourceRate))
        return;
    m_sourceRate = sourceRate;
    m_engine->setSourceRate(sourceRate);
    // The playable range includes one second before and after the track, measured with the source
    // rate, so a new rate moves both ends.
    updateRange();
}

void ScratchDeck::setSampleRate(double rate)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;
    m_outputRate = rate;
    m_engine->setOutputRate(rate);
    updateCutConstants();
}

void ScratchDeck::publishStatus() noexcept
{
    // Each value is stored on its own with relaxed order, so a thread that reads several may get
    // some from this call and some from the one before.
    const double reported = m_engine->reportedPosition();
    const int len = length();
    // Capped at the track length because the playhead may run up to a second past the end;
    // exactPosition below keeps the uncapped value.
    m_status.position.store(std::min(truncToInt(reported * m_readerSpeed), len), std::memory_order_relaxed);
    m_status.exactPosition.store(reported * m_readerSpeed, std::memory_order_relaxed);
    m_status.enginePosition.store(std::min(truncToInt(reported), len), std::memory_order_relaxed);
    m_status.lowestFrame.store(truncToInt(m_minPosition * m_readerSpeed), std::memory_order_relaxed);
    int in = 0, out = 0;
    m_engine->getLoop(in, out);
    m_status.loopIn.store(in, std::memory_order_relaxed);
    m_status.loopOut.store(out, std::memory_order_relaxed);
    m_status.playing.store(m_playing, std::memory_order_relaxed);
    m_status.loopActive.store(m_loopActive, std::memory_order_relaxed);
    m_status.effectReverse.store(m_engine->isEffectReverse(), std::memory_order_relaxed);
    m_status.nudging.store(m_nudging || m_stretchNudging, std::memory_order_relaxed);
    m_status.manuallyMoved.store(isManuallyMoved(), std::memory_order_relaxed);
    m_status.runningFreely.store(isRunningFreely(), std::memory_order_relaxed);
    m_status.seeking.store(m_seeking, std::memory_order_relaxed);
    m_status.jogHeldWhilePlaying.store(m_engine->isJogHeldWhilePlaying(), std::memory_order_relaxed);
    m_status.frozen.store(m_frozen, std::memory_order_relaxed);
    m_status.readerSpeed.store(m_readerSpeed, std::memory_order_relaxed);
    m_status.seekSpeed.store(m_seekSpeed, std::memory_order_relaxed);
}

// Under external control the timecode alone decides; the wheel and the engine's manual move count
// only without it.
bool ScratchDeck::isManuallyMoved() const noexcept
{
    if (m_externalControl)
        return m_timecodeScratching;
    return m_engine->isManualMove() || m_wheelTouched;
}

// Not simply the opposite of isManuallyMoved(): after entering external control both are false
// until a reading faster than 0.01 or an unsteady one arrives.
bool ScratchDeck::isRunningFreely() const noexcept
{
    if (m_externalControl)
        return m_timecodeSeen && !m_timecodeScratching;
    return !m_engine->isManualMove() && !m_wheelTouched;
}

// ---------------------------------------------------------------- speeds

void ScratchDeck::deriveEngineSpeed()
{
    // The key ratio multiplies here and divides in deriveReaderSpeed(), so it cancels in the
    // product of the two speeds and the track passes at the same pace.
    const double magnitude = m_appliedVarispeedRatio * m_keyRatio * m_nudgeFactor;
    // Two reversals cancel: a backward seek on a reversed deck runs forward, and the speed is
    // negative when exactly one of the two is set.
    m_engine->setSpeed(m_seekBackward != m_reverse ? -magnitude : magnitude);
}

void ScratchDeck::deriveReaderSpeed()
{
    double c = m_nudgeRatio * m_stretchRatio;
    // On a stopped deck in CDJ mode the seek speed is left out here; render() multiplies the
    // distance it skips for each block by it instead.
    if (!m_cdjMode || m_playing)
        c *= m_seekSpeed;
    c /= m_keyRatio;
    // The negated comparison refuses NaN as well. The lower limit keeps m_readerSpeed away from
    // zero, by which positions, range and loop are divided.
    if (c == m_readerSpeed || !(c >= 0.01) || c > 10.0)
        return;
    // The source frame under the playhead (position x speed) stays put.
    const int delta = truncToInt(m_readerSpeed / c * m_position - m_position);
    // Position 44100 at speed 1.0 becomes 22050 when the speed changes to 2.0 (delta -22050), and
    // 22050 times 2.0 is track frame 44100 again.
    m_position += delta;
    m_readerSpeed = c;
    // During an effect reverse the reader keeps the speed that startEffectReverse() gave it;
    // landEffectReverse() sets the forward one.
    if (!m_engine->isEffectReverse())
        m_reader->setSpeed(c, delta);
    // Asked before updateRange() rescales the loop, because until moveBy() the engine's position
    // is still in the old units and would be compared with new bounds.
    const bool inside = m_engine->isInsideLoop();
    updateRange();
    m_engine->moveBy(delta, false, inside);
    m_engine->setPlaybackRate(m_appliedVarispeedRatio * m_readerSpeed);
}

void ScratchDeck::updateRange()
{
    const double len = length();
    // One second of source audio in stretched units: at 44100 Hz and a reader speed of 2.0 the
    // lowest position is -22050.
    m_minPosition = -m_sourceRate / m_readerSpeed;
    m_maxPosition = (len + m_sourceRate) / m_readerSpeed;
    m_engine->setMinPosition(m_minPosition);
    m_engine->setMaxPosition(m_maxPosition);
    // Not cut to whole units: the loop would lose up to one on every pass.
    m_engine->setLoop(m_loopIn / m_readerSpeed, m_loopOut / m_readerSpeed);
    // The reader takes the loop in track frames, so these bounds aren't divided by the reader
    // speed.
    m_reader->setLoopRange(m_loopIn, truncToInt(m_loopOut));
}

void ScratchDeck::applyVarispeed()
{
    if (m_varispeedRatio == m_appliedVarispeedRatio)
        return;
    m_appliedVarispeedRatio = m_varispeedRatio;
    deriveEngineSpeed();
    m_engine->setPlaybackRate(m_appliedVarispeedRatio * m_readerSpeed);
}

void ScratchDeck::setVarispeedRatio(double ratio, bool temporary)
{
    if (!std::isfinite(ratio))
        return;
    // Zero freezes the deck and then goes on as 0.01. A negative ratio becomes 0.01 too, but
    // without the freeze.
    if (ratio == 0.0 && !m_frozen)
        freeze();
    ratio = std::max(ratio, 0.01);
    if (ratio == m_varispeedRatio || ratio > 10.0)
        return;
    m_varispeedRatio = ratio;
    // Temporary ratios, such as those followTimecode() sets, leave the saved one alone, so that
    // leaveExternalControl() can return to it.
    if (!temporary)
        m_savedVarispeedRatio = ratio;
    applyVarispeed();
}

void ScratchDeck::setStretchRatio(double ratio, bool applyNow)
{
    if (!std::isfinite(ratio))
        return;
    if (std::fabs(ratio) < 0.0001) {
        freeze();
        return;
    }
    // Under key tempo lock release() itself sets the target to 1.0, so it must run before the new
    // target is compared and stored.
    release();
    const double target = std::max(ratio, 0.01);
    if (target == m_stretchTarget)
        return;
    m_stretchTarget = target;
    // Without applyNow only the target changes, and render() brings the ratio up to it at the
    // start of a block.
    if (applyNow) {
        m_stretchRatio = m_stretchTarget;
        deriveReaderSpeed();
    }
}

void ScratchDeck::setKeyRatio(double ratio)
{
    if (!(ratio >= 0.1 && ratio <= 10.0) || ratio == m_keyRatio)
        return;
    m_keyRatio = ratio;
    m_engine->moveBy(0, false, false);
    // The key ratio enters both speeds, so both are derived again: going from 1.0 to 2.0 halves
    // the reader speed and doubles the engine speed.
    deriveReaderSpeed();
    deriveEngineSpeed();
    updateRange();
}

void ScratchDeck::scaleKeyRatio(double ratio)
{
    if (!(ratio >= 0.1 && ratio <= 10.0) || ratio == m_keyRatio)
        return;
    // Unlike setKeyRatio() this leaves the reader speed alone and rescales the playhead: position
    // 1000 becomes 2000 when the ratio goes from 1.0 to 2.0.
    m_position = m_position * ratio / m_keyRatio;
    m_engine->setPosition(m_position, false);
    m_keyRatio = ratio;
    deriveEngineSpeed();
}

void ScratchDeck::freeze()
{
    // Not zero, because positions are divided by the reader speed that comes from this ratio. The
    // target is set as well, or render() would take the deck back to the old stretch.
    m_stretchTarget = m_stretchRatio = 0.01;
    deriveReaderSpeed();
    m_engine->setFrozen(true, m_keyTempoLock);
    m_frozen = true;
}

void ScratchDeck::release()
{
    if (!m_frozen)
        return;
    // Without the lock the stretch target stays at 0.01 until setStretchRatio() stores another, as
    // it does right after calling this.
    if (m_keyTempoLock) {
        m_stretchTarget = m_stretchRatio = 1.0;
        deriveReaderSpeed();
    }
    m_engine->setFrozen(false, m_keyTempoLock);
    m_frozen = false;
}

void ScratchDeck::setFrozen(bool on)
{
    if (on)
        freeze();
    else
        release();
}

void ScratchDeck::resetRatios()
{
    // Comes first because it also ends a freeze. The stretch itself follows in render(), while the
    // other two ratios act at once.
    setStretchRatio(1.0, false);
    setVarispeedRatio(1.0, false);
    setKeyRatio(1.0);
}

void ScratchDeck::setKeyTempoLock(bool on)
{
    m_keyTempoLock = on;
    m_engine->setKeyTempoLock(on);
}

void ScratchDeck::startNudge(double ratio)
{
    // A second start while the nudge is held is ignored; the first ratio stays until stopNudge().
    if (m_stretchNudging || !std::isfinite(ratio))
        return;
    m_nudgeRatio = ratio;
    deriveReaderSpeed();
    m_stretchNudging = true;
}

void ScratchDeck::startNudgeRamp(double target)
{
    if (!std::isfinite(target))
        return;
    m_nudgeFactor = 1.0;
    m_nudgeTarget = target;
    m_nudgeRampStep = 0;
    // At least one step, since render() divides by this number. A duration of 0.5 s at 44100 Hz
    // gives 22050 steps, one for each sample.
    m_nudgeRampSteps = std::max(1, truncToInt(m_nudgeRampDuration.load(std::memory_order_relaxed) * m_outputRate));
    m_nudging = true;
}

void ScratchDeck::stopNudge()
{
    // The ramped nudge acts through the engine speed and the stretch nudge through the reader
    // speed, so each is undone by deriving its own.
    if (m_nudging) {
        m_nudging = false;
        m_nudgeFactor = 1.0;
        deriveEngineSpeed();
    }
    if (m_stretchNudging) {
        m_stretchNudging = false;
        m_nudgeRatio = 1.0;
        deriveReaderSpeed();
    }
}

// ---------------------------------------------------------------- transport

void ScratchDeck::play()
{
    m_playing = true;
    m_engine->play();
    updateFade();
}

void ScratchDeck::pause()
{
    m_playing = false;
    m_engine->pause();
    updateFade();
}

void ScratchDeck::pauseSilently()
{
    pause();
    // Cuts short the fade-out that pause() began and goes straight to silence. Where the deck
    // stays audible while paused, as in CDJ mode, no fade-out is running and nothing changes.
    if (m_fadeState == 3) {
        m_fadeState = 1;
        m_fadePosition = 0;
    }
}

void ScratchDeck::setPosition(int frame, bool wrapInLoop)
{
    const int len = length();
    // A frame at or past the end becomes the last one, or 0 on an empty track. Negative frames
    // pass, since the playhead may stand in the second before the start.
    if (frame >= len)
        frame = len > 0 ? len - 1 : 0;
    m_position = std::trunc(frame / m_readerSpeed);
    m_engine->setPosition(m_position, wrapInLoop);
}

void ScratchDeck::jumpTo(int frame)
{
    const int delta = truncToInt(frame / m_readerSpeed - m_position);
    m_position += delta;
    const int moved = m_engine->moveBy(delta, true, false);
    // The heads shift by the distance the engine reports, not by the one asked for. During an
    // effect reverse they follow the backwards run and are left alone.
    if (!m_engine->isEffectReverse())
        m_reader->shiftHeads(moved);
}

void ScratchDeck::setLoop(int in, double out)
{
    m_loopIn = in;
    m_loopOut = out;
    updateRange();
}

void ScratchDeck::setLoopActive(bool on)
{
    m_engine->setLoopActive(on);
    m_reader->setLoopActive(on);
    m_loopActive = on;
}

void ScratchDeck::setReverse(bool on)
{
    m_reverse = on;
    deriveEngineSpeed();
}

// ---------------------------------------------------------------- fast search

void ScratchDeck::startSeek(bool backward)
{
    m_seekBackward = backward;
    // While the wheel is held the seek only waits; releaseWheel() starts it in the direction
    // stored above.
    if (m_wheelTouched) {
        m_seekPending = true;
        return;
    }
    m_seeking = true;
    m_seekSpeed = 2.0;
    m_seekElapsed = 0;
    deriveReaderSpeed();
    deriveEngineSpeed();
}

void ScratchDeck::stopSeek(bool backward)
{
    m_seekSpeed = 1.0;
    m_seeking = false;
    m_seekBackward = false;
    // A forward seek stopped while the wheel is held needs no new speeds: touchWheel() had already
    // taken it out of them.
    if (backward) {
        m_seekElapsed = 0;
        deriveReaderSpeed();
        deriveEngineSpeed();
    } else if (!m_wheelTouched) {
        deriveReaderSpeed();
        deriveEngineSpeed();
    }
}

// ---------------------------------------------------------------- wheel, platter, control mode

void ScratchDeck::setControlMode(int mode)
{
    // A mode outside 0 to 2 is stored but leaves the engine's jog and CDJ modes as they are.
    if (mode >= 0 && mode <= 2) {
        m_engine->setJogMode(mode != 0);
        m_engine->setCdjMode(mode == 1);
        m_cdjMode = mode == 1;
        // 1.0 lies inside the steady band of analyseTimecodeSpeed(), so speeds from before the
        // change can't mark the next reading as unsteady.
        std::fill(std::begin(m_speedHistory), std::end(m_speedHistory), 1.0);
    }
    m_controlMode = mode;
    updateFade();
}

void ScratchDeck::touchWheel(int touchMode)
{
    if (m_engine->isEffectReverse())
        return;
    // A running seek is suspended, not ended: the speeds lose it while the wheel is held, and
    // m_seekPending with the direction lets releaseWheel() start it again from 2.0.
    if (m_seeking || m_seekPending) {
        const bool backward = m_seekBackward;
        const bool wasHeld = m_wheelTouched;
        m_seekSpeed = 1.0;
        m_seeking = false;
        m_seekPending = false;
        m_seekBackward = false;
        if (backward) {
            m_seekElapsed = 0;
            deriveReaderSpeed();
            deriveEngineSpeed();
            // Set again only after the speeds were derived without it, to remember the direction
            // for releaseWheel().
            m_seekBackward = true;
        } else if (!wasHeld) {
            deriveReaderSpeed();
            deriveEngineSpeed();
        }
        m_seekPending = true;
    }
    m_wheelTouched = true;
    m_engine->touch(touchMode);
    updateFade();
}

void ScratchDeck::releaseWheel()
{
    // Cleared first, because startSeek() would otherwise take the wheel as held and merely mark
    // the seek as pending again.
    m_wheelTouched = false;
    if (m_seekPending) {
        if (m_seekBackward) {
            startSeek(true);
        } else {
            m_seeking = true;
            m_seekSpeed = 2.0;
            m_seekBackward = false;
            m_seekElapsed = 0;
            deriveReaderSpeed();
            deriveEngineSpeed();
        }
    }
    m_seekPending = false;
    m_engine->release();
    updateFade();
}

void ScratchDeck::moveWheel(double delta)
{
    if (!std::isfinite(delta))
        return;
    // Here the wheel moves the playhead through the engine. Otherwise, with the jog held on a
    // playing deck, it bends the stretch, which render() applies and lets run out.
    if (m_keyTempoLock || !m_engine->isJogHeldWhilePlaying()) {
        m_engine->moveWheel(delta);
        return;
    }
    m_engine->wheelNudge();
    // Every move restarts the time that render() lets the bend last.
    m_wheelBendCounter = 0;
    if (m_bendTolerance < 0.0)
        m_bendTolerance = m_wheelBendTolerance.load(std::memory_order_relaxed);
    const double offset = delta * 10.0;
    // With the alternative stretch a small change of the offset is ignored, so the reader speed
    // isn't altered for jitter: a tolerance of 0.1 lets differences above 0.01 through.
    if (!m_alternativeStretch || std::fabs(offset - m_wheelBendOffset) > m_bendTolerance * m_bendTolerance)
        m_wheelBendOffset = offset;
    if (!m_wheelBendActive)
        m_reader->setWheelBend(true);
    m_wheelBendActive = true;
    m_wheelBendDecaying = false;
}

void ScratchDeck::endWheelBend()
{
    if (!m_wheelBendActive)
        return;
    m_wheelBendActive = false;
    m_wheelBendDecaying = false;
    m_wheelBendOffset = 0.0;
    m_reader->setWheelBend(false);
}

void ScratchDeck::setPlatterSpeed(bool on, double speed)
{
    if (!on) {
        m_platterSpeedMode = false;
        m_engine->setPlatterSpeed(false, 1.0);
        m_platterSpeed = 1.0;
        endWheelBend();
        return;
    }
    if (!std::isfinite(speed))
        return;
    // Under the lock the engine takes the platter's speed. Otherwise render() multiplies the
    // stretch by it, and the engine's own platter speed is switched off so that it doesn't count
    // twice.
    if (m_keyTempoLock) {
        m_engine->setPlatterSpeed(true, speed);
        m_platterSpeed = 1.0;
        return;
    }
    m_engine->setPlatterSpeed(false, 1.0);
    m_platterSpeed = speed;
    m_platterSpeedMode = true;
    if (!m_wheelBendActive)
        m_reader->setWheelBend(true);
    m_wheelBendActive = true;
}

void ScratchDeck::startEffectReverse(double speed)
{
    if (m_release == Release::FadingOut) {
        // Pressed again before the release landed: the backwards run goes on
        // and fades back in from where its fade-out stands.
        m_release = Release::FadingIn;
        // The two fade curves mirror each other, so the gain doesn't jump: with a length of 110, a
        // fade-out at 30 goes on as a fade-in at 80, where the gain is the same.
        m_releaseDone = m_releaseLength - m_releaseDone;
        return;
    }
    if (m_release == Release::Waiting) {
        // Pressed again while the landing place was still being read: the
        // deck has landed and is silent, so the new run fades in.
        m_release = Release::FadingIn;
        m_releaseDone = 0;
    }
    // The given speed takes the place of the stretch ratio in the reader speed and may be
    // negative.
    const double f = speed * m_nudgeRatio * m_seekSpeed / m_keyRatio;
    if (!(f != 0.0) || !std::isfinite(f))
        return;
    // Finds the same track frame in units of the new speed: position 1000 at reader speed 1.0
    // becomes -1000 for a speed of -1.0, a shift of -2000.
    const double l = m_engine->position() * m_readerSpeed / f;
    const int shift = truncToInt(l - m_engine->position());
    m_reader->setSpeed(f, shift);
    m_engine->startEffectReverse(std::fabs(m_appliedVarispeedRatio * m_keyRatio * m_nudgeFactor), shift);
}

void ScratchDeck::stopEffectReverse()
{
    if (!m_engine->isEffectReverse() || m_release == Release::FadingOut)
        return;
    // The same condition as in updateFade(). A deck that isn't audible has no click to hide, so it
    // lands at once without a fade.
    const bool heard = m_cdjMode || m_externalControl || m_playing || m_wheelTouched;
    if (heard) {
        m_releaseLength = std::max(1, truncToInt(m_outputRate * ReleaseFadeSeconds));
        m_releaseDone = m_release == Release::FadingIn ? m_releaseLength - m_releaseDone : 0;
        m_release = Release::FadingOut;
        return;
    }
    m_release = Release::None;
    landEffectReverse();
}

void ScratchDeck::landEffectReverse()
{
    m_engine->stopEffectReverse(0);
    // The stretch ratio takes back the place that the reverse speed had, and the shift again
    // converts the position between the two speeds' units.
    const double a = m_nudgeRatio * m_stretchRatio * m_seekSpeed / m_keyRatio;
    if (!(a > 0.0) || !std::isfinite(a))
        return;
    m_reader->setSpeed(a, truncToInt(m_engine->position() * m_readerSpeed / a - m_engine->position()));
}

void ScratchDeck::keepLandingPlace()
{
    // The backwards run reads away from where the deck lands on release, a
    // place no read has asked the streaming buffer for (or one whose slot it
    // took back meanwhile): without this the deck would land in silence and
    // the block would start up mid-wave a buffer or more later. m_position is
    // the landing place, moving on at the forward speed.
    if (!m_source)
        return;
    if (m_engine->isEffectReverse() || m_release == Release::Waiting) {
        m_source->keepAhead(truncToInt(m_reader->trackFrame(m_position, m_readerSpeed)));
        m_keepingLanding = true;
    } else if (m_keepingLanding) {
        // The flag lets this call happen once after the run and its wait are over, not in every
        // block.
        m_source->keepAhead(-1);
        m_keepingLanding = false;
    }
}

bool ScratchDeck::isLandingPlacePending() const
{
    if (!m_source)
        return false;
    // A little past it too: a landing near a block's end reads on into the
    // next one within a few buffers.
    const int frame = truncToInt(m_reader->trackFrame(m_position, m_readerSpeed));
    return m_source->isPending(frame) || m_source->isPending(frame + LandingMarginFrames);
}

void ScratchDeck::enterExternalControl()
{
    m_externalControl = true;
    m_timecodeSeen = false;
    m_timecodeScratching = false;
    m_engine->enterExternalControl(false);
    updateFade();
}

void ScratchDeck::leaveExternalControl()
{
    m_externalControl = false;
    setVarispeedRatio(m_savedVarispeedRatio, true);
    m_engine->leaveExternalControl(false);
    updateFade();
}

// ---------------------------------------------------------------- timecode

bool ScratchDeck::feedTimecode(double position, double speed, double direction, double secondSpeed, double drift,
                               int flags, int g, int h)
{
    // Checked before queueing because a NaN would spread: once in the running sum of
    // analyseTimecodeSpeed() it would spoil the mean until the next fresh summation.
    if (!std::isfinite(position) || !std::isfinite(speed) || !std::isfinite(direction) || !std::isfinite(secondSpeed)
        || !std::isfinite(drift)) {
        m_timecodeRefused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // When the queue refuses a reading, the newest is the one lost, and it is counted; render()
    // empties the queue at the start of each block.
    if (m_timecodeQueue.push(TimecodeInput{position, speed, direction, secondSpeed, drift, flags, g, h}))
        return true;
    m_timecodeDropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

ScratchDeck::TimecodeCounts ScratchDeck::timecodeCounts() const noexcept
{
    TimecodeCounts c;
    c.dropped = m_timecodeDropped.load(std::memory_order_relaxed);
    c.refused = m_timecodeRefused.load(std::memory_order_relaxed);
    return c;
}

void ScratchDeck::clearTimecodeMean() noexcept
{
    m_ringCount = m_ringIndex = 0;
    m_ringSum = 0.0;
}

// Smooths the speed x for followTimecode() and answers whether the platter moves unsteadily. A
// change beyond the tolerance is taken over at once and restarts the mean; smaller ones count only
// when the mean of a full ring is off by more than a quarter of the setting. y serves the
// steadiness test alone.
bool ScratchDeck::analyseTimecodeSpeed(double x, double y)
{
    if (m_analysisTolerance < 0.0)
        m_analysisTolerance = m_timecodeSpeedTolerance.load(std::memory_order_relaxed);
    const double smoothedTolerance = m_timecodeSpeedTolerance.load(std::memory_order_relaxed) / 4.0;
    const bool reverse = m_engine->isEffectReverse();

    m_speedHistory[m_historyIndex] = std::fabs(y);
    m_historyIndex = (m_historyIndex + 1) % HistoryLength;

    if (m_filteredTimecodeSpeed == -1.0)
        m_filteredTimecodeSpeed = x;
    // During an effect reverse neither this nor the mean below changes the filtered speed.
    if (std::fabs(m_filteredTimecodeSpeed - x) > m_analysisTolerance && !reverse) {
        m_filteredTimecodeSpeed = x;
        clearTimecodeMean();
    }

    // In a full ring the slot about to be overwritten holds the oldest value, so it leaves the sum
    // first. Until the ring is full the mean covers just the readings there are.
    if (m_ringCount == MeanLength)
        m_ringSum -= m_speedRing[m_ringIndex];
    else
        ++m_ringCount;
    m_speedRing[m_ringIndex] = x;
    m_ringIndex = (m_ringIndex + 1) % MeanLength;
    if (m_ringIndex == 0 && m_ringCount == MeanLength) {
        // Summed afresh once a round, so rounding cannot pile up.
        m_ringSum = 0.0;
        for (double v : m_speedRing)
            m_ringSum += v;
    } else {
        m_ringSum += x;
    }
    const double mean = m_ringSum / m_ringCount;
    if (m_ringCount == MeanLength && std::fabs(mean - m_filteredTimecodeSpeed) > smoothedTolerance && !reverse)
        m_filteredTimecodeSpeed = mean;

    if (x == m_lastTimecodeSpeed)
        return false;
    const auto outside = [](double v) { return v < 0.75 || v > 1.25; };
    // The history counts as well, so a single second speed of 1.4 keeps the answer unsteady for
    // changing speeds until HistoryLength further readings have overwritten it.
    if (outside(std::fabs(y)) || std::fabs(x - m_lastTimecodeSpeed) > 0.1)
        return true;
    return std::any_of(std::begin(m_speedHistory), std::end(m_speedHistory), outside);
}

void ScratchDeck::followTimecode(const TimecodeInput& in)
{
    // Readings outside external control (late ones after leaving) would set
    // temporary ratios again over the restored ones.
    if (!m_externalControl)
        return;
    // The conversions below divide by the reader speed and use the source rate, so readings that
    // come before a track is prepared are refused and counted.
    if (!(m_sourceRate > 0.0) || !(m_readerSpeed > 0.0) || !(m_engine->driftRate() > 0.0)) {
        m_timecodeRefused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A repeated speed leaves the ratios and the scratching state as they were; its position still
    // goes to the engine below.
    if (in.speed != m_lastTimecodeSpeed) {
        const bool unsteady = analyseTimecodeSpeed(in.speed, in.secondSpeed);
        if (in.speed > 0.01)
            m_timecodeSeen = true;
        if (unsteady || m_keyTempoLock)
            m_filteredTimecodeSpeed = in.speed;
        if (unsteady) {
            // Unsteady readings take back the ratios that steady ones had set, leaving the
            // engine's reading to carry the platter's movement.
            if (!m_keyTempoLock && m_lastTimecodeSpeed != 0.0) {
                setVarispeedRatio(m_savedVarispeedRatio, true);
                setStretchRatio(1.0, true);
            }
            m_timecodeScratching = true;
        } else {
            const double followed = std::fabs(in.direction * m_filteredTimecodeSpeed);
            // With a followed speed of 1.25 and a saved ratio of 1.0, varispeed becomes 0.8 and
            // stretch 1.25, whose product is 1.0. Zero is left out because of the division.
            if (followed != 0.0 && !m_keyTempoLock) {
                setVarispeedRatio(1.0 / followed + m_savedVarispeedRatio - 1.0, true);
                setStretchRatio(followed, true);
            }
            m_timecodeScratching = false;
        }
    }
    // Stored after the analysis, which compares the new speed with the previous one.
    m_lastTimecodeSpeed = in.speed;

    DeckEngine::TimecodeReading r;
    // The engine counts in stretched units, so track frames are divided by the reader speed. At
    // 44100 Hz and a reader speed of 1.0 the revolution is 79380 units.
    r.position = in.position / m_readerSpeed;
    r.speed = in.speed * in.direction;
    r.relative = in.flags != 0;
    r.revolution = m_sourceRate * 1.8 / m_readerSpeed;
    r.readerSpeed = m_readerSpeed;
    r.drift = in.drift;
    r.unsteady = m_timecodeScratching;
    r.noRevolution = in.g != 0;
    r.forceResync = in.h != 0;
    if (!m_engine->applyTimecode(r))
        m_timecodeRefused.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- output shaping

void ScratchDeck::updateFade()
{
    // The fade states are 0 for full level, 1 for silence, 2 for rising and 3 for falling. A
    // change midway turns the direction and keeps the position, so the level doesn't jump.
    const bool audible = m_cdjMode || m_externalControl || m_playing || m_wheelTouched;
    if (audible) {
        if (m_fadeState == 1) {
            // One millisecond up, 44 samples at a source rate of 44100, and two down below. The
            // fallback of 32 covers a deck without a track, since render() divides by the length.
            m_fadeLength = truncToInt(m_sourceRate * 0.001);
            if (m_fadeLength < 1)
                m_fadeLength = 32;
            m_fadePosition = 0;
            m_fadeState = 2;
        } else if (m_fadeState == 3) {
            m_fadeState = 2;
        }
    } else {
        if (m_fadeState == 0) {
            m_fadeLength = truncToInt(m_sourceRate * 0.002);
            if (m_fadeLength < 1)
                m_fadeLength = 32;
            m_fadePosition = m_fadeLength - 1;
            m_fadeState = 3;
        } else if (m_fadeState == 2) {
            m_fadeState = 3;
        }
    }
}

void ScratchDeck::render(double* left, double* right, int count)
{
    m_grid.bufferBegins();
    // All waiting readings are followed before the stretch is chosen, so that they count for this
    // block.
    TimecodeInput reading;
    while (m_timecodeQueue.pop(reading))
        followTimecode(reading);
    updateCutConstants();
    count = std::max(0, count);

    // 1. Where this block's stretch comes from.
    bool bendEnded = false;
    // One source at a time sets the stretch: the platter speed goes before a wheel bend, and a
    // bend before the plain target.
    if (m_platterSpeedMode) {
        const double stretch = m_stretchTarget * m_platterSpeed;
        if (stretch != m_stretchRatio) {
            m_stretchRatio = stretch;
            deriveReaderSpeed();
        }
    } else if (m_wheelBendActive) {
        // The number of blocks in 100 ms: 441 samples at 44100 Hz last 10 ms, which gives 10.
        // Without a track or samples it is 0, and the bend moves on at the next call.
        const double blocks = m_sourceRate > 0.0 && count > 0 ? 100.0 / (count * 1000.0 / m_sourceRate) : 0.0;
        ++m_wheelBendCounter;
        if (!m_wheelBendDecaying) {
            // The offset is only lent. The reader speed takes it up in the first block after a
            // wheel move, and the ratio is put back so that offsets don't add up from block to
            // block.
            const double kept = m_stretchRatio;
            m_stretchRatio += m_wheelBendOffset;
            if (m_wheelBendCounter >= std::trunc(blocks)) {
                m_wheelBendCounter = 0;
                m_wheelBendDecaying = true;
            } else if (m_wheelBendCounter < 2) {
                deriveReaderSpeed();
            }
            m_stretchRatio = kept;
        } else if (m_wheelBendCounter >= std::trunc(blocks)) {
            // Reached after a second span of the same length without a wheel move: the reader
            // speed returns to the target.
            m_stretchRatio = m_stretchTarget;
            deriveReaderSpeed();
            m_wheelBendOffset = 0.0;
            m_wheelBendActive = false;
            bendEnded = true;
        }
    } else if (m_stretchRatio != m_stretchTarget) {
        m_stretchRatio = m_stretchTarget;
        deriveReaderSpeed();
    }

    // 2. Nothing decoded: silence.
    if (!(m_sourceRate > 0.0)) {
        std::fill(left, left + count, 0.0);
        std::fill(right, right + count, 0.0);
        publishStatus();
        return;
    }

    vyr::ref_ptr<Device> device = m_device.lock();
    const bool normalQuality = device ? device->normalQuality() : true;
    // Dropped at once, so the deck doesn't keep the device alive while it renders the samples.
    device = nullptr;
    const double threshold = m_cutThreshold.load(std::memory_order_relaxed);

    keepLandingPlace();

    // 3. The samples.
    for (int i = 0; i < count; ++i) {
        // The factor rises in a straight line from 1.0: with a target of 1.2 and 4 steps the
        // second sample gets 1.05. The last factor stays until stopNudge().
        if (m_nudging && m_nudgeRampStep < m_nudgeRampSteps) {
            m_nudgeFactor = (m_nudgeTarget - 1.0) * m_nudgeRampStep / m_nudgeRampSteps + 1.0;
            ++m_nudgeRampStep;
            deriveEngineSpeed();
        }
        if (m_release == Release::FadingOut && m_releaseDone >= m_releaseLength) {
            landEffectReverse();
            // The output is silent here, so the reader lands at once too. Its
            // heads still hold the backwards run (the last of them mid-fade):
            // left to the reader's own jump and splice rules they would fade
            // from there to the landing place over tens of milliseconds.
            m_reader->placeAt(m_position);
            m_release = Release::Waiting;
            // The same counter serves as fade position and as waiting time, so it starts again
            // from zero at each change of state.
            m_releaseDone = 0;
        }
        // Checked in the same sample as the landing, so audio already in memory causes no silent
        // wait. The counter rises only while audio is pending; at 44100 Hz the limit is 88200
        // samples.
        if (m_release == Release::Waiting
            && (!isLandingPlacePending() || ++m_releaseDone > truncToInt(m_outputRate * LandingWaitSeconds))) {
            // The deck moved on while it waited: the reader starts where it is.
            m_reader->placeAt(m_position);
            m_release = Release::FadingIn;
            m_releaseDone = 0;
        }
        double l = 0.0, r = 0.0;
        if (m_release != Release::Waiting)
            m_reader->readFrame(m_engine->isEffectReverse() ? m_engine->position() : m_position, &l, &r);
        if (m_release == Release::FadingOut || m_release == Release::FadingIn) {
            // Raised cosine down to silence before the jump and up after it.
            const double x = M_PI * double(m_releaseDone) / double(m_releaseLength);
            const double g = m_release == Release::FadingOut ? 0.5 * (1.0 + std::cos(x)) : 0.5 * (1.0 - std::cos(x));
            l *= g;
            r *= g;
            // A finished fade-out keeps its state and full count here, which makes the next sample
            // land the deck.
            if (++m_releaseDone >= m_releaseLength && m_release == Release::FadingIn)
                m_release = Release::None;
        }

        switch (m_fadeState) {
        case 0: break;
        case 1: l = r = 0.0; break;
        case 2: {
            const double g = double(m_fadePosition) / m_fadeLength;
            l *= g;
            r *= g;
            if (++m_fadePosition >= m_fadeLength)
                m_fadeState = 0;
            break;
        }
        default: {
            const double g = double(m_fadePosition) / m_fadeLength;
            l *= g;
            r *= g;
            if (--m_fadePosition < 1)
                m_fadeState = 1;
            break;
        }
        }

        m_reader->setBackward(m_engine->isMovingBackward());
        m_engine->advance(&m_position, 1);

        // Stops the deck at the end it runs towards, with a little room for rounding in the
        // divided bounds. The pause acts within the block: where it brings a fade-out, that begins
        // with the next sample.
        if (m_playing && (m_reverse ? m_position <= m_minPosition + 0.001 : m_position >= m_maxPosition - 0.001))
            pause();

        const double s = std::fabs(m_engine->scratchSpeed());
        if (normalQuality) {
            // The weight of the new sample is the squared speed, capped at 1: full speed passes
            // the sound unchanged, half speed takes a quarter of the new sample, so slow moves
            // sound duller. The tiny constant keeps the decaying filter state out of the denormal
            // range, where arithmetic can be slow.
            const double m = std::min(s, 1.0) * std::min(s, 1.0);
            m_filterLeft = (1.0 - m) * m_filterLeft + m * l + 1e-30;
            m_filterRight = (1.0 - m) * m_filterRight + m * r + 1e-30;
            l = m_filterLeft;
            r = m_filterRight;
        }

        // The states are 0 for open, 1 for cut, 2 for falling and 3 for rising. Falling and rising
        // can turn into each other from the gain they have reached, and a speed equal to the
        // threshold changes nothing.
        switch (m_cutState) {
        case 0:
            if (s < threshold) {
                m_cutState = 2;
                m_cutGain = 1.0;
            }
            break;
        case 1:
            l = r = 0.0;
            if (s > threshold) {
                m_cutGain = 0.0;
                m_cutState = 3;
            }
            break;
        case 2:
            l *= m_cutGain;
            r *= m_cutGain;
            m_cutGain *= m_cutDecay;
            // An exponential fall has no natural end, so a gain below 1e-6, or -120 dB, counts as
            // silence.
            if (m_cutGain < 1e-6) {
                m_cutState = 1;
                m_cutGain = 0.0;
            }
            // Checked last, so a speed back above the threshold starts the rise even if the gain
            // has just been set to zero.
            if (s > threshold)
                m_cutState = 3;
            break;
        default:
            l *= m_cutGain;
            r *= m_cutGain;
            m_cutGain += m_cutStep;
            if (m_cutGain >= 1.0) {
                m_cutGain = 1.0;
                m_cutState = 0;
            }
            if (s < threshold)
                m_cutState = 2;
            break;
        }
        left[i] = l;
        right[i] = r;
    }

    // 4. A bend that ended in this block.
    if (bendEnded)
        m_reader->setWheelBend(false);

    // 5. Fast search.
    if (m_seeking) {
        // On a paused deck the seek moves the playhead once a block: 512 samples with all ratios
        // at 1.0 move it by 512 units, times the seek speed in CDJ mode.
        if (!m_playing) {
            double c = std::trunc(count * m_appliedVarispeedRatio * m_keyRatio * m_nudgeFactor);
            if (m_cdjMode)
                c = std::trunc(c * m_seekSpeed);
            if (m_seekBackward)
                c = -c;
            m_engine->moveBy(truncToInt(c), true, false);
            m_position = std::clamp(m_position + c, m_minPosition, m_maxPosition);
        }
        if (m_seekSpeed < 10.0) {
            // Held at the largest int instead of overflowing.
            m_seekElapsed = m_seekElapsed > 2147483647 - count ? 2147483647 : m_seekElapsed + count;
            // The speed gains 0.16 for every full tenth of a second: after 22050 samples at 44100
            // Hz it is 2.8, and the limit of 10.0 comes after about 5 s.
            const double speed = std::min(10.0, 2.0 + std::trunc(m_seekElapsed * 10.0 / m_outputRate) * 8.0 * 0.02);
            if (speed != m_seekSpeed) {
                m_seekSpeed = speed;
                deriveReaderSpeed();
            }
        }
    }
    // Published last, so other threads see where the deck stands after the whole block.
    publishStatus();
}
