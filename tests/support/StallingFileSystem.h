#pragma once
// A mounted file system that stops answering on command, as a network share
// does when it drops out: every call on it (a stat, a look-up, an open, a
// read, a write, a listing), from any program and any thread, waits until
// the test answers it again. It mirrors a backing folder through FUSE, served
// by the separate program vesklin-stallfs, so a wait is a real wait in the
// kernel, exactly where the code under test makes its call.
//
//   testsupport::StallingFileSystem share(backing, mountPoint);
//   if (!share.mounted())
//       GTEST_SKIP() << share.why();
//   ... put files in backing, play share.path() + "/track.wav"
//   share.stall();                        // the share drops out
//   ASSERT_TRUE(share.waitForHeld(1));    // the code under test waits in a call
//   ...                                   // what must still work does
//   share.answer();                       // the share comes back
//
// Only the test's own process and the programs it starts are held: other
// tests running beside it, which may look at every mount of the machine,
// are answered as if nothing stalled. A stall lasts at most
// lastResortSeconds: a program that waits for ever then ends its test
// (lastResortUsed() tells) instead of hanging it. A call whose thread is
// killed while it waits (a fatal signal, or the end of its program) fails
// with EINTR, as on a share whose calls a fatal signal ends: otherwise the
// kernel would keep a program that ends from going until the share answers.
// A server that does keep it (sshfs and other FUSE servers: the kernel waits
// for their answer to a call it handed them) is had with StallingServer's
// letsDyingCallersGo false; the last resort still ends that stall. It also
// gives the mount the mount table's source and type of a network share
// or of a drive:
//
//   testsupport::StallingFileSystem share(backing, mountPoint, 60,
//                                         {"dj@studio:/music", "sshfs", false});   // fuse.sshfs
//
// The end answers every call, unmounts and ends the server; a test that
// dies takes the server with it, which unmounts too. Mounting needs
// /dev/fuse and the right to mount (root, as the tests run in CI). Owner's
// thread only.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VESKLIN_STALLFS_BINARY
#error "the tests that stall a file system need VESKLIN_STALLFS_BINARY (tests/CMakeLists.txt)"
#endif

