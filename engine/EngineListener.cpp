/*
 * Relays engine events to the registered observers and spares the audio thread from running them
 * for events whose arguments can be copied. Each notification goes through notify(), which drops
 * it while muted, tells the observers at once through fanOut(), or, on the marked audio thread,
 * stores it with defer(). deliverDeferred() later takes the stored calls out in order and sends
 * them through the same fanOut(). The observer list, its removal count and the record of running
 * calls share one mutex, which lets removeObserver() wait until an observer is no longer in use on
 * another thread. The deferral depends on markAudioThread() having been called on the current
 * audio thread first.
 */
#include "engine/EngineListener.h"

#include "engine/EngineWrapper.h"
#include "state/StateMap.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

// A text argument as it waits in the queue: no allocation on the audio thread.
struct QueuedText
{
    // Bytes in use; the text has no terminating zero, so readers must go by this length.
    uint16_t length = 0;
    char bytes[EngineListener::DeferredTextBytes];

    // Runs on the audio thread inside defer(), so it only copies into the fixed array and cuts a
    // longer text instead of failing.
    explicit QueuedText(const std::string& text) noexcept
    {
        std::size_t n = text.size();
        if (n > sizeof bytes) {
            // text[n] is the first byte left out. If it is a continuation byte, the cut would
            // split a character. With a two-byte character at bytes 119 and 120, n starts at 120,
            // text[120] is a continuation byte, n becomes 119, text[119] is a lead byte, and 119
            // bytes are kept.
            n = sizeof bytes;
            // Never end inside a multi-byte character: back up over continuation bytes.
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
                --n;
        }
        std::memcpy(bytes, text.data(), n);
        length = static_cast<uint16_t>(n);
    }
};

// How an argument of each parameter type is kept in the queue. Pointers to
// data have no queued form: those notifications are never deferred.
template <class P>
struct Queued { using type = std::decay_t<P>; };
// A std::string in the queue could allocate when copied and would need destroying; QueuedText does
// neither.
template <>
struct Queued<const std::string&> { using type = QueuedText; };

// True for numbers, bools and string references. A pointer is excluded because only the address
// would be stored, and the data behind it may be gone by the time the queue is read.
template <class P>
constexpr bool queueable = std::is_arithmetic_v<std::decay_t<P>> || std::is_same_v<P, const std::string&>;

// Allocates the string on the delivering thread. Being no template, this overload wins over the
// one below for QueuedText; other values pass through by reference.
inline std::string unqueue(const QueuedText& text) { return std::string(text.bytes, text.length); }
template <class T>
inline const T& unqueue(const T& value) { return value; }

// One queued notification: the observer operation and its arguments.
template <class... P>
struct QueuedCall
{
    // Keeps the parameter types in its own type, which is how deliverQueued() knows what to read
    // back.
    void (EngineObserver::*fn)(P...);
    std::tuple<typename Queued<P>::type...> args;
};

// Has to hold the largest call: a text needs 122 bytes, deck and slot two ints more, and the
// member pointer comes on top. defer() checks the size at compile time for each signature it is
// used with.
constexpr std::size_t QueuedCallBytes = 192;

} // namespace

// A bounded queue of fixed cells for several producers and one consumer
// (Vyukov's sequence-numbered ring): a producer claims a cell with one
// compare-and-swap on the tail and publishes it with its sequence number, so
// neither side ever waits for the other. The audio thread is the only
// expected producer; a device that moves to a new thread may briefly give it
// a second one, which the ring tolerates.
struct EngineListener::DeferredQueue
{
    // The sequence number tells who may touch the rest of the cell. Equal to a position, the cell
    // is free for the producer claiming that position; one higher, it is filled and belongs to the
    // consumer.
    struct Cell
    {
        // Example for cell 5: 5 when free, 6 once published, 1029 after release, which makes it
        // free for position 1029 on the next lap.
        std::atomic<std::size_t> sequence;
        // Written with the arguments; it is the only record of which type lies in storage.
        void (*deliver)(EngineListener&, const void*);
        // Raw bytes, aligned for any ordinary type, since calls of different signatures are built
        // in the same cell.
        alignas(std::max_align_t) unsigned char storage[QueuedCallBytes];
    };

    // Positions count on without being reset and the mask turns them into an index: 1029 & 1023 is
    // 5.
    static constexpr std::size_t Mask = DeferredCapacity - 1;
    static_assert((DeferredCapacity & Mask) == 0, "the capacity must be a power of two");

