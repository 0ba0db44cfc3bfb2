#include "platform/ProAudioThread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

namespace vyr::platform {

bool enterProAudio() noexcept
{
    // Middle of the range: above ordinary real-time helpers, below the
    // kernel's interrupt threads and watchdogs.
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = std::clamp(70, lo, hi);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void leaveProAudio() noexcept
{
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

namespace {
thread_local bool t_realtime = false;
}

void markRealtimeThread(bool realtime) noexcept
{
    t_realtime = realtime;
}

bool isRealtimeThread() noexcept
{
    return t_realtime;
}

void setCurrentThreadName(const char* name) noexcept
{
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}

} // namespace vyr::platform
