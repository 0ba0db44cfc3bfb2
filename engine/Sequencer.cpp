/*
 * Moves a bar position on by elapsed time and tempo, or takes phase and tempo from a followed
 * deck, and passes starts and sync data to the sender. In a block advance() runs first and
 * syncToMaster() after it; either can reach fireStart(), which needs an armed start and a
 * downbeat. Incoming ticks go through clockTick(), applyExternalClock() and correctPosition(),
 * then wait until advance() applies them, so setPosition() keeps a single writing thread.
 * m_startState, m_lastQuarter and m_startPhase carry a pending start from one block to the next.
 * Tempo changes reach the listeners through publishTempo() or replaceTempo().
 */
#include "engine/Sequencer.h"

#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MClockSender.h"
#include "engine/MidiBeatClockSender.h"
#include "state/StateMap.h"
#include "translators/Translator.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <thread>

namespace {

using beatclock::barsIn;
const auto fraction = beatclock::barFraction;

// Also keeps out the -1 and -2 that syncToMaster() receives in place of a master tempo.
bool usableTempo(double bpm)
{
    return std::isfinite(bpm) && bpm > 0.0;
}

} // namespace

Sequencer::Sequencer(EngineListener* listener, EngineWrapper* wrapper, Clock clock)
    : m_listener(listener), m_engine(wrapper),
      m_clock(clock ? std::move(clock) : Clock([] { return juce::Time::getMillisecondCounterHiRes(); }))
{
    // The first block moves the position by the time since now, not since
    // the counter began.
    m_lastUpdateTime.store(m_clock(), std::memory_order_relaxed);
    m_sender = new MClockSender(this);
    StateMap* map = listener ? listener->stateMap() : nullptr;
    if (map) {
        m_priorityProperty = map->property("/Constants/MidiOutputThreadPriority");
        if (vyr::ref_ptr<Translator> t = m_priorityProperty->translator())
            m_senderPriority.store(t->toInt(), std::memory_order_release);
        m_priorityProperty->addObserver(this);
    }
}

Sequencer::~Sequencer()
{
    // Observing ends before the sender stops, so teardown begins with no new priority changes
    // coming in.
    stopObserving();
    m_sender->stop(-1);
}

void Sequencer::stateChanged(Property* property)
{
    if (property != m_priorityProperty.get())
        return;
    if (vyr::ref_ptr<Translator> t = property->translator())
        m_senderPriority.store(t->toInt(), std::memory_order_release);
}

// ---- The position pair

