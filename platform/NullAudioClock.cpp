#include "platform/NullAudioClock.h"

namespace vyr::platform {

void SteadyNullAudioClock::begin(int64_t periodNs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_period = std::chrono::nanoseconds(periodNs > 0 ? periodNs : 1);
    m_next = std::chrono::steady_clock::now() + m_period;
}

bool SteadyNullAudioClock::waitForNextPeriod(const NullAudioProgress&,
                                             const std::atomic<bool>& stop)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_wake.wait_until(guard, m_next, [&] { return stop.load(std::memory_order_acquire); }))
        return false;
    // Deadlines advance by whole periods so that the rate does not drift; a
    // thread held up for long (a suspended machine) starts afresh instead of
    // firing a burst of late periods.
    m_next += m_period;
    const auto now = std::chrono::steady_clock::now();
    if (m_next + 8 * m_period < now)
        m_next = now + m_period;
    return true;
}

void SteadyNullAudioClock::interrupt()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_wake.notify_all();
}

bool LockstepNullAudioClock::waitForNextPeriod(const NullAudioProgress& progress,
                                               const std::atomic<bool>& stop)
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        if (stop.load(std::memory_order_acquire))
            return false;
        if (m_issued.load(std::memory_order_relaxed) < m_max
            && progress.serviced.load(std::memory_order_acquire)
                   >= progress.signalled.load(std::memory_order_acquire)) {
            m_issued.fetch_add(1, std::memory_order_release);
            return true;
        }
        // The audio side cannot notify (it takes no locks), so look again soon.
        m_wake.wait_for(guard, std::chrono::microseconds(100));
    }
}

void LockstepNullAudioClock::interrupt()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_wake.notify_all();
}

} // namespace vyr::platform
