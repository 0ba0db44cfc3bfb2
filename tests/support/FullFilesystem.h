#pragma once
// Runs a case on a full disk: in a forked child with a mount namespace of its
// own, where folder is a small tmpfs that prepare() fills with the files the
// case keeps, and that is then filled to the last byte before check() runs.
//
//   const std::string failed = testsupport::runOnFullFilesystem(folder,
//       [&] { writeOldFile(folder + "/a.xml"); },
//       [&]() -> std::string { return writer.write(folder + "/a.xml") ? "reported success" : ""; });
//   EXPECT_EQ(failed, "");
//
// The mount lives only in the child's namespace, so it ends with the child
// and the test's machine never sees it. As root (CI) the namespace is the
// child's own; as another user it comes with a user namespace of its own.
// In a chroot (a package builder's root) the mounts cannot be made private,
// and a mount would reach the machine's own namespace: there the child's file
// size limit stands in for the full disk, so writes fail with "File too
// large" instead; cases compare the reason with fullDiskError().
// Like runUnprivileged, the check reports what went wrong as text (empty when
// everything held), and the child ends with _exit.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ChildProcess.h"

namespace testsupport {

namespace detail {

inline bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

inline std::string enterMountNamespace()
{
    if (::unshare(CLONE_NEWNS) == 0)
        return {};
    if (errno != EPERM)
        return std::string("no mount namespace: ") + std::strerror(errno);
    // Not privileged: a user namespace maps this user to root within it.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("no user and mount namespace: ") + std::strerror(errno);
    writeProcFile("/proc/self/setgroups", "deny");
    if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")
        || !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return "cannot map the user into its namespace";
    return {};
}

// The error a write into the full folder ends with in this process.
inline int& fullDiskErrno()
{
    static int error = ENOSPC;
    return error;
}

// Writes into a new file until the file system refuses: whole pages first,
// then single bytes for what a page write could not take; then gives back
// the last leaveBytes of it (whole pages of a tmpfs when a multiple of 4096).
inline std::string fill(const std::string& folder, long leaveBytes = 0)
{
    const std::string path = folder + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return "cannot create " + path + ": " + std::strerror(errno);
    const std::string page(4096, 'x');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    const int error = errno;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const bool left = leaveBytes <= 0 || (size >= leaveBytes && ::ftruncate(fd, size - leaveBytes) == 0);
    ::close(fd);
    if (error != fullDiskErrno())
        return "filling " + folder + " ended with " + std::strerror(error) + ", not a full disk";
    if (!left)
        return "cannot give back " + std::to_string(leaveBytes) + " bytes of " + folder;
    return {};
}

// Without private mounts: no write may take a file past limitBytes, and the
// signal that would end the process on such a write is ignored.
inline std::string limitFileSizes(rlim_t limitBytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limitBytes, limitBytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return std::string("cannot limit the file size: ") + std::strerror(errno);
    fullDiskErrno() = EFBIG;
    return {};
}

} // namespace detail

// What a write that the full disk refuses reports, in the running case.
inline std::string fullDiskError()
{
    return std::strerror(detail::fullDiskErrno());
}

// The same on a tmpfs of sizeKb that is left as prepare() leaves it, for a
// case that fills the disk itself (a recording); with fillUp, filled but for
// freeBytes (without private mounts: files may grow to limitBytes, or to
// freeBytes when it is negative).
inline std::string runOnSmallFilesystem(const std::string& folder, int sizeKb, const std::function<void()>& prepare,
                                        const std::function<std::string()>& check, bool fillUp = false,
                                        long freeBytes = 0, long limitBytes = -1)
{
    return runInChild([&]() -> std::string {
        std::string result = detail::enterMountNamespace();
        // Mounts made here must not propagate to the machine's namespace. A
        // chroot's root is no mount point of its own (EINVAL): no mount there.
        bool mounted = false;
        if (result.empty()) {
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
                const std::string options = "size=" + std::to_string(sizeKb) + "k,mode=0777";
                if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
                    result = "cannot mount a tmpfs on " + folder + ": " + std::strerror(errno);
                mounted = result.empty();
            } else if (errno != EINVAL) {
                result = std::string("cannot make the mounts private: ") + std::strerror(errno);
            }
        }
        if (result.empty()) {
            prepare();
            if (!mounted)
                result = detail::limitFileSizes(fillUp ? rlim_t(limitBytes >= 0 ? limitBytes : freeBytes)
                                                       : rlim_t(sizeKb) * 1024);
            if (result.empty() && fillUp)
                result = detail::fill(folder, mounted ? freeBytes : 0);
        }
        if (result.empty())
            result = check();
        return result;
    });
}

// freeBytes: what is left free after filling (one tmpfs page is 4096 bytes).
// limitBytes: the file size limit that stands in for it without private
// mounts, where a limit of freeBytes would not say the same (negative: the
// same).
inline std::string runOnFullFilesystem(const std::string& folder, const std::function<void()>& prepare,
                                       const std::function<std::string()>& check, long freeBytes = 0,
                                       long limitBytes = -1)
{
    return runOnSmallFilesystem(folder, 256, prepare, check, true, freeBytes, limitBytes);
}

} // namespace testsupport
