#include "core/ZorletTimer.h"

#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"
#include "translators/TwoStateTranslator.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

// Both job stacks and the receiver-change stack are Treiber stacks with many
// producers and one consumer that takes the whole list with one exchange.
// Nodes are freed only by the consumer after it took them, so a producer's
// compare-and-swap can never see a recycled node as the head it read (no ABA).

struct ZorletTimer::JobNode
{
    Job job;
    JobNode* next = nullptr;
};

struct ZorletTimer::ReceiverOp
{
    int32_t op; // 0 add, 1 remove
    TimeReceiver* receiver;
    ReceiverOp* next = nullptr;
};

namespace {

constexpr int32_t AddOp = 0;
constexpr int32_t RemoveOp = 1;

template <class Node>
Node* reversed(Node* list)
{
    Node* out = nullptr;
    while (list) {
        Node* next = list->next;
        list->next = out;
        out = list;
        list = next;
    }
    return out;
}

// fetch_add for atomic doubles (C++17 has none).
void addTo(std::atomic<double>& value, double amount)
{
    double old = value.load(std::memory_order_relaxed);
    while (!value.compare_exchange_weak(old, old + amount, std::memory_order_relaxed)) {
    }
}

// The innermost audio batch of the calling thread, of any timer.
thread_local ZorletTimer::AudioBatch* t_audioBatch = nullptr;

bool accepted(const ZorletTimer::Job& job)
{
    if (!job)
        qWarning("ZorletTimer: an empty job was posted and refused");
    return bool(job);
}

bool flashOnAt(double position)
{
    // On for the first half of each beat; a negative or undefined fraction counts as on.
    return !(std::fmod(position, 1.0) > 0.5);
}

} // namespace

ZorletTimer::ZorletTimer(StateMap* map, const HighPerformanceTimer::Clock& clock)
    : m_clock(QString(), clock)
    , m_stateMap(map)
{
    for (int i = 0; i < DeckCount; ++i) {
        m_deckBpm[i].store(120.0, std::memory_order_relaxed);
        m_deckPlaying[i].store(false, std::memory_order_relaxed);
        m_deckPhase[i].store(0.0, std::memory_order_relaxed);
        m_flashPhase[i].store(0.0, std::memory_order_relaxed);
    }
    // Sources exist from the start, so that a look-up before the set-up never
    // hands out nothing.
    for (int i = 0; i <= DeckCount; ++i) {
        m_flashSources[i] = new FlashSource(i, this);
        m_writtenFlash[i].store(-1, std::memory_order_relaxed);
    }
    m_ownClock.setSingleShot(false);
    connect(&m_ownClock, &QTimer::timeout, this, &ZorletTimer::internalUpdateTime);
    m_lastAdvanceTime.store(m_clock.now(), std::memory_order_relaxed);
}

ZorletTimer::~ZorletTimer()
{
    // Properties may change on other threads until we are off their lists.
    stopObserving();
    m_ownClock.stop();

    discardJobs();
    ReceiverOp* op = m_receiverOps.exchange(nullptr);
    while (op) {
        ReceiverOp* next = op->next;
        delete op;
        op = next;
    }
}

void ZorletTimer::initForEngine()
{
    for (int i = 0; i < DeckCount; ++i) {
        m_deckBpm[i].store(120.0, std::memory_order_relaxed);
        m_deckPlaying[i].store(false, std::memory_order_relaxed);
        m_flashPhase[i].store(0.0, std::memory_order_relaxed);
    }
    bindDeckProperties();

    m_globalPhase.store(0.0, std::memory_order_relaxed);
    m_ownClock.stop();
    m_ownClockActive.store(false, std::memory_order_release);
    m_ownClockWanted.store(false, std::memory_order_release);
    m_currentTime.store(0.0, std::memory_order_relaxed);
    m_bufferStart.store(0.0, std::memory_order_relaxed);
    m_deferredAdvance.store(0.0, std::memory_order_relaxed);
    m_highestTimeRead.store(0.0, std::memory_order_relaxed);
    m_lastPassTime = 0.0;
    m_pendingReceivers.clear();
    m_receiversChanged = true;
    m_lastAdvanceTime.store(m_clock.now(), std::memory_order_relaxed);
    m_dispatching.store(false, std::memory_order_release);
}

// ---- Clock ----

