#pragma once
// A file whose opens wait while the test holds a write lease on it, as opens
// on a hung network mount wait: the kernel holds every open of the file
// until the lease is let go, or broken after /proc/sys/fs/lease-break-time.
//
//   testsupport::LeasedFile slow(path, 30);   // opens wait for 30 s at least
//   if (!slow.held())
//       GTEST_SKIP() << slow.why();
//   ...                                       // the code under test opens path
//   EXPECT_TRUE(slow.opening());              // and waits on the lease
//   slow.letGo();                             // its open goes on (also at the end)
//
// The lease's holder is told of each open that waits by SIGIO, which would
// end the process: it is ignored while the lease is held. Owner's thread only.

#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

class LeasedFile
{
public:
    // Takes the lease when the kernel keeps one for leastSeconds at least
    // before it breaks it; otherwise why() says what refused it.
    LeasedFile(const QString& path, int leastSeconds)
    {
        QFile breakTime(QStringLiteral("/proc/sys/fs/lease-break-time"));
        const int seconds = breakTime.open(QIODevice::ReadOnly) ? breakTime.readAll().trimmed().toInt() : 0;
        if (seconds < leastSeconds) {
            m_why = "the kernel breaks a lease after " + std::to_string(seconds) + " s, too soon to hold a file's opens for " +
                    std::to_string(leastSeconds) + " s";
            return;
        }
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        if (sigaction(SIGIO, &ignore, &m_before) != 0) {
            m_why = std::string("SIGIO cannot be ignored: ") + std::strerror(errno);
            return;
        }
        m_ignoring = true;
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd >= 0 && fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0)
            return;
        const int error = errno;
        m_why = "the file system refuses a lease on " + path.toStdString() + ": " + std::strerror(error);
        release();
    }
    ~LeasedFile() { letGo(); }
    LeasedFile(const LeasedFile&) = delete;
    LeasedFile& operator=(const LeasedFile&) = delete;

    bool held() const { return m_fd >= 0; }
    const std::string& why() const { return m_why; }
    // An open of the file waits on the lease: the kernel began to break it.
    bool opening() const { return m_fd >= 0 && fcntl(m_fd, F_GETLEASE) != F_WRLCK; }
    // The opens that wait go on, and later ones no longer wait.
    void letGo()
    {
        if (m_fd >= 0)
            fcntl(m_fd, F_SETLEASE, F_UNLCK);
        release();
    }

private:
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (m_ignoring)
            sigaction(SIGIO, &m_before, nullptr);
        m_ignoring = false;
    }

    int m_fd = -1;
    bool m_ignoring = false;
    struct sigaction m_before = {};
    std::string m_why;
};

} // namespace testsupport
