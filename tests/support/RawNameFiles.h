#pragma once
// Files whose names are bytes that are not UTF-8 (a Latin-1 "café"), made
// and removed with system calls, since Qt can neither create nor see them.
//
//   const QByteArray cafe = QFile::encodeName(dir.path()) + "/caf\xE9.wav";
//   ASSERT_TRUE(rawnamefiles::writeBytes(cafe, wavBytes));
//   rawnamefiles::RemoveOnExit cleanup(dir.path()); // before the QTemporaryDir goes

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace rawnamefiles {

inline bool writeBytes(const QByteArray& path, const QByteArray& bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

inline bool copyTo(const QString& from, const QByteArray& to)
{
    QFile in(from);
    return in.open(QIODevice::ReadOnly) && writeBytes(to, in.readAll());
}

// Removes everything inside a folder (not the folder), whatever the names.
inline void removeContents(const QString& folder)
{
    const QByteArray root = QFile::encodeName(folder);
    ::nftw(
        root.constData(),
        [](const char* path, const struct stat*, int, struct FTW* at) {
            if (at->level > 0)
                ::remove(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

struct RemoveOnExit
{
    explicit RemoveOnExit(const QString& folder) : folder(folder) {}
    ~RemoveOnExit() { removeContents(folder); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    QString folder;
};

} // namespace rawnamefiles