    // Each cell starts out free for the position equal to its index. Relaxed stores suffice, as no
    // other thread can see the queue yet.
    DeferredQueue()
    {
        for (std::size_t i = 0; i < DeferredCapacity; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    // A free cell for the caller to fill and publish(), or null when full.
    Cell* claim(std::size_t& position) noexcept
    {
        // Only a guess at the next free position; the sequence check and the compare-and-swap
        // below decide whether it holds.
        std::size_t pos = tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell* cell = &cells[pos & Mask];
            const std::size_t seq = cell->sequence.load(std::memory_order_acquire);
            // Signed, so that a cell lagging behind gives a negative number. Zero means free,
            // negative means it still holds a call from the lap before, positive means another
            // producer has already taken this position.
            const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
            if (diff == 0) {
                // On failure this loads the current tail into pos, so the loop simply tries again.
                // Relaxed order is enough because the cell's contents are handed over by its
                // sequence number, not by the tail.
                if (tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    position = pos;
                    return cell;
                }
            } else if (diff < 0) {
                // Full: after 1024 calls with none released, the tail is 1024 and cell 0 still has
                // sequence 1, a difference of -1023. The audio thread gives up here instead of
                // waiting.
                return nullptr;
            } else {
                pos = tail.load(std::memory_order_relaxed);
            }
        }
    }
    // Must come after the cell is completely written: the release store pairs with the acquire
    // load in front(). Every claimed cell has to be published, since the consumer cannot pass one
    // that is not.
    static void publish(Cell* cell, std::size_t position) noexcept
    {
        cell->sequence.store(position + 1, std::memory_order_release);
    }

    // The oldest published cell, or null; the consumer hands it back with release().
    Cell* front(std::size_t& position) noexcept
    {
        // Only the consumer moves the head, so it can read its own value relaxed.
        const std::size_t pos = head.load(std::memory_order_relaxed);
        Cell* cell = &cells[pos & Mask];
        // Also stops at a cell that is claimed but not yet published, even if later ones are
        // ready, which keeps delivery in the order of the claims.
        if (cell->sequence.load(std::memory_order_acquire) != pos + 1)
            return nullptr;
        position = pos;
        return cell;
    }
    // Ends the consumer's use of the cell: once the sequence is stored, a producer may overwrite
    // the storage.
    void release(Cell* cell, std::size_t position) noexcept
    {
        head.store(position + 1, std::memory_order_relaxed);
        cell->sequence.store(position + DeferredCapacity, std::memory_order_release);
    }

    Cell cells[DeferredCapacity];
    // Tail and head sit on separate cache lines, so producers and consumer do not slow each other
    // down by writing to neighbouring memory.
    alignas(64) std::atomic<std::size_t> tail{0};
    alignas(64) std::atomic<std::size_t> head{0};
    // Total since construction; it is never reset.
    std::atomic<int64_t> dropped{0};
    // The total at the last warning, so that each warning counts only the losses since then.
    std::atomic<int64_t> droppedReported{0};
};

// The whole queue is allocated here, so that defer() never has to allocate.
EngineListener::EngineListener(StateMap* map)
    : m_stateMap(map)
    , m_deferred(std::make_unique<DeferredQueue>())
{
}

// Defined here because destroying the unique_ptr needs the full DeferredQueue type, which the
// header only declares. Calls still waiting are discarded undelivered.
EngineListener::~EngineListener() = default;

// Marks one observer's notification as running on this thread for as long
// as it lives, unless the observer left the list since the walk copied it.
class EngineListener::CallScope
{
public:
    // Checking the list and recording the call happen under one lock. So removeObserver() either
    // comes first, and the observer is skipped, or comes later, finds the recorded call and waits
    // for it.
    CallScope(EngineListener& listener, EngineObserver* observer, uint64_t removalsAtCopy)
        : m_listener(listener), m_observer(observer)
    {
        std::lock_guard<std::mutex> lock(listener.m_listMutex);
        // An unchanged count proves the copied list is still good and saves the search. A changed
        // count may concern some other observer, so only then is the list searched.
        if (listener.m_removals.load(std::memory_order_relaxed) != removalsAtCopy
            && std::find(listener.m_observers.begin(), listener.m_observers.end(), observer)
                   == listener.m_observers.end())
            return;
        listener.m_activeCalls.push_back({observer, std::this_thread::get_id()});
        m_entered = true;
    }
    // Runs when the observer returns, or if it throws, so a recorded call cannot be left behind
    // and block a removal forever.
    ~CallScope()
    {
        if (!m_entered)
            return;
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_listener.m_listMutex);
            std::vector<ActiveCall>& calls = m_listener.m_activeCalls;
            const std::thread::id self = std::this_thread::get_id();
            // The newest entry: a notification raised from inside another one nests.
            for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
                if (it->observer == m_observer && it->thread == self) {
                    // A reverse iterator's base() points one past its element, hence the step
                    // before converting. With three calls and the last one matching, this yields
                    // index 2, not the end.
                    calls.erase(std::next(it).base());
                    break;
                }
            }
            // Read under the lock but acted on after it, so a woken thread does not run straight
            // into a mutex that is still held. All waiters are woken because each may be waiting
            // for a different observer.
            wake = m_listener.m_removalsWaiting > 0;
        }
        if (wake)
            m_listener.m_callEnded.notify_all();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    bool entered() const noexcept { return m_entered; }

