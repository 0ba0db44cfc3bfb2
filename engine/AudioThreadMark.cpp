#include "engine/AudioThreadMark.h"

namespace vyr::engine {

namespace {
// Constant-initialised and in the program's own image: reading it never
// allocates, not even on a thread's first access.
thread_local bool t_audioThread = false;
} // namespace

void markAudioThread() noexcept { t_audioThread = true; }

bool onAudioThread() noexcept { return t_audioThread; }

} // namespace vyr::engine
