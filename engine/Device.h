#pragma once
// The real-time mixer. Once per audio buffer it runs each deck's signal
// path, splits the decks onto the two crossfader sides, mixes them through
// the crossfader, adds the unassigned decks, applies the master volume ramp,
// meters and limits the master, feeds the recorder, builds the headphone mix
// from the cue bus and the master, and ramps, meters and limits the
// headphones; then it reports the master deck, tempo and bar phase back to
// the beat clock. Along with the mix it keeps the beat-matching state of the
// mixer (master deck, sync followers, re-sync marks).
//
//   vyr::ref_ptr<Device> device(new ZorletTimer::Receiver<Device>(listener, 0, timer));   // main thread
//   device->reserveBlockSize(8192);                 // main thread, before a larger block arrives
//   device->prepare(48000.0, 512);                  // audio thread: rate-dependent values only
//   device->process(master, external, cue, lineIn, controlIn, n, ...);   // audio thread
//   device->idle();                                 // main thread, every engine idle pass
//
// Ownership: the engine root keeps the one counted reference for as long as
// audio runs; the facades and the signal paths reach it through weak
// handles. Threads: process and prepare run on the audio thread, allocate
// nothing, take no lock and wait on nothing: the buffers are sized on the
// main thread (InitialBlockSize frames at construction, more through
// reserveBlockSize) and replaced buffers wait in the release queue until the
// audio thread has begun a later buffer. idle, tick, reserveBlockSize and
// retire run on the main thread (retire on any thread but the audio thread).
// The setters the facades reach may run on any thread: each stores atomics
// that the audio thread reads at its next buffer, and gains are targets the
// audio thread ramps to over one buffer. Events raised on the audio thread
// wait in the listener's queue for the next engine idle.

#include "core/ZorletTimer.h"
#include "engine/AutoTransitionChild.h"
#include "engine/CrossfaderHolder.h"
#include "engine/ReleaseQueue.h"
#include "engine/SampleBuffers.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class EngineListener;
class Limiter;
class MetronomePlayer;
class MixBuses;
class RecorderFeed;
class SignalPath;