private:
    EngineListener& m_listener;
    EngineObserver* const m_observer;
    // Stays false when the observer was skipped; the destructor then has no entry to remove.
    bool m_entered = false;
};

// Null is ignored. A walk already under way uses its older copy, so an observer added meanwhile
// first hears a later notification.
void EngineListener::addObserver(EngineObserver* observer)
{
    if (!observer)
        return;
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_observers.push_back(observer);
}

// May block, so the caller must not hold a lock that a running notification of this observer needs
// in order to finish.
void EngineListener::removeObserver(EngineObserver* observer)
{
    if (!observer)
        return;
    std::unique_lock<std::mutex> lock(m_listMutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
    // Raised under the same lock as the erase, so a CallScope sees both changes or neither.
    m_removals.fetch_add(1, std::memory_order_relaxed);
    const std::thread::id self = std::this_thread::get_id();
    // Calls on this thread are left out: an observer removing itself from within its own
    // notification would otherwise wait for itself.
    const auto runningElsewhere = [&] {
        return std::any_of(m_activeCalls.begin(), m_activeCalls.end(),
                           [&](const ActiveCall& c) { return c.observer == observer && c.thread != self; });
    };
    if (!runningElsewhere())
        return;
    // Raised before the wait lets go of the mutex, so a call ending from then on knows that it has
    // to wake someone.
    ++m_removalsWaiting;
    m_callEnded.wait(lock, [&] { return !runningElsewhere(); });
    --m_removalsWaiting;
}

int EngineListener::removalsWaiting() const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    return m_removalsWaiting;
}

void EngineListener::setEngineWrapper(EngineWrapper* wrapper)
{
    m_engineWrapper = wrapper;
}

EngineWrapper* EngineListener::engineWrapper() const noexcept
{
    return m_engineWrapper.get();
}

// Not inline, because the conversion to the interface needs EngineWrapper's full definition, which
// the header only declares.
IEngineWrapper* EngineListener::engineWrapperInterface() const noexcept
{
    return m_engineWrapper.get();
}

StateMap* EngineListener::stateMap() const noexcept
{
    return m_stateMap.get();
}

// Does not wait: a notification that has already passed the check in notify() still reaches its
// observers. removeObserver() is the call that waits.
void EngineListener::setMuted(bool muted) noexcept
{
    m_muted.store(muted, std::memory_order_release);
}

bool EngineListener::isMuted() const noexcept
{
    return m_muted.load(std::memory_order_acquire);
}

