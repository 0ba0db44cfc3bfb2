#pragma once
// The engine's clock and its meeting point between threads. Its time is
// audio time: the engine's audio entry advances it after every buffer, and
// its own 100 ms QTimer takes over while the buffers are longer than 0.1 s.
// On that clock it keeps the button-flash rhythm of the four decks and the
// master section; at every engine idle pass it runs the work other threads
// posted for the main thread and calls every registered TimeReceiver.
//
//   vyr::ref_ptr<ZorletTimer> timer(new ZorletTimer(map));
//   timer->initForEngine();                        // once, main thread
//   timer->postToIdle([=] { deck->load(path); });  // any thread
//   timer->runJobs(ZorletTimer::AudioJobs);        // audio thread, start of a buffer
//   { ZorletTimer::AudioBatch batch(timer); ... }  // the audio jobs posted meanwhile run in one buffer
//   timer->advanceAudioTime(frames / rate);        // audio thread, end of a buffer
//   timer->idlePass();                             // main thread, every 40 ms
//
// Threads: advanceAudioTime and runJobs(AudioJobs) belong to the audio
// thread and neither lock, allocate nor wait. idlePass, initForEngine, the
// own clock and setRunning belong to the main thread (the thread of the idle
// pass). currentTime, isFlashOn, deckEntryForPath, the job posts and the
// receiver changes may be called from any thread. The flash properties
// ("/Engine/Deck%1/Deck/ButtonFlashState", "/Engine/Master/GlobalButtonFlashState")
// are written by the idle pass on the main thread, never by the audio thread,
// so their observers (controller feedback, the user interface) never run there.

#include "state/HighPerformanceTimer.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

class StateMap;

class ZorletTimer : public QObject, public Property::Observer, public vyr::refcounted
{
    Q_OBJECT
public:
    class TimeReceiver;
    template <class T>
    class Receiver;
    class FlashSource;
    class AudioBatch;

    using Job = std::function<void()>;
    enum JobQueue { IdleJobs, AudioJobs };

    static constexpr int DeckCount = 4;
    // The flash source index of the master section.
    static constexpr int MasterIndex = 4;
    // The single-precision 0.1 widened, as the buffer-length threshold and
    // the own clock's step are compared and counted with it.
    static constexpr double OwnClockInterval = double(0.1f);

    // map may be null: the timer then keeps time and jobs but no flash properties.
    explicit ZorletTimer(StateMap* map,
                         const HighPerformanceTimer::Clock& clock = HighPerformanceTimer::steadyClock());
    ~ZorletTimer() override;
    ZorletTimer(const ZorletTimer&) = delete;
    ZorletTimer& operator=(const ZorletTimer&) = delete;

    // Binds the timer to the decks' properties and resets the clock, the
    // phases and the receiver list. Main thread, once, before the first pass.
    void initForEngine();

    // After every buffer, with its duration in seconds. Audio thread.
    void advanceAudioTime(double seconds);
    // Seconds of audio time: from the start of the last buffer it runs on
    // with the clock's elapsed seconds up to that buffer's end, the audio
    // time itself. So it never passes the next advance, however short the
    // next buffer, and never goes back. Any thread.
    double currentTime() const;
    // Whether the flash of a deck (0 to 3) or of the master section (any
    // other index) is on: the first half of each beat (master: of each second).
    bool isFlashOn(int index) const;
    // The source a controller output for the path and slot follows: the slot's
    // deck when slot is 0 to 3, else the deck named in the path ("Deck1" to
    // "Deck4"), else the master section.
    vyr::ref_ptr<FlashSource> deckEntryForPath(const QString& path, int slot) const;

    // Null is ignored; a receiver is registered once however often it is
    // added. On the main thread outside the pass a change applies at once,
    // otherwise at the next pass. When removeReceiver returns on a thread
    // other than the main thread, the receiver is not being called and will
    // not be called again: it may be destroyed.
    void addReceiver(TimeReceiver* receiver);
    void removeReceiver(TimeReceiver* receiver);

