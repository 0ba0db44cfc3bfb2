#pragma once
// How many threads of this process carry a name (the 15 characters the
// kernel keeps): a test sees a worker end, or none left behind.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace testsupport {

inline int threadsNamed(const QByteArray& name)
{
    int n = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        n += comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name;
    }
    return n;
}

} // namespace testsupport
