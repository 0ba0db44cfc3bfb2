#include "app/ProcessEnd.h"

#include "platform/GivenUpThreads.h"

#include <cstdio>
#include <cstdlib>

void endProcess(int exitCode)
{
    if (!vyr::platform::threadGivenUp())
        std::exit(exitCode);
    // Only the program's own output: flushing every stream would take each
    // one's lock, and a given-up thread may hold one while its call waits.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}
