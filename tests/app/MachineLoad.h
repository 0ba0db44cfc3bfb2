#pragma once
// Whether a test that needs real-time audio ran on a machine too busy to
// give it: its timing checks are skipped then, with the load reported.
//
//   if (late && machineload::overloaded())
//       GTEST_SKIP() << "periods came late (" << machineload::text().toStdString() << ")";

#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace machineload {

// All processors' busy and total time so far, in clock ticks ("cpu" line of
// /proc/stat; waiting for the disk counts as idle).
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
    const QStringList fields = QString::fromLatin1(file.readLine()).simplified().split(QLatin1Char(' '));
    for (int i = 1; i < fields.size(); ++i) {
        const uint64_t ticks = fields[i].toULongLong();
        t.total += ticks;
        if (i != 4 && i != 5) // idle, iowait
            t.busy += ticks;
    }
    return t;
}

// Taken when the test program starts (each test runs in a program of its own).
inline const CpuTimes startTimes = cpuTimes();

// The share of all processors busy since the test program started.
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
    return load > 0.5 * double(std::max(1u, std::thread::hardware_concurrency())) || busySinceStart() > 0.5;
}

} // namespace machineload