// The last caller wins. Relaxed order is enough, as only the identity is compared and no other
// data is handed over with it.
void EngineListener::markAudioThread() noexcept
{
    m_audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool EngineListener::onAudioThread() const noexcept
{
    // Before the first mark the stored id is the default one, which belongs to no running thread,
    // so the answer is false.
    return m_audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

int64_t EngineListener::droppedNotificationCount() const noexcept
{
    return m_deferred->dropped.load(std::memory_order_relaxed);
}

// Same<P> keeps the arguments out of type deduction, so the observer's signature alone fixes P and
// the arguments convert to it.
template <class... P>
void EngineListener::notify(void (EngineObserver::*fn)(P...), typename Same<P>::type... args)
{
    if (m_muted.load(std::memory_order_acquire))
        return;
    // Decided at compile time, so defer() is never instantiated for a signature with a pointer. An
    // empty parameter list counts as queueable.
    if constexpr ((queueable<P> && ...)) {
        if (onAudioThread()) {
            // The result can be ignored, since defer() itself counts a call that found no room.
            defer(fn, args...);
            return;
        }
    }
    fanOut(fn, args...);
}

namespace {
// The notifications this thread is telling its observers now.
thread_local int t_reporting = 0;
} // namespace

// A count rather than a flag: an observer may raise another notification, and the inner one ending
// must not hide the outer one.
bool EngineListener::reportingOnThisThread() noexcept
{
    return t_reporting > 0;
}

template <class... P>
void EngineListener::fanOut(void (EngineObserver::*fn)(P...), typename Same<P>::type... args)
{
    // An object, so the count also drops on the early return below and when an observer throws.
    struct Reporting
    {
        Reporting() { ++t_reporting; }
        ~Reporting() { --t_reporting; }
    } const reporting;
    // A copy: observers may leave (or join) while this walk runs; one that
    // left before its turn is skipped by its CallScope.
    std::vector<EngineObserver*> observers;
    uint64_t removals = 0;
    {
        // List and removal count are taken under one lock, so the count belongs to exactly this
        // copy.
        std::lock_guard<std::mutex> lock(m_listMutex);
        if (m_observers.empty())
            return;
        observers = m_observers;
        removals = m_removals.load(std::memory_order_relaxed);
    }
    for (EngineObserver* observer : observers) {
        // Lives for one turn of the loop, so an observer counts as busy only during its own call.
        // The mutex is free by then, so the observer may add or remove observers itself.
        const CallScope call(*this, observer, removals);
        if (call.entered())
            (observer->*fn)(args...);
    }
}

template <class... P>
bool EngineListener::defer(void (EngineObserver::*fn)(P...), typename Same<P>::type... args) noexcept
{
    using Call = QueuedCall<P...>;
    static_assert(sizeof(Call) <= QueuedCallBytes, "a queued notification must fit its cell");
    static_assert(std::is_trivially_destructible_v<Call>, "queued notifications are never destroyed");

    std::size_t position = 0;
    // Claimed before anything is converted, so a full queue costs only the count.
    DeferredQueue::Cell* cell = m_deferred->claim(position);
    if (!cell) {
        m_deferred->dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Each argument takes its queued form here, which is where a long text is cut.
    new (cell->storage) Call{fn, std::tuple<typename Queued<P>::type...>(typename Queued<P>::type(args)...)};
    cell->deliver = &EngineListener::deliverQueued<P...>;
    // Last, because from here on the consumer may read the cell.
    DeferredQueue::publish(cell, position);
    return true;
}

// Reads the storage back as the type defer() built there. A text becomes a temporary string that
// lives until fanOut() returns, so observers must copy it if they need it longer.
template <class... P>
void EngineListener::deliverQueued(EngineListener& listener, const void* storage)
{
    const auto& call = *std::launder(static_cast<const QueuedCall<P...>*>(storage));
    std::apply([&](const auto&... args) { listener.fanOut(call.fn, unqueue(args)...); }, call.args);
}

// Must not be called from within an observer: the head moves only on release, so a nested call
// would find the cell being delivered and deliver it again.
void EngineListener::deliverDeferred()
{
    DeferredQueue& queue = *m_deferred;
    std::size_t position = 0;
    // Runs until nothing published is left, so calls queued while it works are delivered in the
    // same pass.
    while (DeferredQueue::Cell* cell = queue.front(position)) {
        // Muting also silences what waited: teardown mutes before it destroys observers.
        if (!m_muted.load(std::memory_order_acquire))
            cell->deliver(*this, cell->storage);
        // After delivery, since the call is read from the cell until then; also done when muted,
        // which is how waiting calls are thrown away.
        queue.release(cell, position);
    }
    const int64_t dropped = queue.dropped.load(std::memory_order_relaxed);
    // With 5 lost in total and 3 reported earlier, this stores 5 and the warning speaks of 2.
    const int64_t reported = queue.droppedReported.exchange(dropped, std::memory_order_relaxed);
    if (dropped != reported)
        qWarning("EngineListener: %lld notifications raised on the audio thread were lost (queue full)",
                 static_cast<long long>(dropped - reported));
}

// The notifications: each one passes its arguments on unchanged.

void EngineListener::masterBeatChanged(int deck, int beat, double bpm, double phase)
{
    notify(&EngineObserver::masterBeatChanged, deck, beat, bpm, phase);
}
void EngineListener::relativeModeChanged(int deck, bool relative)
{
    notify(&EngineObserver::relativeModeChanged, deck, relative);
}
void EngineListener::relativeSpeedModeReset(int deck)
{
    notify(&EngineObserver::relativeSpeedModeReset, deck);
}
void EngineListener::externalSpeedChanged(int deck, int flag, double speed, double playbackFactor)
{
    notify(&EngineObserver::externalSpeedChanged, deck, flag, speed, playbackFactor);
}
void EngineListener::controlSpeedChanged(int deck, double speed)
{
    notify(&EngineObserver::controlSpeedChanged, deck, speed);
}
void EngineListener::skipProtectionEnded(int deck, bool returned)
{
    notify(&EngineObserver::skipProtectionEnded, deck, returned);
}
void EngineListener::speedChanged(int deck, double speed, bool keepRange, double speed2)
{
    notify(&EngineObserver::speedChanged, deck, speed, keepRange, speed2);
}
void EngineListener::tempoChanged(int deck, double bpm, bool fromSignalPath, double gridBpm)
{
    notify(&EngineObserver::tempoChanged, deck, bpm, fromSignalPath, gridBpm);
}
void EngineListener::freeWheelModeChanged(int deck, bool on)
{
    notify(&EngineObserver::freeWheelModeChanged, deck, on);
}
void EngineListener::relativeModeEntered(int deck)
{
    notify(&EngineObserver::relativeModeEntered, deck);
}
void EngineListener::trackEnded(int deck)
{
    notify(&EngineObserver::trackEnded, deck);
}
void EngineListener::lineModeChanged(int deck, bool line)
{
    notify(&EngineObserver::lineModeChanged, deck, line);
}
void EngineListener::positionChanged(int deck, int position, double phase, double beatLength)
{
    notify(&EngineObserver::positionChanged, deck, position, phase, beatLength);
}
void EngineListener::trackLengthChanged(int deck, int length, double sampleRate)
{
    notify(&EngineObserver::trackLengthChanged, deck, length, sampleRate);
}
// The pointer rules out queueing, so the observers run before this returns and peaks has to stay
// valid only until then.
void EngineListener::waveformDataAdded(int deck, const float* peaks, int count)
{
    notify(&EngineObserver::waveformDataAdded, deck, peaks, count);
}
void EngineListener::phaseGridChanged(int deck, const char* data, int size)
{
    notify(&EngineObserver::phaseGridChanged, deck, data, size);
}
void EngineListener::newFile(int deck, const char* path, bool looping)
{
    notify(&EngineObserver::newFile, deck, path, looping);
}
void EngineListener::reservedDeckNotification1(int deck)
{
    notify(&EngineObserver::reservedDeckNotification1, deck);
}
void EngineListener::reservedDeckNotification2(int deck)
{
    notify(&EngineObserver::reservedDeckNotification2, deck);
}
void EngineListener::fileLoaded(int deck)
{
    notify(&EngineObserver::fileLoaded, deck);
}
void EngineListener::fileLoadingAborted(int deck)
{
    notify(&EngineObserver::fileLoadingAborted, deck);
}
void EngineListener::loopInChanged(int deck, int position)
{
    notify(&EngineObserver::loopInChanged, deck, position);
}
void EngineListener::loopOutChanged(int deck, int position)
{
    notify(&EngineObserver::loopOutChanged, deck, position);
}
void EngineListener::loopTooLong(int deck)
{
    notify(&EngineObserver::loopTooLong, deck);
}
void EngineListener::loopNotMade(int deck, bool looping)
{
    notify(&EngineObserver::loopNotMade, deck, looping);
}
// Passes on whether the cue exists in place of the caller's flag: position 0 gives true, -1 gives
// false.
void EngineListener::quickCueChanged(int deck, int index, int position, bool /*userAction*/)
{
    notify(&EngineObserver::quickCueChanged, deck, index, position, position != -1);
}
void EngineListener::quickCuesCleared(int deck)
{
    notify(&EngineObserver::quickCuesCleared, deck);
}
void EngineListener::cuePointChanged(int deck, int position, bool userAction)
{
    notify(&EngineObserver::cuePointChanged, deck, position, userAction);
}
void EngineListener::waitingForDownbeatChanged(bool waiting)
{
    notify(&EngineObserver::waitingForDownbeatChanged, waiting);
}
void EngineListener::playStateChanged(int deck, bool playing)
{
    notify(&EngineObserver::playStateChanged, deck, playing);
}
void EngineListener::volumeClippedChanged(int deck, bool clipped)
{
    notify(&EngineObserver::volumeClippedChanged, deck, clipped);
}
// On the audio thread each level takes a queue cell of its own; waiting levels are not merged, so
// the observers hear all that found room.
void EngineListener::channelMeterChanged(int deck, double level)
{
    notify(&EngineObserver::channelMeterChanged, deck, level);
}
void EngineListener::effectChainedChanged(int deck, int slot, bool notChained)
{
    notify(&EngineObserver::effectChainedChanged, deck, slot, notChained);
}
void EngineListener::effectDelayLengthChanged(int deck, int slot, double beats)
{
    notify(&EngineObserver::effectDelayLengthChanged, deck, slot, beats);
}
// On the audio thread the text is copied before this returns, so the caller may change or free its
// string right away.
void EngineListener::effectKnobLabelChanged(int deck, int slot, const std::string& text)
{
    notify(&EngineObserver::effectKnobLabelChanged, deck, slot, text);
}
void EngineListener::effectKnobToolTipChanged(int deck, int slot, const std::string& text)
{
    notify(&EngineObserver::effectKnobToolTipChanged, deck, slot, text);
}
void EngineListener::effectKnobValueChanged(int deck, int slot, const std::string& text)
{
    notify(&EngineObserver::effectKnobValueChanged, deck, slot, text);
}
void EngineListener::effectButtonLabelChanged(int deck, int slot, const std::string& text)
{
    notify(&EngineObserver::effectButtonLabelChanged, deck, slot, text);
}
void EngineListener::effectButtonToolTipChanged(int deck, int slot, const std::string& text)
{
    notify(&EngineObserver::effectButtonToolTipChanged, deck, slot, text);
}
void EngineListener::masterMeterChanged(double level)
{
    notify(&EngineObserver::masterMeterChanged, level);
}
void EngineListener::cueMeterChanged(double level)
{
    notify(&EngineObserver::cueMeterChanged, level);
}
void EngineListener::masterLimiterChanged(bool limiting)
{
    notify(&EngineObserver::masterLimiterChanged, limiting);
}
void EngineListener::cueLimiterChanged(bool limiting)
{
    notify(&EngineObserver::cueLimiterChanged, limiting);
}
void EngineListener::recordingStopped()
{
    notify(&EngineObserver::recordingStopped);
}
void EngineListener::analysisStarted(int framesPerPeak)
{
    notify(&EngineObserver::analysisStarted, framesPerPeak);
}
void EngineListener::syncFollowChanged(int deck, bool following, bool isMaster)
{
    notify(&EngineObserver::syncFollowChanged, deck, following, isMaster);
}
void EngineListener::referenceStateChanged(int syncMode)
{
    notify(&EngineObserver::referenceStateChanged, syncMode);
}
void EngineListener::levelsChanged(double a, double b)
{
    notify(&EngineObserver::levelsChanged, a, b);
}
void EngineListener::reservedNotification()
{
    notify(&EngineObserver::reservedNotification);
}
void EngineListener::masterTempoChanged(double bpm)
{
    notify(&EngineObserver::masterTempoChanged, bpm);
}
void EngineListener::reservedDeckPairNotification(int a, int b)
{
    notify(&EngineObserver::reservedDeckPairNotification, a, b);
}
void EngineListener::midiClockStopped()
{
    notify(&EngineObserver::midiClockStopped);
}
void EngineListener::timecodeCalibrationData(int input, double a, double b, double c)
{
    notify(&EngineObserver::timecodeCalibrationData, input, a, b, c);
}
void EngineListener::loadingProgress(double fraction)
{
    notify(&EngineObserver::loadingProgress, fraction);
}
void EngineListener::deckPhaseChanged(int deck)
{
    notify(&EngineObserver::deckPhaseChanged, deck);
}
void EngineListener::recordingTimeChanged(int frames)
{
    notify(&EngineObserver::recordingTimeChanged, frames);
}
void EngineListener::recordingFileOpened(const std::string& utf8Path)
{
    notify(&EngineObserver::recordingFileOpened, utf8Path);
}
void EngineListener::masterDeckChanged(int deck)
{
    notify(&EngineObserver::masterDeckChanged, deck);
}
void EngineListener::reservedDeckLevelNotification(int deck, float value)
{
    notify(&EngineObserver::reservedDeckLevelNotification, deck, value);
}
