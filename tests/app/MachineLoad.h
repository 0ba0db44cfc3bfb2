#pragma once
// Whether a test that needs real-time audio ran on a machine too busy to
// give it, or one that held its processors: its timing checks are skipped
// then, with the load or the hold reported.
//
//   machineload::StallWatch watch;       // while the live part runs
//   ...
//   if (late && (machineload::overloaded() || watch.stalled()))
//       GTEST_SKIP() << "periods came late (" << machineload::text().toStdString() << ", " << watch.text() << ")";

#include "platform/ProAudioThread.h"
#include "tests/support/PeriodicWake.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace machineload {

// The processors this process may run on: a run pinned with taskset, or a
// container's share of a larger machine, has fewer than the machine shows.
inline std::vector<int> usableProcessors()
{
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                out.push_back(cpu);
    if (out.empty())
        for (int cpu = 0; cpu < int(std::max(1u, std::thread::hardware_concurrency())); ++cpu)
            out.push_back(cpu);
    return out;
}

// The usable processors' busy and total time so far, in clock ticks (their
// "cpuN" lines of /proc/stat; waiting for the disk counts as idle).
struct CpuTimes
{
    uint64_t busy = 0;
    uint64_t total = 0;
};

inline CpuTimes cpuTimes()
{
    CpuTimes t;
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return t;
    const std::vector<int> usable = usableProcessors();
    // A /proc file tells no size, so QFile is at its end before the first
    // read: it is read whole instead of line by line.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (fields.isEmpty() || !fields[0].startsWith(QLatin1String("cpu")) || fields[0] == QLatin1String("cpu"))
            continue;
        bool isNumber = false;
        const int cpu = fields[0].mid(3).toInt(&isNumber);
        if (!isNumber || std::find(usable.begin(), usable.end(), cpu) == usable.end())
            continue;
        for (int i = 1; i < fields.size(); ++i) {
            const uint64_t ticks = fields[i].toULongLong();
            t.total += ticks;
            if (i != 4 && i != 5) // idle, iowait
                t.busy += ticks;
        }
    }
    return t;
}

// Taken when the test program starts (each test runs in a program of its own).
inline const CpuTimes startTimes = cpuTimes();

// The share of the usable processors busy since the test program started.
inline double busySinceStart()
{
    const CpuTimes now = cpuTimes();
    const uint64_t total = now.total - startTimes.total;
    return total ? double(now.busy - startTimes.busy) / double(total) : 0.0;
}

// The first line of /proc/loadavg and the busy share since the start.
inline QString text()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    const QString load = file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine()).trimmed() : QString();
    return QStringLiteral("load %1, processors %2 % busy during the test")
        .arg(load)
        .arg(int(busySinceStart() * 100.0 + 0.5));
}

// Half the cores busy already starves a real-time thread now and then: the
// test's own program and threads need the rest. The load average lags a
// minute behind, so the processors' busy share during the test counts too.
inline bool overloaded()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    const double load =
        file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 0).toDouble() : 0.0;
    return load > 0.5 * double(usableProcessors().size()) || busySinceStart() > 0.5;
}

// Watches the usable processors for the moments they are held from every
// thread, real-time ones included (a virtual machine's host running other
// guests, say): one thread a processor, pinned to it at a real-time priority
// above the program's audio thread where that is granted (so the program's
// own work never holds it, and a slow audio buffer still fails the test),
// wakes every 2 ms and notes how late it woke. A real-time thread held most of an audio period misses that
// period whatever the program does, so a late period then says nothing
// about the program. The watch runs from construction to destruction.
class StallWatch
{
public:
    // Most of the program's 10 ms period.
    static constexpr double StallMs = 8.0;

    StallWatch()
    {
        for (const int cpu : usableProcessors())
            m_threads.emplace_back([this, cpu] { watch(cpu); });
    }
    ~StallWatch()
    {
        m_stop.store(true);
        for (std::thread& t : m_threads)
            t.join();
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // The longest a watching thread was held past its wake-up, in ms.
    double worstMs() const { return double(m_worstNs.load()) / 1e6; }
    bool stalled() const { return worstMs() >= StallMs; }
    QString text() const
    {
        return QStringLiteral("the processors were held up to %1 ms").arg(worstMs(), 0, 'f', 1);
    }

private:
    void watch(int cpu)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        sched_param param{};
        param.sched_priority = std::clamp(vyr::platform::ProAudioPriority + 10, sched_get_priority_min(SCHED_FIFO),
                                          sched_get_priority_max(SCHED_FIFO));
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // runs on at normal priority when refused
        constexpr long TickNs = 2000000;
        PeriodicWake wake(TickNs);
        while (!m_stop.load()) {
            const long late = wake.wait();
            int64_t worst = m_worstNs.load();
            while (late > worst && !m_worstNs.compare_exchange_weak(worst, late)) {
            }
            if (late > TickNs)
                wake.restart(); // a long hold is one, not many
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_worstNs{0};
    std::vector<std::thread> m_threads;
};

} // namespace machineload
