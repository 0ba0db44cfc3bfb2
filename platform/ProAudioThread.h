#pragma once
// Scheduling of the audio thread: real-time (SCHED_FIFO) priority when the
// system grants it, the ordinary priority otherwise. Call from the thread
// itself, at its start and end, never while it processes audio.

#include <string>
#include <vector>

namespace vyr::platform {

// The audio device's thread (and the null device's clock) ask for this
// priority; the threads that feed it ask for less, so that audio comes first.
constexpr int ProAudioPriority = 70;
constexpr int ProAudioFeederPriority = 60;

// Asks for SCHED_FIFO at a middle real-time priority; true when granted.
// A refusal (no privilege, no rtprio limit) leaves the thread as it was.
// The answer is noted under the thread's name for takeProAudioAnswers.
bool enterProAudio() noexcept;
// The same at the given priority, noted under name (a string literal: only
// the pointer is kept). Neither allocates nor locks.
bool enterProAudio(const char* name, int priority) noexcept;

// What one kind of thread was told when it asked for real-time priority.
struct ProAudioAnswer
{
    std::string name;
    int priority = 0;
    bool granted = false;
    int error = 0; // errno of the refusal
};
// The answers of thread kinds not reported before, each name once over the
// process's life (for a log line at start-up); any thread.
std::vector<ProAudioAnswer> takeProAudioAnswers();
// Why a refusal happened, in words: the error and the process's limit.
std::string proAudioRefusalReason(int error);
// Back to SCHED_OTHER; harmless when enterProAudio was refused.
void leaveProAudio() noexcept;
// Marks the calling thread as one that must not log or block; library
// callbacks that would log (ALSA's error handler) stay silent on it.
void markRealtimeThread(bool realtime) noexcept;
bool isRealtimeThread() noexcept;
// Names the calling thread for debuggers and top (cut to 15 bytes).
void setCurrentThreadName(const char* name) noexcept;

} // namespace vyr::platform
