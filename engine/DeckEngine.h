#pragma once
// A deck's position and instantaneous speed, advanced once per output
// sample: normal play with loop wrapping, the jog wheel and its scratch model
// (a wheel target that the record follows and catches up with), the vinyl top
// hold that stops the deck and follows the hand, the CDJ cue scrub, a frozen
// hold that sweeps a short window, and the Reverse effect's backwards play
// with a shadow position running forwards. Positions are engine units:
// source frames divided by the reader speed, one unit per output sample at
// normal speed.
//
//   DeckEngine engine(deck, listener, device);   // main thread, with the deck
//   engine.setLoop(in, out); engine.play();      // audio thread
//   engine.advance(&position, 1);                // audio thread, per output sample
//
// Threads. The deck posts every operation to the audio thread, so the motion
// fields are plain and belong to it. The tunable constants arrive from their
// properties on whatever thread changes them and are atomics. The Device is
// told of manual moves, relative mode and the effect's sync mode from the
// audio thread; those calls store atomics or queue events.

#include "engine/FrameCast.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>

class Device;
class EngineListener;

class DeckEngine : public Property::Observer
{
public:
    // One timecode decoder reading as the engine follows it (engine units).
    struct TimecodeReading
    {
        double position = 0.0;
        double speed = 0.0;          // signed
        bool relative = false;       // follow in relative mode
        double revolution = 0.0;     // one platter revolution
        double readerSpeed = 1.0;
        double drift = 0.0;          // drift increment
        bool unsteady = false;
        bool noRevolution = false;
        bool forceResync = false;
    };
    // How often each kind of position correction happened (any thread reads).
    struct TimecodeCorrections
    {
        uint64_t instantRelative = 0, instantAbsolute = 0, smoothedAbsolute = 0;
    };

    DeckEngine(int deckIndex, EngineListener* listener, Device* device);
    ~DeckEngine() override;
    DeckEngine(const DeckEngine&) = delete;
    DeckEngine& operator=(const DeckEngine&) = delete;

    // ---- Audio thread
    void setSpeed(double speed) noexcept { m_speed = speed; }
    void setSourceRate(double rate) noexcept;
    void setOutputRate(double rate) noexcept;
    void setMinPosition(double position) noexcept { m_minPosition = position; }
    void setMaxPosition(double position) noexcept { m_maxPosition = position; }
    void setPlaybackRate(double rate) noexcept { m_playbackRate = rate; }
    void setTempo(double bpm) noexcept { m_tempo = bpm; }
    // The loop's ends need not be whole units: a wrap moves back by the
    // loop's exact length, so no pass gains or loses a fraction of a unit.
    void setLoop(double in, double out) noexcept
    {
        m_loopIn = in;
        m_loopOut = out;
    }
    // In whole units.
    void getLoop(int& in, int& out) const noexcept
    {
        in = truncToInt(m_loopIn);
        out = truncToInt(m_loopOut);
    }
    void setLoopActive(bool active) noexcept { m_loopActive = active; }
    bool isInsideLoop() const noexcept;

    double position() const noexcept { return m_position; }
    double reportedPosition() const noexcept;
    double scratchSpeed() const noexcept { return m_currentSpeed; }
    bool isMovingBackward() const noexcept { return m_movingBackward; }
    bool isManualMove() const noexcept { return m_manualMove; }
    bool isEffectReverse() const noexcept { return m_effectReverse; }
    bool isJogHeldWhilePlaying() const noexcept { return m_jogMode && m_wheelHeld && m_playing; }

    void play();
    void pause();
    void setJogMode(bool on);
    void setCdjMode(bool on);

    // touchMode > 0: on the top surface.
    void touch(int touchMode);
    void release();
    void moveWheel(double delta);
    void wheelNudge();
    void setScratchSpeedTracking(bool on, double up, double down);
    void setPlatterSpeed(bool on, double speed) noexcept;
    void setKeyTempoLock(bool on) noexcept;
    void setMouseScratch(bool on) noexcept { m_mouseScratch = on; }
    void setAwayFromCue(bool on) noexcept { m_awayFromCue = on; }
    // phase: bar phase 0..1 of the master; bpm its tempo.
    void setScrubQuantize(double phase, double bpm, bool on) noexcept;
    void setAutoRelativeSpeed(bool on) noexcept;

    void setPosition(double position, bool wrapInLoop);
    int moveBy(int amount, bool wrapAfter, bool preWrap);
    void setFrozen(bool on, bool still);
    void startEffectReverse(double speed, double offset);
    void stopEffectReverse(double offset);