namespace testsupport {

// The longest a thread that must not wait for a silent share may be held
// by one action (as tests/support/HeldClock counts it). A thread that waits
// for the share is held until the test answers it, or until the stall's last
// resort; below this lie the program's own bounded looks at a share (a sixth
// of a second each) and what a busy machine's disk and locks add to them.
constexpr qint64 NotWaitingForTheShareMs = 2000;

// How a StallingFileSystem shows in the mount table and treats a dying caller.
struct StallingServer
{
    // The mount table's source, and its type's subtype ("fuse.<subtype>").
    std::string source = "vesklin-stallfs";
    std::string subtype = "stall";
    // A caller killed or ending while its call waits is let go at once, or
    // waits on until the stall ends.
    bool letsDyingCallersGo = true;
};

class StallingFileSystem
{
public:
    StallingFileSystem(const QString& backingFolder, const QString& mountPoint, int lastResortSeconds = 60,
                       const StallingServer& server = {})
        : m_path(mountPoint)
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
            return;
        }
        QDir().mkpath(backingFolder);
        QDir().mkpath(mountPoint);
        int toServer[2];
        int fromServer[2];
        if (pipe2(toServer, O_CLOEXEC) != 0) {
            fail("no pipe");
            return;
        }
        if (pipe2(fromServer, O_CLOEXEC) != 0) {
            ::close(toServer[0]);
            ::close(toServer[1]);
            fail("no pipe");
            return;
        }
        const QByteArray backing = QFile::encodeName(backingFolder);
        const QByteArray mount = QFile::encodeName(mountPoint);
        const std::string resort = std::to_string(lastResortSeconds);
        std::fflush(nullptr);
        m_server = fork();
        if (m_server == 0) {
            dup2(toServer[0], STDIN_FILENO);
            dup2(fromServer[1], STDOUT_FILENO);
            execl(VESKLIN_STALLFS_BINARY, VESKLIN_STALLFS_BINARY, backing.constData(), mount.constData(),
                  resort.c_str(), "--source", server.source.c_str(), "--subtype", server.subtype.c_str(),
                  server.letsDyingCallersGo ? static_cast<char*>(nullptr) : "--hold-dying",
                  static_cast<char*>(nullptr));
            static const char message[] = "error " VESKLIN_STALLFS_BINARY " cannot be started\n";
            [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, message, sizeof message - 1);
            _exit(127);
        }
        ::close(toServer[0]);
        ::close(fromServer[1]);
        m_to = toServer[1];
        m_from = fromServer[0];
        if (m_server < 0) {
            m_server = 0;
            fail("cannot fork");
            return;
        }
        const std::string first = readLine(30000);
        if (first == "mounted") {
            m_mounted = true;
            return;
        }
        m_why = first.rfind("error ", 0) == 0 ? first.substr(6)
                                               : "the file system server ended before it mounted " + mount.toStdString();
        stop();
    }

    ~StallingFileSystem() { stop(); }
    StallingFileSystem(const StallingFileSystem&) = delete;
    StallingFileSystem& operator=(const StallingFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    const QString& path() const { return m_path; }

    // Every call from now on waits, until answer() or the last resort.
    void stall() { command("stall"); }
    // The share drops out as the first call on a path holding text (say
    // ".zad") arrives: that call and every later one wait, as after stall().
    void stallAt(const QString& text) { command(("stallat " + text.toStdString()).c_str()); }
    // Only the opens, reads, writes and changes of the files whose path
    // holds text (say "l01.wav": the track, its analysis file and its lock)
    // wait, as on a share one of whose files is bad; a look at them (a
    // stat) and every other call answer. answer() ends it.
    void stallOnly(const QString& text) { command(("stallonly " + text.toStdString()).c_str()); }
    // The path of the call that set off stallAt's stall (empty before).
    std::string triggeredBy()
    {
        const std::string path = command("triggered");
        return path == "-" ? std::string() : path;
    }
    // The calls that wait go on, and later ones answer at once.
    void answer() { command("answer"); }
    // How many calls wait at this moment, and have waited since the start.
    int held() { return std::atoi(command("held").c_str()); }
    long waited() { return std::atol(command("waited").c_str()); }
    // How many of the waiting calls are of callers that were killed or end
    // (a server that does not let dying callers go).
    int heldDying() { return std::atoi(command("dying").c_str()); }
    bool lastResortUsed() { return command("resort") == "1"; }

    // Waits until at least count calls wait in the stalled file system.
    bool waitForHeld(int count, std::chrono::milliseconds within = std::chrono::seconds(30))
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (held() < count) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void fail(const char* what)
    {
        m_why = std::string(what) + ": " + std::strerror(errno);
    }

    std::string command(const char* text)
    {
        if (!m_mounted)
            return {};
        const std::string line = std::string(text) + "\n";
        if (::write(m_to, line.data(), line.size()) != ssize_t(line.size()))
            return {};
        return readLine(30000);
    }

    std::string readLine(int timeoutMs)
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return line;
            pollfd ready = {m_from, POLLIN, 0};
            const int n = poll(&ready, 1, int(left.count()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return line;
            char c = 0;
            const ssize_t got = ::read(m_from, &c, 1);
            if (got <= 0)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }

    void stop()
    {
        if (m_to >= 0)
            ::close(m_to);   // the server answers everything and unmounts
        m_to = -1;
        if (m_server > 0) {
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (waitpid(m_server, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= end) {
                    kill(m_server, SIGKILL);
                    waitpid(m_server, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        m_server = 0;
        if (m_from >= 0)
            ::close(m_from);
        m_from = -1;
        if (m_mounted)
            umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        m_mounted = false;
    }

    QString m_path;
    std::string m_why;
    pid_t m_server = 0;
    int m_to = -1;
    int m_from = -1;
    bool m_mounted = false;
};

} // namespace testsupport
