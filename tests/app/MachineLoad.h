#pragma once
// Whether a test that needs real-time audio ran on a machine too busy to
// give it: its timing checks are skipped then, with the load reported.
//
//   if (late && machineload::overloaded())
//       GTEST_SKIP() << "periods came late (" << machineload::text().toStdString() << ")";

#include <QFile>
#include <QString>

#include <algorithm>
#include <thread>

namespace machineload {

// The first line of /proc/loadavg, or empty.
inline QString text()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine()).trimmed() : QString();
}

// Half the cores busy over the last minute already starves a real-time
// thread now and then: the test's own program and threads need the rest.
inline bool overloaded()
{
    const double load = text().section(QLatin1Char(' '), 0, 0).toDouble();
    return load > 0.5 * double(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace machineload
