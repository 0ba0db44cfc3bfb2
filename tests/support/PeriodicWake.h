#pragma once
// Wakes a thread at a fixed period, counted from an absolute monotonic clock
// so that lateness never adds up, and says how late each wake-up came: the
// measure of how long the machine held the thread.
//
//   PeriodicWake wake(10000000);          // 10 ms
//   const long late = wake.wait();        // ns past the period's due time

#include <time.h>

class PeriodicWake
{
public:
    explicit PeriodicWake(long periodNs) : m_periodNs(periodNs) { restart(); }

    // Sleeps until the next period falls due; how late the thread woke, in ns.
    long wait()
    {
        m_due.tv_nsec += m_periodNs;
        while (m_due.tv_nsec >= 1000000000L) {
            m_due.tv_nsec -= 1000000000L;
            ++m_due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &m_due, nullptr);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - m_due.tv_sec) * 1000000000L + (now.tv_nsec - m_due.tv_nsec);
    }

    // Counts the periods afresh from now: a long hold then counts once.
    void restart() { clock_gettime(CLOCK_MONOTONIC, &m_due); }

private:
    long m_periodNs;
    timespec m_due{};
};
