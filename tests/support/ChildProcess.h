#pragma once
// Runs a case in a forked child and brings back what it reports: the text
// the body returns (empty when everything held), with a note when the child
// ended by a signal or with another exit code. Assertions made in the child
// would be lost, so the body reports in words. The child ends with _exit, so
// no destructor of the test's objects runs twice.
//
//   const std::string failed = testsupport::runInChild([&]() -> std::string {
//       return unshare(CLONE_NEWNS) == 0 ? "" : "no namespace";
//   });
//   EXPECT_EQ(failed, "");

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline std::string runInChild(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return std::string("no pipe: ") + std::strerror(errno);
    // Buffered output would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return std::string("cannot fork: ") + std::strerror(errno);
    }
    if (child == 0) {
        close(channel[0]);
        const std::string result = body();
        for (size_t at = 0; at < result.size();) {
            const ssize_t n = write(channel[1], result.data() + at, result.size() - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        close(channel[1]);
        _exit(0);
    }
    close(channel[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        result.append(buffer, size_t(n));
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        result += " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += " (the child ended with " + std::to_string(WEXITSTATUS(status)) + ")";
    return result;
}

} // namespace testsupport
