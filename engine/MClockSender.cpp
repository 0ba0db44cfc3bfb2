#include "engine/MClockSender.h"

#include "engine/Sequencer.h"
#include "platform/ProAudioThread.h"
#include "state/ZorletThread.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace {

using beatclock::barsIn;
const auto fraction = beatclock::barFraction;

// The position within its beat, as a fraction of the beat (0..1).
double beatFraction(double bars)
{
    const double c = std::fmod(fraction(bars), 0.25);
    return std::clamp(c * 4.0, 0.0, 1.0);
}

timespec monotonicNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec later(timespec t, double ms)
{
    const long long ns = (long long)(ms * 1e6);
    t.tv_sec += time_t(ns / 1000000000LL);
    t.tv_nsec += long(ns % 1000000000LL);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

} // namespace

MClockSender::MClockSender(Sequencer* clock) : ZorletThread(10, -1), m_clock(clock) {}

MClockSender::~MClockSender()
{
    stop(-1);
}

void MClockSender::run()
{
    // A tick that leaves late is heard as jitter by every device that
    // follows the clock: at the time-critical level the thread asks for a
    // real-time priority of its own (the level's ordinary real-time slot
    // stays when that is refused).
    if (threadPriorityForLevel(priority()) == 15)
        vyr::platform::enterProAudio("vesklin-mclock", ClockThreadPriority);
    // Each tick leaves when it is due rather than on the next whole
    // millisecond: the thread sleeps until the time the last cycle worked
    // out (never longer than a cycle's millisecond, so hand-overs from the
    // audio thread wait no longer than before). The wake-up is an absolute
    // time on the monotonic clock, so a preemption between working it out
    // and going to sleep does not push it back.
    timespec wake = later(monotonicNow(), MaxCycleDelayMs);
    while (!stopRequested()) {
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
        if (stopRequested())
            break;
        const timespec cycleTime = monotonicNow();
        runCycle();
        wake = later(cycleTime, nextCycleDelay());
    }
}

double MClockSender::nextCycleDelay() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nextDelay;
}

double MClockSender::delayToNextTick(double position, double tempo) const
{
    if (m_tickIndex < 0 || !(tempo > 0.0))
        return MaxCycleDelayMs;
    const double e = beatFraction(position);
    const double next = (std::floor(e * 24.0) + 1.0) / 24.0;
    // A hair after the line, so that the position read then has crossed it.
    const double ms = (next - e) * 60000.0 / tempo + TickMarginMs;
    return std::clamp(ms, 0.0, MaxCycleDelayMs);
}

void MClockSender::setReceiver(MidiBeatClockSender* receiver)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_receiver = receiver;
    m_hasReceiver.store(receiver != nullptr, std::memory_order_release);
}

void MClockSender::sendStop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_receiver)
        m_receiver->sendStop();
}

void MClockSender::setOutputPhaseOffset(double bars)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_outputPhaseOffset = bars;
}

void MClockSender::setSourceDeck(int32_t deck)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_clockSourceDeck = deck;
    m_holding = false;
}

// ---- The hand-over queue (single producer: the audio thread)

bool MClockSender::post(const Entry& entry) noexcept
{
    const uint32_t tail = m_queueTail.load(std::memory_order_relaxed);
    if (tail - m_queueHead.load(std::memory_order_acquire) >= uint32_t(QueueCapacity)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_queue[tail % QueueCapacity] = entry;
    m_queueTail.store(tail + 1, std::memory_order_release);
    return true;
}

bool MClockSender::postSync(const Sync& sync) noexcept
{
    return post({Kind::Sync, -1, sync});
}

bool MClockSender::postSourceDeck(int32_t deck) noexcept
{
    return post({Kind::SourceDeck, deck, {}});
}

bool MClockSender::postStart(double phase) noexcept
{
    Sync s{};
    s.phase = phase;
    return post({Kind::Start, -1, s});
}

void MClockSender::handle(const Entry& entry)
{
    switch (entry.kind) {
    case Kind::Sync: syncFromMaster(entry.sync); break;
    case Kind::SourceDeck:
        m_clockSourceDeck = entry.deck;
        m_holding = false;
        break;
    case Kind::Start:
        if (m_receiver)
            m_receiver->sendStart();
        reset(entry.sync.phase);
        m_lastStartPhase.store(entry.sync.phase, std::memory_order_release);
        m_starts.fetch_add(1, std::memory_order_acq_rel);
        qDebug() << "offset on start" << entry.sync.phase;
        break;
    }
}

void MClockSender::runCycle()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (;;) {
        const uint32_t head = m_queueHead.load(std::memory_order_relaxed);
        if (head == m_queueTail.load(std::memory_order_acquire))
            break;
        const Entry entry = m_queue[head % QueueCapacity];
        m_queueHead.store(head + 1, std::memory_order_release);
        handle(entry);
    }
    m_nextDelay = MaxCycleDelayMs;
    cycle(m_clock->now());
}

// ---- Ticks

void MClockSender::reset(double position)
{
    const double p = fraction(position);
    m_lastPosition = m_senderTravel = m_senderBase = m_masterTravel = p;
    m_beatPhase = beatFraction(p);
    m_tickIndex = int32_t(m_beatPhase * 24.0);
    m_holding = false;
    m_holdLastTime = 0.0;
    m_manual = false;
    m_announcedTempo = m_announcedDelay = m_lastSyncTime = -1.0;
    m_wallElapsed = m_audioElapsed = 0.0;
}

