#pragma once
// The one fan-out of engine events. Engine objects keep a weak handle to it
// and raise a notification; it passes the notification on to every
// registered EngineObserver, in registration order, unless it is muted. It
// also carries the two objects every control and engine object needs at
// construction: the state map and the engine facade.
//
//   vyr::ref_ptr<EngineListener> listener(new EngineListener(map));
//   listener->setEngineWrapper(wrapper);        // once, at start-up
//   listener->addObserver(deckControl);          // each control, from its constructor
//   if (auto l = weakListener.lock()) l->fileLoaded(deck);   // an engine object
//
// Threads: observers are added, the facade is set and the audio thread is
// named during start-up on the main thread, before any notification is
// raised. An observer leaves with removeObserver (a node's destructor), which
// waits until no other thread is still inside one of its notifications; the
// list sits under a small lock, never held while an observer runs, and every
// notification walks a copy. A notification raised on any other thread
// reaches the observers at once, on that thread. One raised on the audio thread (the
// thread last named by markAudioThread()) is copied into a fixed lock-free
// queue instead, so the audio thread never runs an observer (observers set
// properties: they lock and allocate); deliverDeferred(), called by the
// engine idle on the main thread, passes those on. Texts queued that way are
// kept up to DeferredTextBytes bytes. Notifications that carry a data block
// or a path are loader events and are always delivered where they are raised.
// Muting is immediate on every thread and also discards what was queued.

#include "core/IEngineListener.h"
#include "effects/EffectListener.h"
#include "engine/EngineObserver.h"
#include "state/refcounted.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class EngineWrapper;
class StateMap;

class EngineListener : public IEngineListener, public EffectListener
{
public:
    // Texts of notifications queued from the audio thread are cut (on a
    // UTF-8 character boundary) to this many bytes.
    static constexpr std::size_t DeferredTextBytes = 120;
    // Notifications from the audio thread that can wait for the next idle
    // pass; further ones are dropped and counted.
    static constexpr std::size_t DeferredCapacity = 1024;

    explicit EngineListener(StateMap* map);
    ~EngineListener() override;
    EngineListener(const EngineListener&) = delete;
    EngineListener& operator=(const EngineListener&) = delete;

    // Appends the observer (not owned); an observer added twice hears every
    // notification twice.
    void addObserver(EngineObserver* observer);
    // Takes every entry of the observer out of the list and returns once no
    // other thread is inside one of its notifications (a call on this thread,
    // an observer removing itself, is not waited for). From then on it hears
    // nothing. Never on the audio thread.
    void removeObserver(EngineObserver* observer);
    // Threads waiting in removeObserver now (for tests).
    int removalsWaiting() const;
    // Keeps a counted reference to the facade, releasing the previous one.
    void setEngineWrapper(EngineWrapper* wrapper);
    // The facade held (no new reference), or null.
    EngineWrapper* engineWrapper() const noexcept;
    // The state map held (no new reference).
    StateMap* stateMap() const noexcept override;
    void setMuted(bool muted) noexcept;
    bool isMuted() const noexcept;
    // Whether this thread is telling the observers of a notification now:
    // what an observer changes then follows the engine, not the user.
    static bool reportingOnThisThread() noexcept;

    // Names the calling thread as the audio thread; the engine's audio entry
    // calls it at the start of every buffer (the device may change threads).
    void markAudioThread() noexcept;
    bool onAudioThread() const noexcept;
    // Passes on, in the order raised, the notifications queued by the audio
    // thread. Main thread, once per engine idle pass.
    void deliverDeferred();
    // Notifications from the audio thread that found the queue full and were
    // lost, since the listener was built.
    int64_t droppedNotificationCount() const noexcept;

    EngineListener* asEngineListener() noexcept override { return this; }
    IEngineWrapper* engineWrapperInterface() const noexcept override;

