/*
 * Builds numbered take names from a recording path and creates the files with raw POSIX opens, so
 * the check for an existing file and its creation are one step. openRecordTake() searches and
 * hands back an open descriptor that the caller must close. reserveRecordTake() runs the same
 * search, closes the descriptor and keeps the path. Failures travel as errno values in the result.
 */
#include "engine/RecordTakes.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString WavEnding = QStringLiteral(".wav");

int openForTake(const QString& path, int flags)
{
    // A signal can interrupt open, so EINTR is retried; callers read errno right after a failure.
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

QString recordTakePath(const QString& recordPath, int n)
{
    // A path without the ending gets number and ending appended: "set" with 7 gives "set007.wav".
    const int ending = recordPath.lastIndexOf(WavEnding, -1, Qt::CaseInsensitive);
    const QString base = ending >= 0 ? recordPath.left(ending) : recordPath;
    return base + QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')) + WavEnding;
}

RecordTakeFile openRecordTake(const QString& recordPath, bool freeTake,
                              const std::function<void(const QString&)>& beforeCreate)
{
    RecordTakeFile take;
    if (recordPath.isEmpty()) {
        take.error = ENOENT;
        return take;
    }
    if (!freeTake) {
        take.path = recordPath;
        if (beforeCreate)
            beforeCreate(recordPath);
        // Tried exclusively first, so that created tells whether this call made the file; an
        // existing one is then opened and emptied.
        take.fd = openForTake(recordPath, O_CREAT | O_EXCL);
        take.created = take.fd >= 0;
        if (take.fd < 0 && errno == EEXIST)
            take.fd = openForTake(recordPath, O_TRUNC);
        if (take.fd < 0)
            take.error = errno;
        return take;
    }
    // Far more takes than a folder holds; the bound only ends a search that
    // cannot succeed.
    constexpr int MaxTakes = 100000;
    for (int n = 0; n < MaxTakes; ++n) {
        take.path = n == 0 ? recordPath : recordTakePath(recordPath, n);
        if (beforeCreate)
            beforeCreate(take.path);
        // Exclusive: a file or a link at the candidate, even a dangling one, is passed over.
        take.fd = openForTake(take.path, O_CREAT | O_EXCL);
        if (take.fd >= 0) {
            take.created = true;
            return take;
        }
        // Another error, such as a missing folder, would meet the next candidates too, so it ends
        // the search.
        take.error = errno;
        if (take.error != EEXIST)
            return take;
    }
    return take;
}

QString reserveRecordTake(const QString& recordPath, const std::function<void(const QString&)>& beforeCreate)
{
    const RecordTakeFile take = openRecordTake(recordPath, true, beforeCreate);
    if (take.fd >= 0) {
        ::close(take.fd);
        return take.path;
    }
    if (take.error == EEXIST)
        qWarning().noquote() << "Recording: no free take for" << recordPath;
    else
        qWarning().noquote() << "Recording: cannot create" << take.path << "-" << std::strerror(take.error);
    return QString();
}