    // External (timecode) control. fromDeck: a wheel hold of the deck itself,
    // which leaves the external hold alone.
    void enterExternalControl(bool fromDeck);
    void leaveExternalControl(bool fromDeck);
    // False (and nothing changes) when the revolution, the reader speed or
    // the drift rate is not above 0, or a value is not finite.
    bool applyTimecode(const TimecodeReading& reading);
    TimecodeCorrections timecodeCorrections() const noexcept;

    // Writes the position of each of count samples (the shadow position in
    // effect reverse; a scrub jump leaves its sample as it was).
    void advance(double* positions, int count);

    // ---- Observation (tests, the deck renderer)
    double cuePosition() const noexcept { return m_cuePosition; }
    double shadowPosition() const noexcept { return m_shadowPosition; }
    double frozenPosition() const noexcept { return m_frozenPosition; }
    double controlTarget() const noexcept { return m_controlTarget; }
    double controlSpeed() const noexcept { return m_controlSpeed; }
    double wheelPosition() const noexcept { return m_wheelPosition; }
    double wheelPlayPosition() const noexcept { return m_wheelPlayPosition; }
    double wheelVelocity() const noexcept { return m_wheelVelocity; }
    double scratchVelocity() const noexcept { return m_scratchVelocity; }
    int touchTimeout() const noexcept { return m_touchTimeout; }
    int scrubCountdown() const noexcept { return m_scrubCountdown; }
    bool isWheelHeld() const noexcept { return m_wheelHeld; }
    // A touch in CDJ mode while paused, waiting for the renderer.
    bool hasPendingTouch() const noexcept { return m_pendingTouch; }
    bool isPlaying() const noexcept { return m_playing; }
    bool isFrozen() const noexcept { return m_frozen; }
    bool isRelativeControl() const noexcept { return m_relativeControl; }
    bool positionMovedExternally() const noexcept { return m_positionMovedExternally; }
    void clearPositionMovedExternally() noexcept { m_positionMovedExternally = false; }
    bool resyncPending() const noexcept { return m_resyncPending; }
    bool isExternalHold() const noexcept { return m_externalHold; }
    int settleCount() const noexcept { return m_settleCount; }
    double driftAccumulator() const noexcept { return m_driftAccumulator; }
    double relativeOffset() const noexcept { return m_relativeOffset; }

    // The constants as observed (any thread).
    double scrubSegment() const noexcept { return m_scrubSegment.load(std::memory_order_relaxed); }
    double mouseSensitivity() const noexcept { return m_mouseSensitivity.load(std::memory_order_relaxed); }
    int wheelCorrection() const noexcept { return m_wheelCorrection.load(std::memory_order_relaxed); }
    int maxDistance() const noexcept { return m_maxDistance.load(std::memory_order_relaxed); }
    double smoothingHigh() const noexcept { return m_smoothingHigh.load(std::memory_order_relaxed); }
    double smoothingLow() const noexcept { return m_smoothingLow.load(std::memory_order_relaxed); }
    double speedDistance() const noexcept { return m_speedDistance.load(std::memory_order_relaxed); }
    float posTolerance() const noexcept { return m_posTolerance.load(std::memory_order_relaxed); }
    float posToleranceSmoothed() const noexcept { return m_posToleranceSmoothed.load(std::memory_order_relaxed); }
    bool relativeTighten() const noexcept { return m_relativeTighten.load(std::memory_order_relaxed); }
    double maxDrift() const noexcept { return m_maxDrift.load(std::memory_order_relaxed); }
    bool driftLimiter() const noexcept { return m_driftLimiter.load(std::memory_order_relaxed); }
    double driftRate() const noexcept { return m_driftRate.load(std::memory_order_relaxed); }
    bool rotationAngleMode() const noexcept { return m_rotationAngleMode.load(std::memory_order_relaxed); }

protected:
    void stateChanged(Property* property) override;

private:
    double clampToRange(double x) const noexcept;
    void moveClamped(double step) noexcept { m_position = clampToRange(m_position + step); }
    bool loopUsable() const noexcept { return m_loopActive && m_loopOut > m_loopIn; }
    // The loop rule: the distance p first moves before a step v.
    double wrapShift(double p, double v) const noexcept;
    void restartScratch() noexcept;
    // Moves value towards target by |step| without passing it.
    static void approach(double& value, double target, double step) noexcept;
    void countDownHold();
    void endTracking() noexcept;
    double scrubSegmentEnd(bool& usable) const noexcept;

