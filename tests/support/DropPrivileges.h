#pragma once
// Runs a permission case where permissions bind: in a forked child that
// drops to the unprivileged user "nobody" when the tests run as root (as
// they do in CI), and as the test's own user otherwise.
//
//   const std::string failed = testsupport::runUnprivileged({folder}, [&]() -> std::string {
//       return writer->write(readOnlyFile) ? "written into a read-only folder" : "";
//   });
//   EXPECT_EQ(failed, "");
//
// The paths given, and everything below them, are handed over to that user
// first, so that the case meets the permission it is about rather than a
// folder it cannot enter. The check runs in the child and reports what went
// wrong as text (empty when everything held): gtest assertions made there
// would be lost. The child ends with _exit, so no destructor of the test's
// objects runs twice.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ChildProcess.h"

namespace testsupport {

inline std::string runUnprivileged(const std::vector<std::string>& handOver,
                                   const std::function<std::string()>& check)
{
    const bool root = geteuid() == 0;
    uid_t uid = 0;
    gid_t gid = 0;
    if (root) {
        // Looked up before the fork: the child of a threaded process should
        // do as little as it can before running the check.
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            return "no user \"nobody\" to drop to";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        for (const std::string& path : handOver) {
            std::error_code error;
            if (lchown(path.c_str(), uid, gid) != 0)
                return "cannot hand " + path + " over: " + std::strerror(errno);
            for (std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end;
                 it.increment(error)) {
                if (lchown(it->path().c_str(), uid, gid) != 0)
                    return "cannot hand " + it->path().string() + " over: " + std::strerror(errno);
            }
            if (error)
                return "cannot list " + path + ": " + error.message();
        }
    }

    return runInChild([&]() -> std::string {
        std::string result;
        // The group first: once the user is dropped, it cannot be changed.
        if (root && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            result = std::string("cannot drop privileges: ") + std::strerror(errno);
        else if (root && (geteuid() == 0 || setuid(0) == 0))
            result = "still privileged after dropping to nobody";
        for (const std::string& path : handOver) {
            if (result.empty() && access(path.c_str(), X_OK) != 0)
                result = "cannot enter " + path + " unprivileged: " + std::strerror(errno);
        }
        if (result.empty())
            result = check();
        return result;
    });
}

} // namespace testsupport