    // Queues a job for the main thread (next idle pass) or the audio thread
    // (start of the next buffer; while an AudioBatch of this timer lives on
    // the calling thread, once that batch ends). An empty job is refused
    // (false, logged).
    bool postToIdle(Job job);
    // Whether the caller runs on the thread of the idle pass.
    bool onMainThread() const;
    bool postToAudio(Job job);
    // Runs the jobs queued so far, in the order they were posted; jobs posted
    // meanwhile wait for the next run. The audio thread runs AudioJobs (the
    // spent jobs are destroyed by the next idle pass); IdleJobs belong to idlePass.
    void runJobs(JobQueue queue);
    // Destroys every queued job, of both queues, without running it, and
    // what a job captured with it (which may hold this timer). For the
    // owner, once no audio thread runs the jobs any more. Main thread.
    void discardJobs();

    // The engine idle: jobs, own clock, queued receiver changes, flash
    // properties, then every receiver's tick. Main thread.
    void idlePass();
    // Starts or stops the own clock directly.
    void setRunning(bool running);
    bool ownClockActive() const noexcept { return m_ownClockActive.load(std::memory_order_acquire); }

    // The decks' state the flash follows, as the property reactions store it.
    void setDeckTempo(int deck, double bpm);
    void setDeckPlaying(int deck, bool playing);
    void setDeckPhase(int deck, double phase);

public slots:
    // One step of the own clock.
    void internalUpdateTime();

protected:
    void stateChanged(Property* property) override;

private:
    struct JobNode;
    struct ReceiverOp;

    void advance(double seconds);
    bool push(std::atomic<JobNode*>& stack, Job&& job);
    static JobNode* takeInOrder(std::atomic<JobNode*>& stack);
    void freeSpentAudioJobs();
    void applyReceiverOps();
    void pushReceiverOp(int32_t op, TimeReceiver* receiver);
    bool removalQueued(TimeReceiver* receiver) const;
    // The property side: binding to the decks' properties, reading their
    // changes and writing the flash properties.
    void bindDeckProperties();
    void publishFlashStates();
    double flashPosition(int index) const;

    HighPerformanceTimer m_clock;
    vyr::ref_ptr<FlashSource> m_flashSources[DeckCount + 1];
    vyr::ref_ptr<Property> m_currentBpm[DeckCount];
    vyr::ref_ptr<Property> m_play[DeckCount];
    vyr::ref_ptr<Property> m_phase[DeckCount];
    vyr::ref_ptr<Property> m_buttonFlash[DeckCount];
    vyr::ref_ptr<Property> m_globalButtonFlash;
    vyr::ref_ptr<StateMap> m_stateMap;
    // The flash states last written, per deck and then the global one (-1:
    // not known, read the property). A change of a flash property from
    // elsewhere makes it unknown again.
    std::atomic<int> m_writtenFlash[DeckCount + 1];

    // Written by the property reactions (any thread), read by the audio thread.
    std::atomic<double> m_deckBpm[DeckCount];
    std::atomic<bool> m_deckPlaying[DeckCount];
    std::atomic<double> m_deckPhase[DeckCount];

    // Main thread only.
    std::vector<TimeReceiver*> m_pendingReceivers;
    std::vector<TimeReceiver*> m_activeReceivers;
    bool m_receiversChanged = true;
    double m_lastPassTime = 0.0;
    QTimer m_ownClock;

    // The clock's state, written by one advance at a time (audio thread or own
    // clock) under a sequence count, read by any thread (currentTime).
    std::atomic<uint32_t> m_timeSequence{0};
    std::atomic<double> m_currentTime{0.0};
    std::atomic<double> m_bufferStart{0.0}; // the audio time before the last advance
    std::atomic<double> m_lastAdvanceTime{0.0};
    // An advance that found another one running leaves its time here.
    std::atomic<double> m_deferredAdvance{0.0};
    mutable std::atomic<double> m_highestTimeRead{0.0};
    std::atomic<double> m_flashPhase[DeckCount];
    std::atomic<double> m_globalPhase{0.0};

    std::atomic<bool> m_ownClockActive{false};
    std::atomic<bool> m_ownClockWanted{false};
    std::atomic<std::thread::id> m_mainThread{};
    std::atomic<bool> m_dispatching{false};
    // The receiver the pass is calling, so a remover on another thread can
    // wait for that call to end.
    std::atomic<TimeReceiver*> m_calling{nullptr};

    std::atomic<ReceiverOp*> m_receiverOps{nullptr};
    std::atomic<JobNode*> m_idleJobs{nullptr};
    std::atomic<JobNode*> m_audioJobs{nullptr};
    std::atomic<JobNode*> m_spentAudioJobs{nullptr};
};