// The published pair is written by the audio thread only, so the audio
// thread never finds it half-written; other readers retry the few
// nanoseconds a write takes.
Sequencer::Stamp Sequencer::positionStamp() const noexcept
{
    // Read before the pair on purpose. If the audio thread applies a correction in between, s
    // still differs from this older value and the pending stamp is returned; read afterwards, it
    // would match s and the old pair would pass for current.
    const uint32_t applied = m_appliedCorrection.load(std::memory_order_acquire);
    Stamp published{};
    for (;;) {
        const uint32_t s = m_positionSeq.load(std::memory_order_acquire);
        if (s & 1u) {
            std::this_thread::yield();
            continue;
        }
        published.position = m_position.load(std::memory_order_relaxed);
        published.time = m_lastUpdateTime.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // An unchanged even count proves both values came from the same write; otherwise the loop
        // reads them again.
        if (m_positionSeq.load(std::memory_order_relaxed) == s)
            break;
    }
    // A correction still being written has not happened yet: the audio
    // thread reads here too and never waits for its writer.
    const uint32_t s = m_correctionSeq.load(std::memory_order_acquire);
    // Equal counts mean the newest correction is already part of the published pair.
    if ((s & 1u) || s == applied)
        return published;
    const Stamp pending{m_correctionPosition.load(std::memory_order_relaxed),
                        m_correctionTime.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    // If another correction began during the copy, the two halves may not belong together, so the
    // published pair is the answer.
    return m_correctionSeq.load(std::memory_order_relaxed) == s ? pending : published;
}

void Sequencer::setPosition(double position, double time) noexcept
{
    const double p = fraction(position);
    // An equal position leaves the time alone too, so the next advance() measures from the older
    // stamp.
    if (p == m_position.load(std::memory_order_relaxed))
        return;
    const double last = m_lastUpdateTime.load(std::memory_order_relaxed);
    const uint32_t s = m_positionSeq.load(std::memory_order_relaxed);
    m_positionSeq.store(s + 1, std::memory_order_relaxed);
    // Keeps the odd count ahead of the two values: a reader that sees a new value also finds the
    // count changed and retries.
    std::atomic_thread_fence(std::memory_order_release);
    m_position.store(p, std::memory_order_relaxed);
    // A correction may carry a time older than the last block; taking the later one keeps the
    // update time from running backwards, which would count the same milliseconds twice.
    m_lastUpdateTime.store(std::max(last, time), std::memory_order_relaxed);
    m_positionSeq.store(s + 2, std::memory_order_release);
}

void Sequencer::correctPosition(double position, double time)
{
    // barFraction would turn a NaN into 0 and so make a false downbeat.
    if (!std::isfinite(position) || !std::isfinite(time))
        return;
    // One writer at a time, since two interleaved increments could leave the count even while
    // values are being written. A later correction overwrites one not yet applied.
    std::lock_guard<std::mutex> lock(m_correctionLock);
    const uint32_t s = m_correctionSeq.load(std::memory_order_relaxed);
    m_correctionSeq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_correctionPosition.store(fraction(position), std::memory_order_relaxed);
    m_correctionTime.store(time, std::memory_order_relaxed);
    m_correctionSeq.store(s + 2, std::memory_order_release);
}

void Sequencer::applyCorrection() noexcept
{
    const uint32_t s = m_correctionSeq.load(std::memory_order_acquire);
    // Odd: a writer is inside; the correction waits for the next block.
    if ((s & 1u) || s == m_appliedCorrection.load(std::memory_order_relaxed))
        return;
    const double p = m_correctionPosition.load(std::memory_order_relaxed);
    const double t = m_correctionTime.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The copy may mix two corrections. Nothing is marked as applied, so the next block tries
    // again.
    if (m_correctionSeq.load(std::memory_order_relaxed) != s)
        return;
    setPosition(p, t);
    // Marked after the position is written: until then positionStamp() returns the same correction
    // from the mailbox, and no reader falls back to the position before it.
    m_appliedCorrection.store(s, std::memory_order_release);
}

// ---- Audio thread

bool Sequencer::clockRuns() const noexcept
{
    return m_sender->hasReceiver() && m_running.load(std::memory_order_acquire);
}

// The engine is held weakly, so a destroyed engine counts as a deck that does not play.
bool Sequencer::deckPlays(int32_t deck) const
{
    if (deck < 0)
        return false;
    const vyr::ref_ptr<EngineWrapper> engine = m_engine.lock();
    return engine && engine->isDeckPlaying(deck);
}

// Reaches the sender through its queue, unlike setClockSourceDeck(), which calls it directly and
// is for other threads.
void Sequencer::follow(int32_t deck) noexcept
{
    if (deck == m_clockSourceDeck.load(std::memory_order_relaxed))
        return;
    m_clockSourceDeck.store(deck, std::memory_order_release);
    m_sender->postSourceDeck(deck);
}

void Sequencer::advance()
{
    applyCorrection();
    const int32_t source = m_clockSourceDeck.load(std::memory_order_acquire);
    const int32_t start = m_startState.load(std::memory_order_acquire);
    // A playing followed deck moves the position (syncToMaster).
    if (start == 0 && clockRuns() && source >= 0 && deckPlays(source))
        return;

    const double now = m_clock();
    const double old = m_position.load(std::memory_order_relaxed);
    double moved = old;
    // Zero or negative when a correction was stamped at or after now; the position then stays put
    // until the clock catches up.
    const double d = now - m_lastUpdateTime.load(std::memory_order_relaxed);
    if (d > 0.0) {
        // At 120 bpm, 500 ms gives 500 * 0.25 * 0.001 * 120 / 60 = 0.25 bar. moved may pass 1;
        // setPosition() and quarterCrossing() each wrap it.
        moved = old + barsIn(d, m_tempo.load(std::memory_order_relaxed));
        setPosition(moved, now);
    }
    if (source == -1 && start == 1) {
        const double offset = m_outputPhaseOffset.load(std::memory_order_relaxed);
        // The offset shifts both ends, so the start falls on the downbeat of the outgoing clock
        // and not on that of the bare position.
        const int q = quarterCrossing(offset + moved, offset + old);
        if (q != -1)
            m_lastQuarter.store(q, std::memory_order_relaxed);
        // m_lastQuarter already holds q here, so the first downbeat after arming can fire.
        // syncToMaster() stores it after the call and therefore needs an earlier crossing.
        fireStart(q, now);
    }
}

int Sequencer::quarterCrossing(double newPosition, double oldPosition) noexcept
{
    const double n = fraction(newPosition);
    const double o = fraction(oldPosition);
    // From 0.98 to 0.01 the bar line was passed forwards, from 0.01 to 0.98 backwards; both give
    // 0.
    if ((o > 0.75 && n < 0.25) || (o < 0.25 && n > 0.75))
        return 0;
    const double lines[3] = {0.25, 0.5, 0.75};
    // Forwards, landing on a line counts and leaving it does not, so a position resting on a line
    // is not reported twice. From 0.2 to 0.6 both 0.25 and 0.5 are passed and the result is 1.
    for (int i = 0; i < 3; ++i)
        if ((o < lines[i] && lines[i] <= n) || (n < lines[i] && lines[i] <= o))
            return i + 1;
    return -1;
}

void Sequencer::fireStart(int quarter, double now) noexcept
{
    if (m_startState.load(std::memory_order_relaxed) != 1 || quarter != 0
        || m_lastQuarter.load(std::memory_order_relaxed) == -1)
        return;
    const int32_t source = m_clockSourceDeck.load(std::memory_order_relaxed);
    // m_startPhase already includes the output offset, while the clock's own position needs it
    // added.
    const double phase = source == -1
                             ? fraction(m_position.load(std::memory_order_relaxed)
                                        + m_outputPhaseOffset.load(std::memory_order_relaxed))
                             : m_startPhase;
    // A full queue keeps the start armed for the next downbeat.
    if (!m_sender->postStart(phase))
        return;
    m_lastQuarter.store(-1, std::memory_order_relaxed);
    m_startState.store(0, std::memory_order_release);
    m_running.store(true, std::memory_order_release);
    // With a followed deck the clock's own position jumps to the phase the start was sent with.
    if (source != -1)
        setPosition(m_startPhase, now);
    // Queued by the listener for the engine idle.
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
        listener->waitingForDownbeatChanged(false);
}

// Works in stages: place a stopped clock, take up or drop the deck to follow, handle an armed
// start, then follow tempo and phase. m_startPhase holds the last master phase seen, offset
// included, and is what the next block compares against.
void Sequencer::syncToMaster(int32_t deck, double masterTempo, double phase, double blockSeconds,
                             double announcedTempo, double announcedDelay, bool manual)
{
    const double now = m_clock();
    const bool runs = clockRuns();
    const double offset = m_outputPhaseOffset.load(std::memory_order_relaxed);
    // 1. A later start begins in phase with the master.
    if (!runs && deck != -1 && usableTempo(masterTempo))
        setPosition(phase, now);
    m_masterDeck.store(deck, std::memory_order_release);

    bool skipToFollowing = false;
    // Dropping the deck leaves source at -1, so the call ends at the source check below.
    if (masterTempo == -1.0) {
        follow(-1);
        skipToFollowing = true;
    }
    if (!skipToFollowing) {
        const int32_t source = m_clockSourceDeck.load(std::memory_order_relaxed);
        const int32_t start = m_startState.load(std::memory_order_relaxed);
        if (runs && deck != -1 && (masterTempo == -2.0 || source == -1 || start == 1)) {
            if (start == 0) {
                const double x = fraction(offset + phase);
                // Within 0.05 bar of the downbeat on either side, a fifth of a beat, the start
                // goes out at once.
                if (masterTempo == -2.0 && (x < 0.05 || x > 0.95)) {
                    follow(deck);
                    m_startPhase = x;
                    m_startState.store(1, std::memory_order_release);
                    // Any value but -1 passes the check in fireStart(). If the queue is full, the
                    // start stays armed and the next downbeat can fire it.
                    m_lastQuarter.store(3, std::memory_order_relaxed);
                    fireStart(0, now);
                } else {
                    // Quarter lines are counted from here on.
                    m_startPhase = x;
                    m_lastQuarter.store(-1, std::memory_order_relaxed);
                    m_startState.store(1, std::memory_order_release);
                    follow(deck);
                }
            } else {
                // While armed, the step from the last master phase to this one is searched for a
                // quarter line.
                const double previous = m_startPhase;
                m_startPhase = fraction(offset + phase);
                follow(deck);
                const int q = quarterCrossing(m_startPhase, previous);
                // Called before q is stored: a downbeat that is the first line crossed since
                // arming is noted but does not fire, so the start waits for the next one.
                fireStart(q, now);
                if (q != -1)
                    m_lastQuarter.store(q, std::memory_order_relaxed);
            }
            return;
        }
        // Reached when the clock is not running or there is no master deck; the followed deck is
        // released.
        if (masterTempo == -2.0 && source != -1)
            follow(-1);
    }

    const int32_t source = m_clockSourceDeck.load(std::memory_order_relaxed);
    const int32_t start = m_startState.load(std::memory_order_relaxed);
    if (source == -1)
        return;
    // A stopped clock still takes the master's tempo, unless a start is armed.
    if (!runs) {
        if (start == 0 && usableTempo(masterTempo))
            publishTempo(masterTempo);
        return;
    }
    // The followed deck stands still, so advance() moves the position by time and only the tempo
    // is taken over here.
    if (!deckPlays(source)) {
        if (start == 0 && usableTempo(masterTempo))
            publishTempo(masterTempo);
        return;
    }
    const double followed = fraction(phase + offset);
    if (announcedDelay != -1.0 && usableTempo(masterTempo))
        announcedDelay += offset * 60000.0 / (masterTempo * 0.25);
    // Written as a negation so that NaN becomes 0 along with negative values, -1 among them.
    if (!(announcedDelay >= 0.0))
        announcedDelay = 0.0;
    if (followed == m_startPhase)
        return;
    // Forward distance within the bar: from 0.98 to 0.02 gives -0.96, wrapped to 0.04.
    double ahead = followed - m_startPhase;
    if (ahead < 0.0)
        ahead += 1.0;
    // Slightly more than one beat. A small step back from 0.50 to 0.48 wraps to 0.98 and also
    // lands here; manual movement skips the test and is sent on as sync.
    if (!manual && ahead > 0.27) {
        // A jump (or any step backwards): start again on a coming downbeat.
        m_startPhase = followed;
        m_lastQuarter.store(-1, std::memory_order_relaxed);
        m_startState.store(1, std::memory_order_release);
        return;
    }
    m_startPhase = followed;
    const double m = m_position.load(std::memory_order_relaxed);
    // How far the clock must go forward to meet the master, in [0, 1): followed 0.1 with m 0.9
    // gives 0.2.
    m_phaseGap = followed - m + (followed < m ? 1.0 : 0.0);
    // Published before the sync is posted, because the message reads m_tempo as its last value.
    if (usableTempo(masterTempo))
        publishTempo(masterTempo);
    m_sender->postSync({m_phaseGap, followed, blockSeconds, announcedTempo, announcedDelay, manual, now,
                        m_tempo.load(std::memory_order_relaxed)});
}

// ---- Settings

void Sequencer::publishTempo(double tempo) noexcept
{
    // The exchange makes the comparison and the store one step, so when two threads set the same
    // new tempo, one of them tells the listeners.
    if (m_tempo.exchange(tempo, std::memory_order_acq_rel) != tempo)
        tellTempoListeners(tempo);
}

void Sequencer::tellTempoListeners(double tempo) noexcept
{
    // Raised before the slots are read, so removeTempoListener() can wait for calls already under
    // way.
    m_tempoCallsRunning.fetch_add(1, std::memory_order_acq_rel);
    for (std::atomic<TempoListener*>& slot : m_tempoListeners)
        if (TempoListener* l = slot.load(std::memory_order_acquire))
            l->clockTempoChanged(tempo);
    m_tempoCallsRunning.fetch_sub(1, std::memory_order_acq_rel);
}

void Sequencer::setTempo(double tempo, double)
{
    if (!usableTempo(tempo) || tempo == m_tempo.load(std::memory_order_relaxed))
        return;
    publishTempo(tempo);
}

bool Sequencer::replaceTempo(double expected, double tempo) noexcept
{
    // True tells the caller there is nothing to take up again.
    if (!usableTempo(tempo))
        return true;
    double current = expected;
    // On failure current receives the tempo actually set; if that is already the wanted one, the
    // result still counts as success.
    if (!m_tempo.compare_exchange_strong(current, tempo, std::memory_order_acq_rel))
        return current == tempo;
    if (expected != tempo)
        tellTempoListeners(tempo);
    return true;
}

// The same listener added twice takes two slots and is called twice. With all slots taken, the
// call adds nothing.
void Sequencer::addTempoListener(TempoListener* listener)
{
    if (!listener)
        return;
    std::lock_guard<std::mutex> lock(m_tempoListenerLock);
    for (std::atomic<TempoListener*>& slot : m_tempoListeners)
        if (!slot.load(std::memory_order_relaxed)) {
            slot.store(listener, std::memory_order_release);
            return;
        }
}

// Must not be called from within clockTempoChanged(): it would wait for the very call it is
// running in.
void Sequencer::removeTempoListener(TempoListener* listener)
{
    std::lock_guard<std::mutex> lock(m_tempoListenerLock);
    for (std::atomic<TempoListener*>& slot : m_tempoListeners)
        if (slot.load(std::memory_order_relaxed) == listener)
            slot.store(nullptr, std::memory_order_release);
    while (m_tempoCallsRunning.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void Sequencer::setOutputPhaseOffset(double bars)
{
    if (!std::isfinite(bars))
        return;
    m_outputPhaseOffset.store(bars, std::memory_order_release);
    m_sender->setOutputPhaseOffset(bars);
}

void Sequencer::setClockSourceDeck(int32_t deck, bool force)
{
    if (!force && deck == m_clockSourceDeck.load(std::memory_order_acquire))
        return;
    m_clockSourceDeck.store(deck, std::memory_order_release);
    m_sender->setSourceDeck(deck);
}

void Sequencer::setStartRequest(int32_t state)
{
    // Cleared before the state is published, so the audio thread does not meet the new request
    // with a quarter left from an earlier one.
    m_lastQuarter.store(-1, std::memory_order_relaxed);
    m_startState.store(state, std::memory_order_release);
    if (state == 1)
        startSenderThread();
}

void Sequencer::sendStop()
{
    // Disarmed first, so that a downbeat during the stop finds no armed start.
    m_startState.store(0, std::memory_order_release);
    m_sender->sendStop();
    m_running.store(false, std::memory_order_release);
}

void Sequencer::startSenderThread()
{
    if (!m_threadEnabled.load())
        return;
    // Checking and starting under one lock keeps two callers from both starting the thread.
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (!m_sender->isRunning())
        m_sender->start(m_senderPriority.load(std::memory_order_acquire));
}

void Sequencer::setClockSender(MidiBeatClockSender* receiver)
{
    if (receiver) {
        startSenderThread();
        m_sender->setReceiver(receiver);
        return;
    }
    // The receiver is taken away before the thread is stopped.
    m_sender->setReceiver(nullptr);
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_sender->stop(-1);
}

// ---- The clock input

void Sequencer::applyExternalClock(double tempo, double position)
{
    // -1 stands for no value in both arguments. A measured tempo of 0, as on a first start, is
    // dropped by the check below.
    if (position != -1.0)
        correctPosition(position, m_clock());
    if (usableTempo(tempo) && tempo < 350.0)
        setTempo(tempo);
}

void Sequencer::transport(int kind)
{
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_inputLock);
        switch (kind) {
        // A start from the top: with the count at -1, the next tick becomes tick 0.
        case 0:
            m_inputTickCount = -1;
            m_savedTickCount = -1;
            m_lastBeatTime = 0.0;
            m_awaitingFirstTick = true;
            break;
        // The count is saved because ticks may go on arriving while stopped and would move it.
        case 1:
            m_savedTickCount = m_inputTickCount;
            m_awaitingFirstTick = false;
            stopped = !m_stopBehaviour.load(std::memory_order_acquire);
            break;
        case 2:
            // The flag stays set from a start until a stop or reset, so a resume while running
            // changes nothing. After a stop at tick 40, the next tick counts as 41.
            if (m_awaitingFirstTick)
                break;
            m_inputTickCount = m_savedTickCount;
            m_lastBeatTime = 0.0;
            m_awaitingFirstTick = true;
            break;
        case 3:
            m_inputTickCount = -1;
            m_lastBeatTime = 0.0;
            m_awaitingFirstTick = false;
            m_measuredTempo = 0.0;
            break;
        default: break;
        }
    }
    // Called after the lock is released, so the listener may use measuredTempo() without a
    // deadlock.
    if (stopped)
        if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
            listener->midiClockStopped();
}

// time is in seconds here, unlike the millisecond clock: beats 0.5 apart give 60 / 0.5 = 120 bpm.
void Sequencer::clockTick(double time, double)
{
    double tempo = -1.0;
    double position = -1.0;
    {
        std::lock_guard<std::mutex> lock(m_inputLock);
        const double offset = m_inputPhaseOffset.load(std::memory_order_acquire);
        // The first tick after a start is the downbeat.
        if (m_inputTickCount == -1 && m_awaitingFirstTick) {
            tempo = m_measuredTempo;
            position = offset;
        }
        m_inputTickCount += 1;
        // Each 24th tick is a beat. Tick 24 gives 24 / 96 = 0.25 bar, and tick 96 wraps to 0, the
        // next downbeat.
        if (m_inputTickCount % 24 == 0) {
            if (m_inputTickCount == 96)
                m_inputTickCount = 0;
            // A beat measures from the one before; the first has none.
            if (m_lastBeatTime > 0.0 && time > m_lastBeatTime) {
                const double b = 60.0 / (time - m_lastBeatTime);
                // Intervals outside this range, such as a dropout, change neither tempo nor
                // position, but the beat still becomes the base for the next measurement.
                if (b >= 20.0 && b < 350.0) {
                    // Small differences are smoothed: 120 followed by 121 gives 120.25. A
                    // difference of 2 or more is taken over at once, so real tempo changes do not
                    // lag.
                    if (std::fabs(b - m_measuredTempo) < 2.0)
                        m_measuredTempo += (b - m_measuredTempo) * 0.25;
                    else
                        m_measuredTempo = b;
                    tempo = m_measuredTempo;
                    position = m_inputTickCount / 96.0 + offset;
                }
            }
            m_lastBeatTime = time;
        }
    }
    // Outside m_inputLock, since this may call tempo listeners and takes the correction lock.
    if (tempo != -1.0 || position != -1.0)
        applyExternalClock(tempo, position);
}

double Sequencer::measuredTempo() const
{
    std::lock_guard<std::mutex> lock(m_inputLock);
    return m_measuredTempo;
}
