#include "app/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>

#include <dirent.h>

namespace {

// The threads of the process, the calling one included; 0 when unknown.
int runningThreads()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    while (const dirent* task = readdir(tasks))
        if (task->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

} // namespace

void endProcess(int exitCode)
{
    if (runningThreads() == 1)
        std::exit(exitCode);
    // Only the program's own output: flushing every stream would take each
    // one's lock, and a given-up thread may hold one while its call waits.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}