// Holds the audio jobs that the thread which builds it posts to the timer,
// and queues them together when it ends: the audio thread then takes all of
// them at the start of one buffer, where jobs queued one by one may be
// split between two buffers by one that begins meanwhile. A job posted last
// in a batch thus runs in the buffer that took the others. A batch within
// another of the same timer hands its jobs to the outer one. Jobs of other
// threads are queued as ever. Built and ended on one thread, as a scope
// (the last built ends first); the timer outlives it.
//
//   {
//       ZorletTimer::AudioBatch batch(timer);
//       deck->play();                                    // queues a job: held
//       timer->postToAudio([=] { seen->store(frame()); }); // held too
//   }                                                    // both queued here, in order
class ZorletTimer::AudioBatch
{
public:
    explicit AudioBatch(ZorletTimer* timer);
    ~AudioBatch();
    AudioBatch(const AudioBatch&) = delete;
    AudioBatch& operator=(const AudioBatch&) = delete;

private:
    friend class ZorletTimer;
    // The innermost batch of timer on the calling thread, or null.
    static AudioBatch* of(const ZorletTimer* timer);

    ZorletTimer* const m_timer;
    AudioBatch* const m_outer;
    // The held jobs, newest first as the timer's queue keeps them.
    JobNode* m_newest = nullptr;
    JobNode* m_oldest = nullptr;
};

// An object called at every engine idle pass with the audio time and the
// time since the previous pass; tick runs on the main thread. Its owner
// registers it with addReceiver.
//
// Receivers may be destroyed on any thread, also while a pass runs. So that
// a pass never calls into an object whose own destructor has begun, every
// receiver is built as a ZorletTimer::Receiver<T>: that final class takes
// the receiver off the timer (waiting for a tick under way), then calls its
// stopCallbacks(), before any destructor of T runs. T derives from
// TimeReceiver and passes on the Key
// that its constructors take first; only Receiver<T> can make one, so a
// receiver cannot be built any other way.
//
//   class Repeat : public ZorletTimer::TimeReceiver
//   {
//   public:
//       Repeat(Key key, ZorletTimer* timer) : TimeReceiver(key, timer) {}
//       void tick(double now, double delta, ZorletTimer* timer) override;
//   };
//   ZorletTimer::Receiver<Repeat> repeat(timer);   // or new ZorletTimer::Receiver<Repeat>(timer)
//   timer->addReceiver(&repeat);
class ZorletTimer::TimeReceiver
{
public:
    class Key
    {
        Key() {} // user-provided, so no one else can brace-initialise one
        template <class>
        friend class ZorletTimer::Receiver;
    };

    TimeReceiver(Key, ZorletTimer* timer);
    virtual ~TimeReceiver();
    TimeReceiver(const TimeReceiver&) = delete;
    TimeReceiver& operator=(const TimeReceiver&) = delete;

    virtual void tick(double now, double delta, ZorletTimer* timer) = 0;

protected:
    // Called by Receiver<T> once the timer has let go and before any
    // destructor of T runs. A receiver that other threads also call back (a
    // property observer, say) stops those callbacks here, for the same
    // reason: none may reach it while its destructors run.
    virtual void stopCallbacks() {}

    vyr::weak_ref<ZorletTimer> m_timer;

private:
    template <class>
    friend class ZorletTimer::Receiver;
    // Off the timer's list while the timer lives; a tick running on the main
    // thread ends first when called from another thread.
    void unregister();
};

// The one way to build a time receiver of class T (see TimeReceiver).
template <class T>
class ZorletTimer::Receiver final : public T
{
public:
    template <class... Args>
    explicit Receiver(Args&&... args) : T(TimeReceiver::Key(), std::forward<Args>(args)...)
    {
    }
    ~Receiver() override
    {
        this->TimeReceiver::unregister();
        this->stopCallbacks();
        // A callback that was running while the timer let go may have put
        // the receiver back on its list; none can start any more.
        this->TimeReceiver::unregister();
    }
};

// What a controller output follows to flash with a deck or the master
// section. Holds the timer weakly: once the timer is gone it reads as on.
// Any thread.
class ZorletTimer::FlashSource : public vyr::refcounted
{
public:
    FlashSource(int32_t index, ZorletTimer* timer);
    int32_t index() const noexcept { return m_index; }
    bool flashStateFromTimer() const;

private:
    const int32_t m_index;
    const vyr::weak_ref<ZorletTimer> m_timer;
};
