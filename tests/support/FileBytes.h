#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Whole files read and written by tests that set up or check what the
// program keeps on disk.
namespace testsupport {

// The file's bytes, or a marker no test writes when it cannot be read.
inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Writes bytes over whatever the file held; false when it could not.
inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace testsupport