void MClockSender::sendClock()
{
    if (m_receiver)
        m_receiver->sendClock();
}

void MClockSender::finishBeat()
{
    while (m_tickIndex < 24) {
        sendClock();
        ++m_tickIndex;
    }
    m_tickIndex = 0;
}

void MClockSender::emitTicksTo(double x)
{
    m_lastPosition = x;
    const double e = beatFraction(x);
    const int32_t target = int32_t(e * 24.0);
    if (target == m_tickIndex)
        return;
    const double g = m_beatPhase;
    m_beatPhase = e;
    if (m_tickIndex == -1) {
        m_tickIndex = target;
        return;
    }
    if (e < 0.4 && g > 0.8) {
        finishBeat();
        while (m_tickIndex < target) {
            sendClock();
            ++m_tickIndex;
        }
        return;
    }
    // Ticks are never taken back: a step backwards within the beat sends nothing.
    while (target <= 24 && m_tickIndex < target) {
        sendClock();
        ++m_tickIndex;
    }
}

bool MClockSender::announcedApplies(double tempo, double now, double lastUpdate, bool checkManual) const
{
    return m_clockSourceDeck != -1 && m_announcedTempo != -1.0 && m_announcedTempo != tempo
           && !(checkManual && m_manual) && now - lastUpdate > m_announcedDelay;
}

void MClockSender::cycle(double now)
{
    const Sequencer::Stamp stamp = m_clock->positionStamp();
    const double P = stamp.position;
    const double L = stamp.time;
    double T = m_clock->tempo();
    if (m_manual && T > m_manualTempo)
        T = m_manualTempo;

    if (!m_holding) {
        const bool announced = announcedApplies(T, now, L, true);
        m_tempoSnapshot = T;
        const double e = now - L;
        double x = P + barsIn(e, T);
        if (announced)
            x = P + barsIn(m_announcedDelay, T) + barsIn(e - m_announcedDelay, m_announcedTempo);
        m_senderTravel = m_senderBase + barsIn(e, T);
        // With a master deck the offset is already in the phase it hands over.
        if (m_clock->masterDeck() == -1)
            x += m_outputPhaseOffset;
        const bool stale = P == m_previousPosition && L != m_previousUpdate;
        if (!stale)
            emitTicksTo(fraction(x));
        m_nextDelay = delayToNextTick(fraction(x), announced ? m_announcedTempo : T);
        m_previousPosition = P;
        m_previousUpdate = L;
        return;
    }

    const double d = now - m_holdLastTime;
    m_holdLastTime = now;
    m_holdRemaining -= d;
    if (m_holdRemaining > 0.0)
        return;
    const double g = announcedApplies(m_tempoSnapshot, now, L, false) ? m_announcedTempo : m_tempoSnapshot;
    const double f = barsIn(d, g);
    m_senderTravel += f;
    emitTicksTo(fraction(m_lastPosition + f));
}

void MClockSender::syncFromMaster(const Sync& s)
{
    m_manual = s.manual;
    if (m_clockSourceDeck == -1 || (m_announcedTempo < 0.0 && m_announcedTempo != -1.0))
        return;
    m_announcedTempo = s.announcedTempo;
    m_announcedDelay = s.announcedDelay;
    m_masterTravel += s.gap;

    double k = 0.0;
    if (m_lastSyncTime != -1.0) {
        m_wallElapsed += s.time - m_lastSyncTime;
        m_audioElapsed += s.blockSeconds * 1000.0;
        m_tempoSnapshot = s.tempo;
        k = barsIn(m_wallElapsed - m_audioElapsed, m_tempoSnapshot);
        if (!(std::fabs(k) <= 1.0)) {
            m_wallElapsed = m_audioElapsed = 0.0;
            k = 0.0;
        } else if (k < 0.0 && -k > s.gap) {
            k = 0.0;
        }
    }
    // The master's rate in this block; a block without length keeps the last.
    if (!s.manual)
        m_manualTempo = m_tempoSnapshot;
    else if (s.blockSeconds > 0.0)
        m_manualTempo = s.gap * 60.0 * 4.0 / s.blockSeconds;
    m_lastSyncTime = s.time;
    m_masterTravel += k;

    double t = std::fmod(s.phase, 1.0) + k;
    if (t < 0.0)
        t += 1.0;
    t = fraction(t);
    m_clock->correctPosition(t, s.time);

    const double common = std::min(m_wallElapsed, m_audioElapsed);
    m_wallElapsed -= common;
    m_audioElapsed -= common;

    if (m_masterTravel < m_senderTravel && m_tempoSnapshot > 0.0) {
        // Ahead of the master: hold the ticks for the lead, at most a bar.
        const double lead = std::min(m_senderTravel - m_masterTravel, 1.0);
        m_holdRemaining = lead * 60000.0 / (m_tempoSnapshot * 0.25);
        m_holdLastTime = s.time;
        m_holding = true;
        m_senderTravel = m_senderBase = lead;
        m_masterTravel = 0.0;
    } else {
        m_holding = false;
        emitTicksTo(t);
        m_masterTravel = m_senderTravel = m_senderBase = t;
    }
    m_tempoSnapshot = s.tempo;
}

int32_t MClockSender::tickIndex() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tickIndex;
}

bool MClockSender::isHolding() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_holding;
}

double MClockSender::holdRemaining() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_holdRemaining;
}

double MClockSender::lastPosition() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastPosition;
}