    // The notifications, named and ordered as EngineObserver's.
    virtual void masterBeatChanged(int deck, int beat, double bpm, double phase);
    virtual void relativeModeChanged(int deck, bool relative);
    virtual void relativeSpeedModeReset(int deck);
    virtual void externalSpeedChanged(int deck, int flag, double speed, double playbackFactor);
    virtual void controlSpeedChanged(int deck, double speed);
    virtual void skipProtectionEnded(int deck, bool returned);
    virtual void speedChanged(int deck, double speed, bool keepRange, double speed2);
    virtual void tempoChanged(int deck, double bpm, bool fromSignalPath, double gridBpm);
    virtual void freeWheelModeChanged(int deck, bool on);
    virtual void relativeModeEntered(int deck);
    virtual void trackEnded(int deck);
    virtual void lineModeChanged(int deck, bool line);
    virtual void positionChanged(int deck, int position, double phase, double beatLength);
    virtual void trackLengthChanged(int deck, int length, double sampleRate);
    virtual void waveformDataAdded(int deck, const float* peaks, int count);
    virtual void phaseGridChanged(int deck, const char* data, int size);
    virtual void newFile(int deck, const char* path, bool looping);
    virtual void reservedDeckNotification1(int deck);
    virtual void reservedDeckNotification2(int deck);
    virtual void fileLoaded(int deck);
    virtual void fileLoadingAborted(int deck);
    virtual void loopInChanged(int deck, int position);
    virtual void loopOutChanged(int deck, int position);
    virtual void loopTooLong(int deck);
    virtual void loopNotMade(int deck, bool looping);
    // userAction: set or cleared by the user (true) or restored from the
    // track's analysis file (false). Observers hear instead whether the cue
    // exists, that is whether position is not -1.
    virtual void quickCueChanged(int deck, int index, int position, bool userAction);
    virtual void quickCuesCleared(int deck);
    virtual void cuePointChanged(int deck, int position, bool userAction);
    virtual void waitingForDownbeatChanged(bool waiting);
    virtual void playStateChanged(int deck, bool playing);
    virtual void volumeClippedChanged(int deck, bool clipped);
    virtual void channelMeterChanged(int deck, double level);
    virtual void effectChainedChanged(int deck, int slot, bool notChained);
    void effectDelayLengthChanged(int deck, int slot, double beats) override;
    void effectKnobLabelChanged(int deck, int slot, const std::string& text) override;
    void effectKnobToolTipChanged(int deck, int slot, const std::string& text) override;
    void effectKnobValueChanged(int deck, int slot, const std::string& text) override;
    void effectButtonLabelChanged(int deck, int slot, const std::string& text) override;
    void effectButtonToolTipChanged(int deck, int slot, const std::string& text) override;
    virtual void masterMeterChanged(double level);
    virtual void cueMeterChanged(double level);
    virtual void masterLimiterChanged(bool limiting);
    virtual void cueLimiterChanged(bool limiting);
    virtual void recordingStopped();
    virtual void analysisStarted(int framesPerPeak);
    virtual void syncFollowChanged(int deck, bool following, bool isMaster);
    virtual void referenceStateChanged(int syncMode);
    virtual void levelsChanged(double a, double b);
    virtual void reservedNotification();
    virtual void masterTempoChanged(double bpm);
    virtual void reservedDeckPairNotification(int a, int b);
    virtual void midiClockStopped();
    virtual void timecodeCalibrationData(int input, double a, double b, double c);
    virtual void loadingProgress(double fraction);
    virtual void deckPhaseChanged(int deck);
    virtual void recordingTimeChanged(int frames);
    virtual void recordingFileOpened(const std::string& utf8Path);
    virtual void masterDeckChanged(int deck);
    virtual void reservedDeckLevelNotification(int deck, float value);

private:
    struct DeferredQueue;
    template <class T>
    struct Same { using type = T; };

    // The common body of every notification.
    template <class... P>
    void notify(void (EngineObserver::*fn)(P...), typename Same<P>::type... args);
    template <class... P>
    void fanOut(void (EngineObserver::*fn)(P...), typename Same<P>::type... args);
    template <class... P>
    bool defer(void (EngineObserver::*fn)(P...), typename Same<P>::type... args) noexcept;
    template <class... P>
    static void deliverQueued(EngineListener& listener, const void* storage);

    // An observer's notification running now on a thread.
    struct ActiveCall
    {
        EngineObserver* observer;
        std::thread::id thread;
    };
    class CallScope;

    vyr::ref_ptr<EngineWrapper> m_engineWrapper;
    mutable std::mutex m_listMutex;               // guards the four fields below
    std::vector<EngineObserver*> m_observers;
    std::vector<ActiveCall> m_activeCalls;
    std::condition_variable m_callEnded;
    int m_removalsWaiting = 0;
    // Counts removals, so a walk over an older copy knows to look again.
    std::atomic<uint64_t> m_removals{0};
    vyr::ref_ptr<StateMap> m_stateMap;
    std::atomic<bool> m_muted{false};
    std::atomic<std::thread::id> m_audioThread{};
    const std::unique_ptr<DeferredQueue> m_deferred;
};
