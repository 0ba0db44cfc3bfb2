#pragma once
// Scheduling of the audio thread: real-time (SCHED_FIFO) priority when the
// system grants it, the ordinary priority otherwise. Call from the thread
// itself, at its start and end, never while it processes audio.

namespace vyr::platform {

// Asks for SCHED_FIFO at a middle real-time priority; true when granted.
// A refusal (no privilege, no rtprio limit) leaves the thread as it was.
bool enterProAudio() noexcept;
// Back to SCHED_OTHER; harmless when enterProAudio was refused.
void leaveProAudio() noexcept;
// Marks the calling thread as one that must not log or block; library
// callbacks that would log (ALSA's error handler) stay silent on it.
void markRealtimeThread(bool realtime) noexcept;
bool isRealtimeThread() noexcept;
// Names the calling thread for debuggers and top (cut to 15 bytes).
void setCurrentThreadName(const char* name) noexcept;

} // namespace vyr::platform
