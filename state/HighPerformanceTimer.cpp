/*
 * Turns a clock's integer ticks, or its milliseconds when it reports no tick frequency, into
 * seconds as a double. Every start, lap and elapsed value is a difference of two now() readings,
 * so the scale's origin cancels out.
 */
#include "state/HighPerformanceTimer.h"

#include <QDebug>

#include <chrono>

namespace {

class SteadyClock final : public HighPerformanceTimer::Clock
{
public:
    using C = std::chrono::steady_clock;

    int64_t frequency() const noexcept override
    {
        // A period of 1/1000000000 s gives 1000000000 ticks per second.
        return int64_t(C::period::den) / int64_t(C::period::num);
    }
    int64_t ticks() const noexcept override { return int64_t(C::now().time_since_epoch().count()); }
    int64_t milliseconds() const noexcept override
    {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           C::now().time_since_epoch())
                           .count());
    }
};

} // namespace

const HighPerformanceTimer::Clock& HighPerformanceTimer::steadyClock() noexcept
{
    static const SteadyClock clock;
    return clock;
}

HighPerformanceTimer::HighPerformanceTimer(const QString& name)
    : HighPerformanceTimer(name, steadyClock())
{
}

HighPerformanceTimer::HighPerformanceTimer(const QString& name, const Clock& clock)
    : m_clock(&clock)
    , m_hasCounter(clock.frequency() > 0)
    , m_fallbackStartMs(clock.milliseconds())
    , m_startTime(0.0)
    , m_lapTime(0.0)
    , m_printOnDestroy(!name.isEmpty())
    , m_name(name)
    , m_frequency(m_hasCounter ? clock.frequency() : 0)
{
    // Runs after the initializers because now() needs the clock, frequency and fallback start; one
    // shared reading starts both intervals.
    m_startTime = m_lapTime = now();
}

HighPerformanceTimer::~HighPerformanceTimer()
{
    if (m_printOnDestroy)
        qDebug() << "HighPerformanceTimerDebug()" << m_name << now() - m_startTime;
}

double HighPerformanceTimer::now() const noexcept
{
    if (m_hasCounter)
        return double(m_clock->ticks()) / double(m_frequency);
    // With a start of 1000 ms, a reading of 2500 ms gives 1.5.
    return double(m_clock->milliseconds() - m_fallbackStartMs) * 0.001;
}

void HighPerformanceTimer::restart() noexcept
{
    // Leaves m_lapTime alone, so the next lap still counts from the previous one.
    m_startTime = now();
}

double HighPerformanceTimer::elapsed() const noexcept
{
    return now() - m_startTime;
}

void HighPerformanceTimer::lap(const QString& label)
{
    qDebug() << "HighPerformanceTimerDebug()" << m_name + "::" + label << now() - m_lapTime;
    // Read again after logging, which keeps the logging time out of the next lap.
    m_lapTime = now();
}
