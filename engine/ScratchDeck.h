#pragma once
// Turns a deck's track into output samples one block at a time: the motion
// engine moves the position, the time-stretch reader reads it, and the deck
// composes the speed from its ratios (varispeed, stretch, key, nudge, search,
// platter) and shapes the output with click-free fades, a power cut that
// silences a nearly stopped record, and a low-speed smoothing filter. It also
// holds the track's beat grid (a DeckGrid of published snapshots).
//
//   ScratchDeck deck(loader, 44100.0, false, 0, listener, device);   // main thread
//   deck.prepareTrack(trackRate);     // the audio side of a new track
//   deck.play();
//   deck.render(left, right, 512);    // audio thread
//
// Threads. Every operation that changes the motion (transport, ratios, loop,
// wheel, search, nudges, prepareTrack) belongs to the audio thread: the deck
// source posts them through the engine timer so they apply in order at the
// start of a buffer, or calls them directly when nothing renders meanwhile.
// The motion fields are therefore plain. What other threads may ask is
// published as atomics (status) at the end of each block and after each
// posted operation. prepareReader and the grid run on any thread but the
// audio thread. The tunable settings arrive from their properties on any
// thread and are atomics. Timecode readings come from a decoder's thread
// through a queue of their own and are followed at the start of the next
// block, so the motion still has one writer.

#include "engine/DeckEngine.h"
#include "engine/DeckGrid.h"
#include "engine/DirectAccessSource.h"
#include "engine/SingleProducerQueue.h"
#include "engine/TimeStretchReader.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Device;
class EngineListener;

class ScratchDeck : public Property::Observer
{
public:
    // What other threads may read of the motion; written by the audio side.
    struct Status
    {
        std::atomic<int> position{0};          // source frames
        // The same, not cut to a whole frame nor held to the track.
        std::atomic<double> exactPosition{0.0};
        std::atomic<int> enginePosition{0};    // engine units
        std::atomic<int> lowestFrame{0};       // the range's start in source frames
        std::atomic<int> loopIn{0}, loopOut{0};   // engine units
        std::atomic<bool> playing{false};
        std::atomic<bool> loopActive{false};
        std::atomic<bool> effectReverse{false};
        std::atomic<bool> nudging{false};
        std::atomic<bool> manuallyMoved{false};
        std::atomic<bool> runningFreely{true};
        std::atomic<bool> seeking{false};
        std::atomic<bool> jogHeldWhilePlaying{false};
        std::atomic<bool> frozen{false};
        std::atomic<double> readerSpeed{1.0};
        std::atomic<double> seekSpeed{1.0};
    };

    ScratchDeck(DirectAccessSource* source, double outputRate, bool alternativeStretch, int deckIndex,
                EngineListener* listener, Device* device);
    ~ScratchDeck() override;
    ScratchDeck(const ScratchDeck&) = delete;
    ScratchDeck& operator=(const ScratchDeck&) = delete;

    // ---- Any thread but the audio thread
    // The reader's part of a new track (its rate), ahead of prepareTrack.
    void prepareReader(double sourceRate);
    DeckGrid& grid() noexcept { return m_grid; }
    const DeckGrid& grid() const noexcept { return m_grid; }
    const Status& status() const noexcept { return m_status; }

    // ---- Audio thread (or while nothing renders)
    void prepareTrack(double sourceRate);
    void setSampleRate(double rate);
    void render(double* left, double* right, int count);
    void publishStatus() noexcept;

    void play();
    void pause();
    // Pauses with no fade-out, for a deck whose output is silent already
    // (it plays on past the track's end): a move that comes with the pause
    // is not heard for the fade's length.
    void pauseSilently();
    void setPosition(int frame, bool wrapInLoop);
    void jumpTo(int frame);
    // Source frames; the end need not be a whole frame (a loop of beats
    // that are not).
    void setLoop(int in, double out);
    void setLoopActive(bool on);
    void setReverse(bool on);
    void startSeekForward() { startSeek(false); }
    void startSeekBackward() { startSeek(true); }
    void stopSeek(bool backward);

    void setVarispeedRatio(double ratio, bool temporary);
    void setStretchRatio(double ratio, bool applyNow);
    void setKeyRatio(double ratio);
    void scaleKeyRatio(double ratio);
    void setFrozen(bool on);
    void resetRatios();
    void setKeyTempoLock(bool on);
    void startNudge(double ratio);
    void startNudgeRamp(double target);
    void stopNudge();
    void setPlaybackFactor(double) {}
    void setEngineTempo(double bpm) { m_engine->setTempo(bpm); }