void ZorletTimer::advanceAudioTime(double seconds)
{
    // A device that reports no sample rate gives an infinite or undefined
    // length; one such buffer would stop the clock for good.
    if (!std::isfinite(seconds) || seconds < 0.0)
        return;
    const bool ownClock = m_ownClockActive.load(std::memory_order_acquire);
    if (seconds > OwnClockInterval) {
        if (!ownClock) {
            m_ownClockWanted.store(true, std::memory_order_release);
            advance(seconds);
        }
    } else if (!ownClock) {
        advance(seconds);
    } else {
        m_ownClockWanted.store(false, std::memory_order_release);
    }
}

void ZorletTimer::internalUpdateTime()
{
    advance(OwnClockInterval);
}

void ZorletTimer::advance(double seconds)
{
    // Only one advance writes at a time; the other side is never made to
    // wait: it leaves its time for the next advance to add.
    uint32_t sequence = m_timeSequence.load(std::memory_order_relaxed);
    if ((sequence & 1u)
        || !m_timeSequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acq_rel)) {
        addTo(m_deferredAdvance, seconds);
        return;
    }
    std::atomic_thread_fence(std::memory_order_release);

    seconds += m_deferredAdvance.exchange(0.0, std::memory_order_relaxed);
    m_lastAdvanceTime.store(m_clock.now(), std::memory_order_relaxed);
    const double start = m_currentTime.load(std::memory_order_relaxed);
    m_bufferStart.store(start, std::memory_order_relaxed);
    m_currentTime.store(start + seconds, std::memory_order_relaxed);

    for (int i = 0; i < DeckCount; ++i) {
        if (m_deckPlaying[i].load(std::memory_order_relaxed))
            continue;
        // Free-running while stopped; kept within one beat so the phase does
        // not lose precision over a long session.
        const double beats = seconds / 60.0 * m_deckBpm[i].load(std::memory_order_relaxed);
        const double phase = m_flashPhase[i].load(std::memory_order_relaxed) + beats;
        m_flashPhase[i].store(std::isfinite(phase) ? phase - std::floor(phase) : 0.0, std::memory_order_relaxed);
    }
    const double global = m_globalPhase.load(std::memory_order_relaxed) + seconds;
    m_globalPhase.store(global - std::floor(global), std::memory_order_relaxed);

    m_timeSequence.store(sequence + 2, std::memory_order_release);
}

double ZorletTimer::currentTime() const
{
    double end, start, advancedAt;
    for (;;) {
        const uint32_t before = m_timeSequence.load(std::memory_order_acquire);
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        end = m_currentTime.load(std::memory_order_relaxed);
        start = m_bufferStart.load(std::memory_order_relaxed);
        advancedAt = m_lastAdvanceTime.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_timeSequence.load(std::memory_order_relaxed) == before)
            break;
    }
    // The clock reads seconds. The time runs through the last buffer while
    // it plays and stops at its end: the next buffer may be shorter than the
    // last, so running on beyond the audio time could pass the next advance
    // and then have to stand still until the audio caught up.
    const double elapsed = std::max(m_clock.now() - advancedAt, 0.0);
    double value = std::min(start + elapsed, end);
    // Never below a value returned before (an own-clock step and a buffer
    // may meet in one advance).
    double highest = m_highestTimeRead.load(std::memory_order_relaxed);
    while (value > highest) {
        if (m_highestTimeRead.compare_exchange_weak(highest, value, std::memory_order_relaxed))
            return value;
    }
    return std::max(value, highest);
}

void ZorletTimer::setRunning(bool running)
{
    if (running)
        m_ownClock.start(int(OwnClockInterval * 1000.0));
    else
        m_ownClock.stop();
}

// ---- Flash ----

double ZorletTimer::flashPosition(int index) const
{
    const unsigned k = static_cast<unsigned>(index);
    if (k >= unsigned(DeckCount))
        return m_globalPhase.load(std::memory_order_relaxed);
    if (m_deckPlaying[k].load(std::memory_order_relaxed))
        return m_deckPhase[k].load(std::memory_order_relaxed) * 4.0;
    return m_flashPhase[k].load(std::memory_order_relaxed);
}

bool ZorletTimer::isFlashOn(int index) const
{
    return flashOnAt(flashPosition(index));
}

vyr::ref_ptr<ZorletTimer::FlashSource> ZorletTimer::deckEntryForPath(const QString& path, int slot) const
{
    if (path.isEmpty())
        return m_flashSources[MasterIndex];
    for (int n = 1; n <= DeckCount; ++n) {
        if (path.indexOf(QStringLiteral("Deck") + QString::number(n)) > 0) {
            const unsigned s = static_cast<unsigned>(slot);
            return s > 3u ? m_flashSources[n - 1] : m_flashSources[s];
        }
    }
    return m_flashSources[MasterIndex];
}