class Device : public AutoTransitionChild,
               public Property::Observer,
               public virtual vyr::refcounted,
               public ZorletTimer::TimeReceiver
{
public:
    static constexpr int DeckCount = 4;
    // Frames every buffer holds from construction on.
    static constexpr int32_t InitialBlockSize = 4096;

    // option goes unchanged to every signal path (and its effects rack).
    Device(Key key, EngineListener* listener, int32_t option, ZorletTimer* timer);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // ---- Audio thread
    // At most blockCapacity() frames; the engine root splits longer buffers.
    void process(const ChannelPair& master, const ChannelPairs& external, const ChannelPair& cue,
                 const ChannelPairs& lineIn, const ChannelPairs& controlIn, int32_t numFrames,
                 int32_t& masterDeck, double& tempo, double& barPhase, double& nextPointTempo,
                 double& nextPointDistance, bool& masterJogHeld) override;
    // The rate and the largest block (at most blockCapacity()): recomputes
    // the rate-dependent values of the limiters, signal paths, recorder and
    // crossfaders. Nothing is allocated.
    void prepare(double sampleRate, int32_t maxBlockSize);
    // Adds a deck's pre-fader signal to the cue bus while its cue switch is
    // on (called by the signal paths during process).
    void feedCue(int32_t deck, bool pfl, const double* left, const double* right, int32_t count,
                 int32_t samplesToBar, double tempo, bool lineMode) noexcept;

    // ---- Main thread
    // Grows every buffer to hold blocks of frames (never shrinks); the old
    // buffers go to the release queue. Audio may be running.
    void reserveBlockSize(int32_t frames);
    // Meters, limiter indicators, deck, recorder and metronome idle work,
    // and the release of retired objects. Every engine idle pass.
    void idle();
    void tick(double now, double delta, ZorletTimer* timer) override;
    // Keeps an object the audio thread may still hold until it has begun a
    // later buffer (the caller has unpublished it first). Any thread but the
    // audio thread.
    void retire(vyr::ref_ptr<vyr::refcounted> object);
    ReleaseQueue& releaseQueue() noexcept { return m_releaseQueue; }
    // The engine timer whose audio jobs run at the start of each buffer.
    ZorletTimer* timer() const noexcept { return m_timerRef.get(); }

    // ---- The decks' notifications (any thread; deck 0 to 3)
    void addCueSource(int32_t deck);
    void removeCueSource(int32_t deck);
    void markDeckChanged(int32_t deck);
    void markSyncedDecksChanged();
    void deckStateChanged(int32_t deck);
    // Instant doubling: the deck to takes the place, tempo and bar phase of
    // the deck from at the start of the next buffer.
    void copyDeck(int32_t from, int32_t to);
    // A copy onto deck to that the audio thread has not taken yet.
    bool deckCopyPending(int32_t to) const noexcept;
    // The other decks that hold deck's track take its press: the quick cues
    // cleared, or quick cue index set to frame, as of the press's stamp
    // (TimeStretchableAudioSource::userEdit).
    void shareQuickCueClear(int32_t deck, uint64_t stamp);
    void shareQuickCue(int32_t deck, int32_t index, int32_t frame, uint64_t stamp);
    bool isSyncAll() const noexcept { return m_syncAll.load(std::memory_order_relaxed); }
    void setManualMove(int32_t deck, bool moving);
    bool isManuallyMoved(int32_t deck) const noexcept
    {
        return deck >= 0 && deck < DeckCount && m_manualMove[deck].load(std::memory_order_relaxed);
    }
    void setSyncModeFromDeck(int32_t mode);
    void setRelativeModeNotify(int32_t deck, bool relative);

    // ---- Settings the facades reach (any thread)
    void setInternalMixer(bool internal);
    void setCrossfaderStyle(int32_t style);
    void setCrossfaderStyleOption(int8_t option);
    void setCrossfaderPfl(bool toCue);
    void setCrossfaderPosition(double position);
    void setCrossfaderCurve(double curve);
    void setCrossfaderTransform(bool left);
    void resetCrossfaderTransform();
    void setMasterVolume(double volume);
    void setHeadphoneVolume(double volume);
    void setCueMix(double mix);
    void setSplitCue(bool split);
    void setMetronomeActive(bool active);
    void setMetronomeSamplePath(const juce::String& path);
    void setDeckCrossfaderLeft(int32_t deck, bool on);
    void setDeckCrossfaderRight(int32_t deck, bool on);
    void setDeckSync(int32_t deck, bool on);
    // -1 asks for no master deck; applied at the start of the next buffer.
    void setMasterDeck(int32_t deck);
    void setAutoMasterDeck(bool on);
    void setClockSourceDeck(int32_t deck);
    // freeTake: record into the first free take of path instead of path itself.
    void setRecordingFile(const juce::String& path, bool freeTake = false);
    // False when the recorder could not start (stopping always succeeds).
    bool setRecording(bool on);
    void setTimecodeControlType(int32_t input, int32_t value);
    void setTimecodePowerThreshold(int32_t input, int32_t value);
    void setTimecodeLeadIn(int32_t input, int32_t value);
    void setTimecodeChannel(int32_t deck, int32_t input);
    void setExternalControl(int32_t deck, bool on, bool resetSpeeds);
    void setRelativeSpeedMode(int32_t deck, bool on);
    void setSpeedHold(int32_t deck, bool on);
    void setTripletMode(bool on);
    void setSyncMode(int32_t mode);
    void setNormalQuality(bool normal);
    void setSyncAll(bool on);

    // ---- Reading back (any thread unless said otherwise)
    // The deck's signal path (0 to 3), else null. Lives as long as the Device.
    SignalPath* signalPath(int32_t deck) const noexcept;
    int32_t blockCapacity() const noexcept { return m_capacity.load(std::memory_order_acquire); }
    double sampleRate() const noexcept { return m_sampleRate.load(std::memory_order_acquire); }
    int32_t maxBlockSize() const noexcept { return m_maxBlockSize.load(std::memory_order_acquire); }
    // How often prepare ran since construction.
    int prepareCount() const noexcept { return m_prepareCount.load(std::memory_order_acquire); }
    bool internalMixer() const noexcept { return m_internalMixer.load(std::memory_order_relaxed); }
    double masterTempo() const noexcept { return m_masterTempo.load(std::memory_order_acquire); }
    double masterBarPhase() const noexcept { return m_masterBarPhase.load(std::memory_order_acquire); }
    int32_t masterDeck() const noexcept { return m_masterDeck.load(std::memory_order_acquire); }
    bool masterEstablished() const noexcept { return m_masterEstablished.load(std::memory_order_acquire); }
    bool autoMasterDeck() const noexcept { return m_autoMasterDeck.load(std::memory_order_relaxed); }
    int32_t clockSourceDeck() const noexcept { return m_clockSourceDeck.load(std::memory_order_relaxed); }
    double cueMix() const noexcept { return m_cueMix.load(std::memory_order_relaxed); }
    double masterVolumeTarget() const noexcept { return m_masterVolumeTarget.load(std::memory_order_relaxed); }
    double headphoneVolumeTarget() const noexcept
    {
        return m_headphoneVolumeTarget.load(std::memory_order_relaxed);
    }
    bool splitCue() const noexcept { return m_splitCue.load(std::memory_order_relaxed); }
    bool crossfaderToCue() const noexcept { return m_crossfaderToCue.load(std::memory_order_relaxed); }
    double crossfaderPosition() const noexcept { return m_crossfaderPosition.load(std::memory_order_relaxed); }
    int32_t crossfaderStyle() const noexcept { return m_crossfaderStyle.load(std::memory_order_relaxed); }
    bool deckOnCrossfaderLeft(int32_t deck) const noexcept;
    bool deckOnCrossfaderRight(int32_t deck) const noexcept;
    bool syncEnabled(int32_t deck) const noexcept;
    bool deckResync(int32_t deck) const noexcept;
    int32_t timecodeInput(int32_t deck) const noexcept;
    bool tripletMode() const noexcept { return m_tripletMode.load(std::memory_order_relaxed); }
    int32_t timeStretchMode() const noexcept { return m_timeStretchMode.load(std::memory_order_relaxed); }
    int32_t syncMode() const noexcept { return m_syncMode.load(std::memory_order_relaxed); }
    bool normalQuality() const noexcept { return m_normalQuality.load(std::memory_order_relaxed); }
    bool metronomeActive() const noexcept { return m_metronomeActive.load(std::memory_order_relaxed); }
    bool limiterActive() const noexcept { return m_limiterActive.load(std::memory_order_relaxed); }
    double meterDecay() const noexcept { return m_meterDecay.load(std::memory_order_relaxed); }
    // The displayed meters as the last idle pass sent them (main thread).
    double masterMeter() const noexcept { return m_masterMeter; }
    double headphoneMeter() const noexcept { return m_headphoneMeter; }
    const CrossfaderHolder& masterCrossfader() const noexcept { return m_masterCrossfader; }
    const CrossfaderHolder& cueCrossfader() const noexcept { return m_cueCrossfader; }
    Limiter& masterLimiter() const noexcept { return *m_masterLimiter; }
    Limiter& headphoneLimiter() const noexcept { return *m_headphoneLimiter; }
    RecorderFeed& recorderFeed() const noexcept { return *m_recorderFeed; }
    MetronomePlayer& metronome() const noexcept { return *m_metronome; }
    MixBuses& mixBuses() const noexcept { return *m_mixBuses; }

    // The master-clock update before each process (EngineWrapper::updateMasterClock).
    void updateMasterClock(double& tempo, double& barPhase);

    // ---- Master-deck choice
    // How long each deck has been heard (seconds; the audio thread writes
    // them, other threads read a recent value) and the reference decks.
    float audibleTime(int32_t deck) const noexcept;
    int32_t beatReferenceDeck() const noexcept { return m_beatReferenceDeck.load(std::memory_order_relaxed); }
    int32_t crossfaderReferenceDeck() const noexcept
    {
        return m_crossfaderReferenceDeck.load(std::memory_order_relaxed);
    }
    // The deck with the best score (audible time, +100 without sync, +10000
    // past 30 s), or -1 when none scores above 0; current stays while it has
    // played a second and is close enough to the best (within 5 s or past
    // 30 s) unless it follows sync and the best does not.
    static int32_t pickReferenceDeck(int32_t current, const float* audible, const bool* sync) noexcept;
    // The best score as above, decks on neither crossfader side far below.
    static int32_t pickCrossfaderReferenceDeck(const float* audible, const bool* sync, const bool* onSide) noexcept;
    // The beat line the bar phase crossed from p to a: 0 when it wrapped
    // round the bar line, 1 to 3 for the quarter lines (the last one
    // crossed), -1 for none.
    static int beatCrossed(double p, double a) noexcept;
    // One buffer of dt seconds of a deck's play-time account (internal mixer).
    static void accountPlayTime(float& audible, float& silent, bool playing, bool heard, float dt) noexcept;

protected:
    void stateChanged(Property* property) override;

private:
    // The 16 working buffers: deck L/R 0..7, then the buses.
    enum Buffer {
        DeckBuffers = 0,
        MasterLeft = 2 * DeckCount,
        MasterRight,
        HeadphoneLeft,
        HeadphoneRight,
        SideALeft,
        SideARight,
        SideBLeft,
        SideBRight,
        BufferCount
    };

    void applyMasterDeckRequest(int32_t request);
    // Step 1b: the copies asked for since the last buffer.
    void applyDeckCopies();
    // Steps 5 to 7 of the buffer: play time, master-deck choice, beat
    // references, followers' speed hold and re-synchronisation.
    void accountPlayTimes(int32_t count);
    void chooseMasterDeck();
    void updateBeatReferences();
    void resyncFollowers();
    // Pitches a synced deck that becomes master to the running master tempo.
    void repitchNewMaster(int32_t deck);
    void updateSyncFollowers(bool force);
    void applyCrossfaderPosition();
    void applyTimecodeInput(int32_t deck);
    // Stores a calibration value of a control input (0 to 3).
    void setInputCalibration(std::atomic<int32_t>* values, int32_t input, int32_t value);
    void setBlockSize(int32_t frames);
    void setSampleRate(double rate);
    bool follows(int32_t deck) const;
    // Calls f with every other deck that has deck's file loaded.
    template <class F>
    void forDecksWithTheSameFile(int32_t deck, F&& f);

    vyr::weak_ref<EngineListener> m_listener;
    vyr::ref_ptr<ZorletTimer> m_timerRef;
    vyr::ref_ptr<Property> m_limiterActiveProperty;
    vyr::ref_ptr<Property> m_synchroRefreshTimeProperty;
    vyr::ref_ptr<Property> m_useRmsMetersProperty;
    vyr::ref_ptr<Property> m_timeStretchModeProperty;
    vyr::ref_ptr<Property> m_meterDecayProperty;
    std::atomic<bool> m_useRmsMeters{false};
    std::atomic<int32_t> m_timeStretchMode{0};
    std::atomic<double> m_meterDecay{0.025};

    vyr::ref_ptr<SignalPath> m_signalPaths[DeckCount];
    std::unique_ptr<Limiter> m_masterLimiter;
    std::unique_ptr<Limiter> m_headphoneLimiter;
    std::unique_ptr<RecorderFeed> m_recorderFeed;
    std::unique_ptr<MixBuses> m_mixBuses;
    std::unique_ptr<MetronomePlayer> m_metronome;
    ReleaseQueue m_releaseQueue;

    // The published buffer set (read once per buffer by the audio thread)
    // and, on the main thread, its owning reference.
    std::atomic<SampleBuffers*> m_buffers{nullptr};
    vyr::ref_ptr<SampleBuffers> m_ownedBuffers;
    std::atomic<int32_t> m_capacity{0};

    std::atomic<bool> m_crossfaderToCue{false};
    std::atomic<bool> m_deckResync[DeckCount] = {};
    std::atomic<bool> m_manualMove[DeckCount] = {};
    std::atomic<bool> m_syncEnabled[DeckCount] = {};
    std::atomic<int32_t> m_timecodeInput[DeckCount];
    std::atomic<bool> m_externalControl[DeckCount] = {};
    std::atomic<bool> m_relativeSpeedMode[DeckCount] = {};
    std::atomic<bool> m_speedHold[DeckCount];
    std::atomic<int32_t> m_timecodeControlType[DeckCount];
    std::atomic<int32_t> m_timecodePowerThreshold[DeckCount] = {};
    std::atomic<int32_t> m_timecodeLeadIn[DeckCount] = {};
    std::atomic<bool> m_masterEstablished{false};
    std::atomic<int32_t> m_masterDeck{-1};
    std::atomic<int32_t> m_pendingMasterDeck{-2};
    // Per deck: the deck it is to be copied from (-1: none).
    std::atomic<int32_t> m_pendingCopyFrom[DeckCount];
    std::atomic<bool> m_autoMasterDeck{false};
    std::atomic<int32_t> m_clockSourceDeck{-1};
    std::atomic<bool> m_crossfaderLeft[DeckCount];
    std::atomic<bool> m_crossfaderRight[DeckCount];
    std::atomic<bool> m_transformLeft{false};
    std::atomic<bool> m_transformRight{false};
    std::atomic<bool> m_metronomeActive{false};
    std::atomic<double> m_masterTempo{120.0};
    std::atomic<double> m_masterBarPhase{0.0};
    std::atomic<double> m_crossfaderCurve{0.5};
    std::atomic<double> m_crossfaderPosition{0.5};
    std::atomic<double> m_masterCrossfaderPosition{0.5};
    std::atomic<int32_t> m_crossfaderOption{0};
    std::atomic<int32_t> m_crossfaderStyle{0};
    CrossfaderHolder m_masterCrossfader;
    CrossfaderHolder m_cueCrossfader;
    std::atomic<double> m_masterVolumeTarget{1.0};
    std::atomic<double> m_cueMix{0.0};
    std::atomic<double> m_headphoneVolumeTarget{1.0};
    std::atomic<bool> m_splitCue{false};
    std::atomic<bool> m_limiterActive{true};
    std::atomic<double> m_masterPeak{0.0};
    std::atomic<bool> m_masterPeakReset{false};
    std::atomic<double> m_headphonePeak{0.0};
    std::atomic<bool> m_headphonePeakReset{false};
    std::atomic<bool> m_internalMixer{true};
    std::atomic<bool> m_tripletMode{false};
    std::atomic<int32_t> m_syncMode{0};
    std::atomic<bool> m_normalQuality{true};
    std::atomic<double> m_sampleRate{0.0};
    std::atomic<bool> m_syncStateReported{false};
    std::atomic<bool> m_syncAll{false};
    std::atomic<int32_t> m_maxBlockSize{0};
    std::atomic<int> m_prepareCount{0};

    // Audio thread only.
    double m_masterVolume = 1.0;
    double m_headphoneVolume = 1.0;
    double m_beatReferencePhase = 0.0;
    double m_beatReferenceTempo = 120.0;
    double m_crossfaderReferencePhase = 0.0;
    double m_crossfaderReferenceTempo = 120.0;
    bool m_masterPhaseOutOfRange = false;
    bool m_wasManuallyMoved[DeckCount] = {};
    bool m_beatReferencePlaying = false;
    bool m_crossfaderReferencePlaying = false;
    float m_silentTime[DeckCount] = {};
    // Written by the audio thread only; atomics so that other threads may look.
    std::atomic<float> m_audibleTime[DeckCount] = {};
    std::atomic<int32_t> m_beatReferenceDeck{0};
    std::atomic<int32_t> m_crossfaderReferenceDeck{0};

    // Main thread only.
    double m_masterMeter = 0.0;
    double m_headphoneMeter = 0.0;
    // What the observers last heard (-1: nothing yet); only changes are told.
    double m_reportedMasterMeter = -1.0;
    double m_reportedHeadphoneMeter = -1.0;
    double m_lastTickTime = 0.0;
    double m_tickInterval = 0.2;
};
