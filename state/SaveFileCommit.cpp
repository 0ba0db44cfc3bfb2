#include "state/SaveFileCommit.h"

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

bool commitSaveFile(QSaveFile& file, QString* reason)
{
    if (!file.isOpen()) {
        if (reason)
            *reason = file.errorString().isEmpty() ? QStringLiteral("the file is not open") : file.errorString();
        return false;
    }
    // An error left by an earlier write (the stream may have swallowed it).
    if (file.error() != QFileDevice::NoError)
        return fail(file, file.errorString(), reason);
    if (!file.flush())
        return fail(file, file.errorString(), reason);
    // A file system may accept the bytes into its cache and refuse them only
    // when they are written back (a quota, a network file system): ask now,
    // while the old file is still in place. File systems that cannot sync
    // say so with EINVAL or EROFS, which is no fault of the written bytes.
    const int handle = file.handle();
    if (handle >= 0 && ::fsync(handle) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        return fail(file, QString::fromLocal8Bit(std::strerror(errno)), reason);
    if (!file.commit()) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

} // namespace vyr
