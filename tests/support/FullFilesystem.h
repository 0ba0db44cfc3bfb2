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
// Like runUnprivileged, the check reports what went wrong as text (empty when
// everything held), and the child ends with _exit.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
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

// Writes into a new file until the file system refuses: whole pages first,
// then single bytes for what a page write could not take.
inline std::string fill(const std::string& folder)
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
    ::close(fd);
    if (error != ENOSPC)
        return "filling " + folder + " ended with " + std::strerror(error) + ", not a full disk";
    return {};
}

} // namespace detail

// The same on a tmpfs of sizeKb that is left as prepare() leaves it, for a
// case that fills the disk itself (a recording).
inline std::string runOnSmallFilesystem(const std::string& folder, int sizeKb, const std::function<void()>& prepare,
                                        const std::function<std::string()>& check, bool fillUp = false)
{
    return runInChild([&]() -> std::string {
        std::string result = detail::enterMountNamespace();
        // Mounts made here must not propagate to the machine's namespace.
        if (result.empty() && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            result = std::string("cannot make the mounts private: ") + std::strerror(errno);
        const std::string options = "size=" + std::to_string(sizeKb) + "k,mode=0777";
        if (result.empty() && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            result = "cannot mount a tmpfs on " + folder + ": " + std::strerror(errno);
        if (result.empty()) {
            prepare();
            if (fillUp)
                result = detail::fill(folder);
        }
        if (result.empty())
            result = check();
        return result;
    });
}

inline std::string runOnFullFilesystem(const std::string& folder, const std::function<void()>& prepare,
                                       const std::function<std::string()>& check)
{
    return runOnSmallFilesystem(folder, 256, prepare, check, true);
}

} // namespace testsupport