    void setControlMode(int mode);
    void touchWheel(int touchMode);
    void releaseWheel();
    void moveWheel(double delta);
    void setPlatterSpeed(bool on, double speed);
    void setMouseScratch(bool on) { m_engine->setMouseScratch(on); }
    void setScratchSpeedTracking(bool on, double a, double b) { m_engine->setScratchSpeedTracking(on, a, b); }
    void setAwayFromCue(bool on) { m_engine->setAwayFromCue(on); }
    void setScrubQuantize(double phase, double bpm, bool on) { m_engine->setScrubQuantize(phase, bpm, on); }
    void startEffectReverse(double speed);
    void stopEffectReverse();
    // True while a release fades the backwards run out (tests).
    bool isReleasingEffectReverse() const noexcept { return m_release == Release::FadingOut; }
    // External (timecode) control: the engine follows the readings, and the
    // deck's ratios follow the record's speed while it runs steadily.
    void enterExternalControl();
    void leaveExternalControl();
    // Whether the record's speed x (with its second speed y) is unsteady; keeps
    // the speed history and the smoothed speed.
    bool analyseTimecodeSpeed(double x, double y);

    // ---- The decoder's thread (one producer)
    // One reading: position in source frames, speed, direction (+1 or -1),
    // second speed, drift increment; flags, g and h arrive as the relative,
    // no-revolution and forced-resync flags. False when the queue is full or
    // a value is not finite (the reading is lost and counted).
    bool feedTimecode(double position, double speed, double direction, double secondSpeed, double drift, int flags,
                      int g, int h);
    struct TimecodeCounts
    {
        uint64_t dropped = 0;   // lost before the audio thread saw them
        uint64_t refused = 0;   // not followable (no track, speeds or rates not above 0)
    };
    TimecodeCounts timecodeCounts() const noexcept;

    // ---- Observation (the audio thread's own view; tests)
    double position() const noexcept { return m_position; }
    double readerSpeed() const noexcept { return m_readerSpeed; }
    double minPosition() const noexcept { return m_minPosition; }
    double maxPosition() const noexcept { return m_maxPosition; }
    // The loop in source frames, its end not cut to a whole frame.
    int loopIn() const noexcept { return m_loopIn; }
    double loopOut() const noexcept { return m_loopOut; }
    double seekSpeed() const noexcept { return m_seekSpeed; }
    double stretchRatio() const noexcept { return m_stretchRatio; }
    double varispeedRatio() const noexcept { return m_appliedVarispeedRatio; }
    double keyRatio() const noexcept { return m_keyRatio; }
    double nudgeFactor() const noexcept { return m_nudgeFactor; }
    bool isPlaying() const noexcept { return m_playing; }
    bool isSeeking() const noexcept { return m_seeking; }
    bool isFrozen() const noexcept { return m_frozen; }
    bool isWheelBendActive() const noexcept { return m_wheelBendActive; }
    int fadeState() const noexcept { return m_fadeState; }
    int fadeLength() const noexcept { return m_fadeLength; }
    int cutState() const noexcept { return m_cutState; }
    bool isExternalControl() const noexcept { return m_externalControl; }
    bool isTimecodeScratching() const noexcept { return m_timecodeScratching; }
    bool timecodeSeen() const noexcept { return m_timecodeSeen; }
    double filteredTimecodeSpeed() const noexcept { return m_filteredTimecodeSpeed; }
    double savedVarispeedRatio() const noexcept { return m_savedVarispeedRatio; }
    double cutGain() const noexcept { return m_cutGain; }
    DeckEngine& engine() noexcept { return *m_engine; }
    TimeStretchReader& reader() noexcept { return *m_reader; }
    // Frames of the track, and its rate as the audio side knows it.
    int length() const noexcept { return m_source ? m_source->length() : 0; }
    double sourceRate() const noexcept { return m_sourceRate; }

protected:
    void stateChanged(Property* property) override;

private:
    void startSeek(bool backward);
    void deriveReaderSpeed();
    void deriveEngineSpeed();
    void updateRange();
    void applyVarispeed();
    void updateFade();
    // The engine leaves effect reverse and the reader takes the forward speed.
    void landEffectReverse();
    // While Reverse is held, the blocks where the deck will land stay loaded.
    void keepLandingPlace();
    bool isLandingPlacePending() const;
    void freeze();
    void release();
    void endWheelBend();
    void updateCutConstants() noexcept;
    bool isManuallyMoved() const noexcept;
    bool isRunningFreely() const noexcept;
    struct TimecodeInput
    {
        double position, speed, direction, secondSpeed, drift;
        int flags, g, h;
    };
    void followTimecode(const TimecodeInput& in);
    void clearTimecodeMean() noexcept;