void ZorletTimer::setDeckTempo(int deck, double bpm)
{
    if (static_cast<unsigned>(deck) < unsigned(DeckCount))
        m_deckBpm[deck].store(bpm, std::memory_order_relaxed);
}

void ZorletTimer::setDeckPlaying(int deck, bool playing)
{
    if (static_cast<unsigned>(deck) < unsigned(DeckCount))
        m_deckPlaying[deck].store(playing, std::memory_order_relaxed);
}

void ZorletTimer::setDeckPhase(int deck, double phase)
{
    if (static_cast<unsigned>(deck) < unsigned(DeckCount))
        m_deckPhase[deck].store(phase, std::memory_order_relaxed);
}

// ---- Jobs ----

bool ZorletTimer::push(std::atomic<JobNode*>& stack, Job&& job)
{
    if (!accepted(job))
        return false;
    auto* node = new JobNode{std::move(job), stack.load(std::memory_order_relaxed)};
    while (!stack.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return true;
}

ZorletTimer::JobNode* ZorletTimer::takeInOrder(std::atomic<JobNode*>& stack)
{
    return reversed(stack.exchange(nullptr, std::memory_order_acquire));
}

bool ZorletTimer::postToIdle(Job job)
{
    return push(m_idleJobs, std::move(job));
}

bool ZorletTimer::postToAudio(Job job)
{
    AudioBatch* batch = AudioBatch::of(this);
    if (!batch)
        return push(m_audioJobs, std::move(job));
    if (!accepted(job))
        return false;
    batch->m_newest = new JobNode{std::move(job), batch->m_newest};
    if (!batch->m_oldest)
        batch->m_oldest = batch->m_newest;
    return true;
}

ZorletTimer::AudioBatch::AudioBatch(ZorletTimer* timer) : m_timer(timer), m_outer(t_audioBatch)
{
    t_audioBatch = this;
}

ZorletTimer::AudioBatch::~AudioBatch()
{
    t_audioBatch = m_outer;
    if (!m_newest)
        return;
    if (AudioBatch* outer = of(m_timer)) {
        m_oldest->next = outer->m_newest;
        outer->m_newest = m_newest;
        if (!outer->m_oldest)
            outer->m_oldest = m_oldest;
        return;
    }
    // One swap puts the whole list on the queue, so the audio thread takes
    // all of it or none.
    std::atomic<JobNode*>& queue = m_timer->m_audioJobs;
    m_oldest->next = queue.load(std::memory_order_relaxed);
    while (!queue.compare_exchange_weak(m_oldest->next, m_newest, std::memory_order_release,
                                        std::memory_order_relaxed)) {
    }
}

ZorletTimer::AudioBatch* ZorletTimer::AudioBatch::of(const ZorletTimer* timer)
{
    for (AudioBatch* batch = t_audioBatch; batch; batch = batch->m_outer)
        if (batch->m_timer == timer)
            return batch;
    return nullptr;
}

void ZorletTimer::runJobs(JobQueue queue)
{
    if (queue == IdleJobs) {
        JobNode* node = takeInOrder(m_idleJobs);
        while (node) {
            JobNode* next = node->next;
            node->job();
            delete node;
            node = next;
        }
        return;
    }
    JobNode* first = takeInOrder(m_audioJobs);
    if (!first)
        return;
    JobNode* last = first;
    for (JobNode* node = first; node; node = node->next) {
        node->job();
        last = node;
    }
    // Destroying a job frees memory and may drop the last reference to what
    // it captured: that waits for the main thread.
    last->next = m_spentAudioJobs.load(std::memory_order_relaxed);
    while (!m_spentAudioJobs.compare_exchange_weak(last->next, first, std::memory_order_release,
                                                   std::memory_order_relaxed)) {
    }
}

void ZorletTimer::discardJobs()
{
    // What a job held may post another as it goes.
    for (;;) {
        JobNode* lists[] = {m_idleJobs.exchange(nullptr), m_audioJobs.exchange(nullptr),
                            m_spentAudioJobs.exchange(nullptr)};
        if (!lists[0] && !lists[1] && !lists[2])
            return;
        for (JobNode* list : lists) {
            while (list) {
                JobNode* next = list->next;
                delete list;
                list = next;
            }
        }
    }
}

void ZorletTimer::freeSpentAudioJobs()
{
    JobNode* node = m_spentAudioJobs.exchange(nullptr, std::memory_order_acquire);
    while (node) {
        JobNode* next = node->next;
        delete node;
        node = next;
    }
}

// ---- Receivers ----

bool ZorletTimer::onMainThread() const
{
    return m_mainThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void ZorletTimer::pushReceiverOp(int32_t op, TimeReceiver* receiver)
{
    auto* node = new ReceiverOp{op, receiver, m_receiverOps.load(std::memory_order_relaxed)};
    // Sequentially consistent with the pass's store of m_calling: see removeReceiver.
    while (!m_receiverOps.compare_exchange_weak(node->next, node, std::memory_order_seq_cst,
                                                std::memory_order_relaxed)) {
    }
}

void ZorletTimer::addReceiver(TimeReceiver* receiver)
{
    if (!receiver)
        return;
    if (onMainThread() && !m_dispatching.load(std::memory_order_relaxed)) {
        applyReceiverOps(); // changes queued earlier by other threads come first
        if (std::find(m_pendingReceivers.begin(), m_pendingReceivers.end(), receiver) == m_pendingReceivers.end())
            m_pendingReceivers.push_back(receiver);
        m_receiversChanged = true;
        return;
    }
    pushReceiverOp(AddOp, receiver);
}

void ZorletTimer::removeReceiver(TimeReceiver* receiver)
{
    if (!receiver)
        return;
    const bool mainThread = onMainThread();
    if (mainThread && !m_dispatching.load(std::memory_order_relaxed)) {
        // An addition another thread queued before must not outlive this
        // removal: the receiver may be destroyed as soon as it returns.
        applyReceiverOps();
        m_pendingReceivers.erase(std::remove(m_pendingReceivers.begin(), m_pendingReceivers.end(), receiver),
                                 m_pendingReceivers.end());
        m_receiversChanged = true;
        return;
    }
    pushReceiverOp(RemoveOp, receiver);
    // The pass publishes the receiver it is about to call, then looks for a
    // queued removal of it; we queued the removal, then look at what the pass
    // calls. With both orders total, either the pass sees our removal and
    // skips the receiver, or we see the call and wait for it to return. The
    // main thread never waits: there the caller is the pass itself (a
    // receiver removing itself, or another one, from inside a tick).
    if (!mainThread) {
        while (m_calling.load(std::memory_order_seq_cst) == receiver)
            std::this_thread::yield();
    }
}

bool ZorletTimer::removalQueued(TimeReceiver* receiver) const
{
    // Newest first: the latest change of this receiver decides.
    for (const ReceiverOp* op = m_receiverOps.load(std::memory_order_seq_cst); op; op = op->next) {
        if (op->receiver == receiver)
            return op->op == RemoveOp;
    }
    return false;
}

void ZorletTimer::applyReceiverOps()
{
    ReceiverOp* op = reversed(m_receiverOps.exchange(nullptr, std::memory_order_acquire));
    while (op) {
        m_receiversChanged = true;
        if (op->op == AddOp) {
            if (std::find(m_pendingReceivers.begin(), m_pendingReceivers.end(), op->receiver)
                == m_pendingReceivers.end())
                m_pendingReceivers.push_back(op->receiver);
        } else if (op->op == RemoveOp) {
            m_pendingReceivers.erase(
                std::remove(m_pendingReceivers.begin(), m_pendingReceivers.end(), op->receiver),
                m_pendingReceivers.end());
        }
        ReceiverOp* next = op->next;
        delete op;
        op = next;
    }
}

void ZorletTimer::idlePass()
{
    m_mainThread.store(std::this_thread::get_id(), std::memory_order_release);
    m_dispatching.store(true, std::memory_order_relaxed);

    runJobs(IdleJobs);
    freeSpentAudioJobs();

    const bool wanted = m_ownClockWanted.load(std::memory_order_acquire);
    const bool active = m_ownClockActive.load(std::memory_order_acquire);
    if (wanted && !active) {
        m_ownClock.start(int(OwnClockInterval * 1000.0));
        m_ownClockActive.store(true, std::memory_order_release);
    } else if (!wanted && active) {
        m_ownClock.stop();
        m_ownClockActive.store(false, std::memory_order_release);
    }

    applyReceiverOps();
    if (m_receiversChanged) {
        m_activeReceivers = m_pendingReceivers;
        m_receiversChanged = false;
    }

    publishFlashStates();

    // One reading for the whole pass, so the deltas add up to the time that passed.
    const double now = m_currentTime.load(std::memory_order_acquire);
    const double delta = now - m_lastPassTime;
    for (TimeReceiver* receiver : m_activeReceivers) {
        m_calling.store(receiver, std::memory_order_seq_cst);
        if (!removalQueued(receiver))
            receiver->tick(now, delta, this);
    }
    m_calling.store(nullptr, std::memory_order_seq_cst);

    m_dispatching.store(false, std::memory_order_relaxed);
    m_lastPassTime = now;
}

// ---- Properties ----

void ZorletTimer::bindDeckProperties()
{
    if (!m_stateMap)
        return;
    for (int i = 0; i < DeckCount; ++i) {
        const QByteArray deck = "/Engine/Deck" + QByteArray::number(i + 1);
        m_currentBpm[i] = m_stateMap->property(deck + "/Deck/CurrentBPM");
        m_play[i] = m_stateMap->property(deck + "/Deck/Play");
        m_phase[i] = m_stateMap->property(deck + "/Deck/Phase");
        m_buttonFlash[i] = m_stateMap->property(deck + "/Deck/ButtonFlashState");
        for (Property* p : {m_currentBpm[i].get(), m_play[i].get(), m_phase[i].get(), m_buttonFlash[i].get()})
            p->addObserver(this);
    }
    m_globalButtonFlash = m_stateMap->property("/Engine/Master/GlobalButtonFlashState");
    m_stateMap->setPropertyValue(m_globalButtonFlash.get(), makeTwoStateState(false, false, "Off", "On"));
    m_globalButtonFlash->addObserver(this);
}

void ZorletTimer::stateChanged(Property* property)
{
    if (property == m_globalButtonFlash.get()) {
        m_writtenFlash[MasterIndex].store(-1, std::memory_order_relaxed);
        return;
    }
    for (int i = 0; i < DeckCount; ++i) {
        if (property == m_buttonFlash[i].get()) {
            m_writtenFlash[i].store(-1, std::memory_order_relaxed);
            return;
        }
        const bool bpm = property == m_currentBpm[i].get();
        const bool play = property == m_play[i].get();
        const bool phase = property == m_phase[i].get();
        if (!bpm && !play && !phase)
            continue;
        vyr::ref_ptr<Translator> translator = property->translator();
        const ExternalControllerTranslator* controller = ExternalControllerTranslator::of(translator.get());
        if (!controller)
            return;
        if (bpm)
            setDeckTempo(i, controller->unnormalized());
        else if (play)
            setDeckPlaying(i, controller->value() > 0.5f);
        else
            setDeckPhase(i, controller->value());
        return;
    }
}

void ZorletTimer::publishFlashStates()
{
    // Each pass, but the property is touched only when its state is not the
    // one written last.
    auto publish = [this](int index, Property* property, bool on) {
        if (!property || m_writtenFlash[index].load(std::memory_order_relaxed) == int(on))
            return;
        vyr::ref_ptr<TwoStateTranslator> flash = property->translator<TwoStateTranslator>();
        if (!flash)
            return;
        if (flash->isOn() != on)
            flash->setOn(on);
        // After the write, whose own notification made it unknown.
        m_writtenFlash[index].store(int(on), std::memory_order_relaxed);
    };
    for (int i = 0; i < DeckCount; ++i)
        publish(i, m_buttonFlash[i].get(), isFlashOn(i));
    publish(MasterIndex, m_globalButtonFlash.get(), isFlashOn(MasterIndex));
}

// ---- Receiver and flash source ----

ZorletTimer::TimeReceiver::TimeReceiver(Key, ZorletTimer* timer) : m_timer(timer) {}

// Receiver<T> has unregistered the receiver before any destructor of T ran.
ZorletTimer::TimeReceiver::~TimeReceiver() = default;

void ZorletTimer::TimeReceiver::unregister()
{
    if (vyr::ref_ptr<ZorletTimer> timer = m_timer.lock())
        timer->removeReceiver(this);
}

ZorletTimer::FlashSource::FlashSource(int32_t index, ZorletTimer* timer) : m_index(index), m_timer(timer) {}

bool ZorletTimer::FlashSource::flashStateFromTimer() const
{
    if (vyr::ref_ptr<ZorletTimer> timer = m_timer.lock())
        return timer->isFlashOn(m_index);
    return true;
}
