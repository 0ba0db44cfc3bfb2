#include "controls/TempoTap.h"

#include <algorithm>

namespace {

// Ring positions wrap to 0..RingSize-1 also for the indexes below the newest tap.
int ringIndex(int i)
{
    return ((i % TempoTap::RingSize) + TempoTap::RingSize) % TempoTap::RingSize;
}

} // namespace

TempoTap::TempoTap(Key key, ZorletTimer* timer, TempoTapListener* listener)
    : TimeReceiver(key, timer), m_listener(listener)
{
    // Registered only while a series runs (the first tap adds it).
}

TempoTap::~TempoTap() = default;

double TempoTap::estimate(const double* ring, int count, int newest)
{
    const int span = std::clamp(count, 0, RingSize) / 2;
    if (span < 1)
        return -1.0;
    double sum = 0.0;
    int used = 0;
    for (int k = 0; k < span; ++k) {
        const double seconds = ring[ringIndex(newest - k)] - ring[ringIndex(newest - k - span)];
        // Taps stamped with one time (the engine time holds while the audio
        // stalls) span nothing and say nothing about the tempo.
        if (seconds > 0.0) {
            sum += 60.0 / seconds;
            ++used;
        }
    }
    if (used == 0)
        return -1.0;
    // Each span covers `span` beats, so the sum over all spans is the tempo.
    const double bpm = sum * span / used;
    return bpm < 10.0 ? -1.0 : bpm;
}

double TempoTap::tap(bool* started)
{
    vyr::ref_ptr<ZorletTimer> timer = m_timer.lock();
    if (!timer)
        return -1.0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_tapCount < 1) {
        // Adding never waits, so it may happen under the lock; doing so keeps
        // the timer's list changes in the order of the series' own changes.
        if (!m_registered) {
            timer->addReceiver(this);
            m_registered = true;
        }
        if (started)
            *started = true;
    }
    const double now = timer->currentTime();
    m_lastTapTime = now;
    m_ring[size_t(m_writeIndex)] = now;
    m_tapCount = std::min(m_tapCount + 1, RingSize);
    m_tempo = estimate(m_ring.data(), m_tapCount, m_writeIndex);
    m_writeIndex = (m_writeIndex + 1) % RingSize;
    return m_tempo;
}

void TempoTap::reset()
{
    // The next tick takes the receiver off the timer: a removal from this
    // thread could have to wait for a tick that waits for the lock.
    std::lock_guard<std::mutex> lock(m_lock);
    m_tapCount = 0;
    m_writeIndex = 0;
}

double TempoTap::tempo() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tempo;
}

int TempoTap::tapCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tapCount;
}

void TempoTap::tick(double now, double, ZorletTimer* timer)
{
    double finalTempo = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const double time = timer ? timer->currentTime() : now;
        const bool ended = m_tapCount > 1 && time - m_lastTapTime > SeriesTimeout;
        if (ended) {
            m_tapCount = 0;
            m_writeIndex = 0;
            finalTempo = m_tempo;
        }
        if (m_tapCount == 0 && m_registered) {
            // On the main thread inside the pass: queued, never waits.
            if (timer)
                timer->removeReceiver(this);
            m_registered = false;
        }
        if (!ended)
            return;
    }
    if (m_listener)
        m_listener->tempoTapped(finalTempo, 0, true);
}
