#include "platform/ProAudioThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>

#include <algorithm>
#include <cstring>

namespace vyr::platform {

namespace {

// The answers, one slot per kind of thread; written once by the asking
// thread (no lock, no allocation: it may be the audio thread at its start)
// and read by whoever reports them.
constexpr int AnswerSlots = 16;
constexpr int NameBytes = 16;

struct AnswerSlot
{
    std::atomic<int> state{0}; // 0 free, 1 being written, 2 written, 3 reported
    char name[NameBytes] = {};
    int priority = 0;
    bool granted = false;
    int error = 0;
};

AnswerSlot g_answers[AnswerSlots];

void note(const char* name, int priority, bool granted, int error) noexcept
{
    char cut[NameBytes] = {};
    std::strncpy(cut, name ? name : "?", NameBytes - 1);
    for (AnswerSlot& slot : g_answers) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state >= 2 && std::strncmp(slot.name, cut, NameBytes) == 0)
            return; // this kind of thread has answered before
        if (state == 0 && slot.state.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
            std::memcpy(slot.name, cut, NameBytes);
            slot.priority = priority;
            slot.granted = granted;
            slot.error = error;
            slot.state.store(2, std::memory_order_release);
            return;
        }
    }
}

} // namespace

bool enterProAudio(const char* name, int priority) noexcept
{
    // Middle of the range: above ordinary real-time helpers, below the
    // kernel's interrupt threads and watchdogs.
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = std::clamp(priority, lo, hi);
    const int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    note(name, param.sched_priority, result == 0, result);
    return result == 0;
}

bool enterProAudio() noexcept
{
    char name[NameBytes] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        std::strcpy(name, "audio");
    return enterProAudio(name, ProAudioPriority);
}

std::vector<ProAudioAnswer> takeProAudioAnswers()
{
    std::vector<ProAudioAnswer> answers;
    for (AnswerSlot& slot : g_answers) {
        // Looked at before it is claimed: most slots hold nothing new.
        int state = slot.state.load(std::memory_order_relaxed);
        if (state != 2 || !slot.state.compare_exchange_strong(state, 3, std::memory_order_acq_rel))
            continue;
        ProAudioAnswer a;
        a.name.assign(slot.name, strnlen(slot.name, NameBytes));
        a.priority = slot.priority;
        a.granted = slot.granted;
        a.error = slot.error;
        answers.push_back(std::move(a));
    }
    return answers;
}

std::string proAudioRefusalReason(int error)
{
    std::string reason = std::strerror(error);
    rlimit limit{};
    if (error == EPERM && getrlimit(RLIMIT_RTPRIO, &limit) == 0)
        reason += limit.rlim_cur == 0 ? "; the real-time priority limit (RLIMIT_RTPRIO) is 0 and the process lacks CAP_SYS_NICE"
                                      : "; the priority asked lies above the real-time priority limit (RLIMIT_RTPRIO " + std::to_string(limit.rlim_cur) + ")";
    return reason;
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
