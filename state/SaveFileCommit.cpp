#include "state/SaveFileCommit.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vyr {

namespace {

bool fail(QSaveFile& file, const QString& why, QString* reason)
{
    if (reason)
        *reason = why;
    file.cancelWriting();
    file.commit(); // removes the temporary file; returns false after the cancel
    return false;
}

} // namespace

bool flushSaveFile(QSaveFile& file, QString* reason)
{
    auto failed = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!file.isOpen())
        return failed(file.errorString().isEmpty() ? QStringLiteral("the file is not open") : file.errorString());
    // An error left by an earlier write (the stream may have swallowed it).
    if (file.error() != QFileDevice::NoError)
        return failed(file.errorString());
    errno = 0;
    if (!file.flush()) {
        // A write the disk cut short (it filled up half-way) leaves Qt
        // without a reason; the system has one.
        const int error = errno;
        return failed(error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : file.errorString());
    }
    // A file system may accept the bytes into its cache and refuse them only
    // when they are written back (a quota, a network file system): ask now,
    // while the old file is still in place. File systems that cannot sync
    // say so with EINVAL or EROFS, which is no fault of the written bytes.
    const int handle = file.handle();
    if (handle >= 0 && ::fsync(handle) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

bool commitSaveFile(QSaveFile& file, QString* reason)
{
    if (!file.isOpen())
        return flushSaveFile(file, reason); // says why, and there is nothing to cancel
    QString why;
    if (!flushSaveFile(file, &why))
        return fail(file, why, reason);
    if (!file.commit()) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

QString keptAfterFailedSave(const QString& path)
{
    return QFileInfo::exists(path) ? QStringLiteral("the previous file is kept")
                                   : QStringLiteral("there is no previous file");
}

} // namespace vyr