    vyr::ref_ptr<DirectAccessSource> m_source;
    const vyr::weak_ref<Device> m_device;
    const bool m_alternativeStretch;
    DeckGrid m_grid;
    std::unique_ptr<TimeStretchReader> m_reader;
    std::unique_ptr<DeckEngine> m_engine;

    double m_outputRate;
    double m_sourceRate = 0.0;
    double m_position = 0.0;
    double m_minPosition = 0.0, m_maxPosition = 0.0;
    int m_loopIn = 0;
    double m_loopOut = 0.0;
    bool m_loopActive = false;
    double m_varispeedRatio = 1.0, m_appliedVarispeedRatio = 1.0, m_savedVarispeedRatio = 1.0;
    double m_stretchTarget = 1.0, m_stretchRatio = 1.0;
    double m_keyRatio = 1.0;
    bool m_keyTempoLock = false;
    double m_nudgeRatio = 1.0;
    bool m_stretchNudging = false;
    double m_nudgeFactor = 1.0, m_nudgeTarget = 1.0;
    int m_nudgeRampStep = 0, m_nudgeRampSteps = 1000;
    bool m_nudging = false;
    double m_readerSpeed = 1.0;
    double m_seekSpeed = 1.0;
    bool m_seeking = false, m_seekPending = false, m_seekBackward = false;
    int m_seekElapsed = 0;
    bool m_playing = false, m_reverse = false, m_wheelTouched = false, m_cdjMode = false;
    int m_controlMode = 1;
    bool m_frozen = false;

    int m_fadeState = 1;
    int m_fadePosition = 0, m_fadeLength = 44;
    // The Reverse effect's release moves the deck to where it would have
    // played on. Heard, the backwards run first fades out, the jump happens in
    // the silence and the deck fades in where it lands: the reader's own jump
    // fade misses the jumps that the release's speed change shifts below its
    // threshold, and those clicked.
    // Between the two the deck stays silent (Waiting) while the landing
    // place's audio is on its way: a fade-in over silence, then the track
    // starting mid-wave, would be a hard step.
    enum class Release { None, FadingOut, Waiting, FadingIn };
    Release m_release = Release::None;
    int m_releaseDone = 0, m_releaseLength = 1;
    // The streaming buffer keeps the landing place's blocks for this deck.
    bool m_keepingLanding = false;
    double m_filterLeft = 0.0, m_filterRight = 0.0;
    int m_cutState = 0;
    double m_cutGain = 1.0;
    double m_cutDecay = 0.0, m_cutStep = 0.0;
    double m_cutFor[3] = {-1.0, -1.0, -1.0};   // decrease time, increase time, rate they were derived from

    bool m_wheelBendActive = false, m_wheelBendDecaying = false;
    double m_wheelBendOffset = 0.0;
    int m_wheelBendCounter = 0;
    // Taken at this deck's first bend and kept: a changed constant must not
    // alter a running bend's threshold.
    double m_bendTolerance = -1.0;
    bool m_platterSpeedMode = false;
    double m_platterSpeed = 1.0;
    bool m_externalControl = false, m_timecodeScratching = false, m_timecodeSeen = false;
    double m_lastTimecodeSpeed = -1.0, m_filteredTimecodeSpeed = -1.0;
    static constexpr int HistoryLength = 75, MeanLength = 256;
    double m_speedHistory[HistoryLength];
    int m_historyIndex = 0;
    double m_speedRing[MeanLength] = {};
    int m_ringCount = 0, m_ringIndex = 0;
    double m_ringSum = 0.0;
    // Taken at this deck's first analysis and kept, like the bend tolerance.
    double m_analysisTolerance = -1.0;
    vyr::engine::SingleProducerQueue<TimecodeInput, 64> m_timecodeQueue;
    std::atomic<uint64_t> m_timecodeDropped{0}, m_timecodeRefused{0};

    // Settings from their properties (any thread).
    std::atomic<double> m_nudgeRampDuration{0.25};
    std::atomic<double> m_cutDecreaseTime{0.1};
    std::atomic<double> m_cutIncreaseTime{0.01};
    std::atomic<double> m_cutThreshold{0.05};
    std::atomic<double> m_timecodeSpeedTolerance{0.02};
    std::atomic<double> m_wheelBendTolerance{0.012};

    enum Observed {
        NudgeRampDuration, PowerCutDecreaseTime, PowerCutIncreaseTime, PowerCutSpeedThreshold,
        LowFilterTimeCodeSpeed, LowFilterNudgeSpeedElastique, ObservedCount
    };
    vyr::ref_ptr<Property> m_properties[ObservedCount];

    Status m_status;
};