    void advanceScrub(double* positions, int count);
    void advancePlaying(double* positions, int count);
    void advanceJogPlaying(double* positions, int count);
    void advanceScratch(double* positions, int count);
    void advanceFrozen(double* positions, int count);
    void advanceManual(double* positions, int count);
    void advanceShadow(double* positions, int count);

    void tellManualMove(bool moving);
    // Steps of applyTimecode: the revolution target, the position correction
    // (true when it ended the reading) and the speed smoothing.
    double revolutionTarget(const TimecodeReading& r) noexcept;
    bool correctPosition(const TimecodeReading& r, double t, double e, bool revolution) noexcept;
    void smoothSpeed(const TimecodeReading& r, double t, double e) noexcept;

    const int m_deckIndex;
    const vyr::weak_ref<Device> m_device;

    // Motion: the audio thread's.
    double m_sourceRate = 44100.0, m_outputRate = 44100.0, m_rateRatio = 1.0;
    double m_position = 0.0;
    double m_speed = 1.0;
    double m_minPosition = -44100.0, m_maxPosition = 44100.0;
    bool m_playing = false, m_wheelHeld = false, m_jogMode = false, m_cdjMode = false, m_pendingTouch = false;
    double m_cuePosition = 0.0;
    int m_scrubCountdown = -1;
    double m_playbackRate = 1.0, m_tempo = 100.0;
    double m_loopIn = 0.0, m_loopOut = 0.0;
    bool m_loopActive = false;
    bool m_movingBackward = false;
    bool m_effectReverse = false;
    double m_shadowPosition = 0.0, m_reverseSpeed = 0.0;
    int m_savedSyncMode = 0;
    bool m_manualMove = false, m_externalHold = false, m_jogHeld = false, m_topTouch = false;
    double m_controlTarget = 0.0, m_controlSpeed = 1.0;
    double m_lastWheelDelta = -1.0, m_wheelTravel = -1.0;
    bool m_relativeControl = false;
    bool m_frozen = false, m_frozenReturning = false, m_frozenStill = false;
    double m_frozenPosition = 0.0;
    double m_wheelPosition = 0.0, m_wheelPlayPosition = 0.0;
    double m_wheelVelocity = 0.0, m_wheelAccel = 0.0, m_scratchVelocity = 0.0;
    int m_touchTimeout = -1;
    bool m_tracking = false;
    double m_trackingRate = 1.0;
    double m_currentSpeed = 0.0;
    // Timecode tracking (external control).
    double m_relTimecodeRef = -1.0, m_relPositionRef = -1.0, m_relativeOffset = 0.0;
    bool m_resyncPending = false, m_relativeSeen = false;
    int m_settleCount = 100;
    double m_driftAccumulator = 0.0;
    bool m_relativeReference = false;   // relTimecodeRef/relPositionRef were set
    bool m_positionMovedExternally = false;
    double m_absTolerance = 2500.0 / 44100.0, m_absToleranceUnsteady = 500.0 / 44100.0;
    bool m_awayFromCue = false, m_keyTempoLock = false, m_mouseScratch = false, m_platterMode = false;
    double m_platterSpeed = 1.0;

    // Constants, from their properties on any thread.
    std::atomic<double> m_scrubSegment{8.0};
    std::atomic<double> m_mouseSensitivity{0.1};
    std::atomic<int> m_wheelCorrection{0};
    std::atomic<int> m_maxDistance{500};
    std::atomic<double> m_smoothingHigh{0.9};
    std::atomic<double> m_smoothingLow{0.82};
    std::atomic<double> m_speedDistance{0.02};
    std::atomic<float> m_posTolerance{0.04f};
    std::atomic<float> m_posToleranceSmoothed{0.006f};
    std::atomic<bool> m_relativeTighten{true};
    std::atomic<double> m_maxDrift{120.0};
    std::atomic<bool> m_driftLimiter{true};
    std::atomic<double> m_driftRate{0.5};
    std::atomic<bool> m_rotationAngleMode{false};

    // Written by the audio thread only; counted instead of logged there.
    std::atomic<uint64_t> m_instantRelative{0}, m_instantAbsolute{0}, m_smoothedAbsolute{0};

    enum Observed {
        ScrubSegment, MouseSensitivity, WheelCorrection, MaxDistance, SmoothingHigh, SmoothingLow, SpeedDistance,
        PosTolerance, PosToleranceSmoothed, RelativeTighten, MaxDrift, DriftLimiter, DriftRate, RelativeMode,
        ObservedCount
    };
    vyr::ref_ptr<Property> m_properties[ObservedCount];
};
