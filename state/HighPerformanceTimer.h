#pragma once
// The clock for short intervals in seconds, and a named stopwatch that logs
// its laps and its lifetime as debug lines.
//
//   HighPerformanceTimer t("ZorletEngine::initEngine");
//   buildDecks();   t.lap("decks");      // one line per lap
//                                        // and one when t goes out of scope
//   double s = HighPerformanceTimer().now();   // a plain clock reading
//
// Reads a monotonic counter (std::chrono::steady_clock unless a test gives
// its own Clock). now() and elapsed() may be called from any thread once the
// timer is built; lap() and restart() belong to the thread that owns it.

#include <QString>

#include <cstdint>

class HighPerformanceTimer
{
public:
    // Where the time comes from. Implementations are safe to read from any
    // thread and outlive every timer that uses them.
    class Clock
    {
    public:
        virtual ~Clock() = default;
        // Ticks per second of ticks(), or 0 when there is no fine counter.
        virtual int64_t frequency() const noexcept = 0;
        virtual int64_t ticks() const noexcept = 0;
        // A coarse monotonic reading, used when frequency() is 0.
        virtual int64_t milliseconds() const noexcept = 0;
    };

    // The process's steady clock.
    static const Clock& steadyClock() noexcept;

    explicit HighPerformanceTimer(const QString& name = QString());
    HighPerformanceTimer(const QString& name, const Clock& clock);
    ~HighPerformanceTimer();

    HighPerformanceTimer(const HighPerformanceTimer&) = delete;
    HighPerformanceTimer& operator=(const HighPerformanceTimer&) = delete;

    // Seconds on this timer's scale: the counter's origin with a counter,
    // the timer's construction without one.
    double now() const noexcept;
    void restart() noexcept;
    double elapsed() const noexcept;
    // Logs the time since construction (first lap) or since the previous lap.
    void lap(const QString& label);

private:
    const Clock* m_clock;
    bool m_hasCounter;
    int64_t m_fallbackStartMs;
    double m_startTime;
    double m_lapTime;
    bool m_printOnDestroy;
    QString m_name;
    int64_t m_frequency;
};
