#pragma once
// Counts what a real-time thread must never do: allocate memory (malloc and
// its siblings, operator new) and take a blocking lock (pthread_mutex_lock,
// the read-write locks, sem_wait). Linking the library vesklin_audioguard
// into an executable interposes those functions for the whole process; calls
// on threads that are not marked pass straight to the C library. Tests,
// benchmarks and tools link it to prove the audio path clean; the program
// itself never does.
//
//   AudioThreadGuard::reset();
//   {
//       AudioThreadGuard::Scope audio;      // marks the calling thread
//       device->process(...);
//   }
//   EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
//
// To find the culprit, run under gdb with "break vesklin_audio_guard_counted":
// every counted allocation or wait passes there on the marked thread.
//
// Threads: any thread may mark itself, read and reset the counters. Under
// ThreadSanitizer or AddressSanitizer, which interpose the same functions,
// nothing is interposed, nothing is counted and available() is false.

#include <cstdint>

namespace vyr::platform {

class AudioThreadGuard
{
public:
    struct Counts
    {
        uint64_t allocations = 0;
        uint64_t blockingWaits = 0;
    };

    // Whether the functions are interposed in this build.
    static bool available() noexcept;
    // Counts from now on what the calling thread does (or stops counting).
    static void markCurrentThread(bool marked) noexcept;
    static bool isCurrentThreadMarked() noexcept;
    // Totals over every marked thread since the last reset.
    static Counts counts() noexcept;
    static void reset() noexcept;

    // Marks the calling thread for its lifetime, restoring the previous mark.
    class Scope
    {
    public:
        Scope() noexcept : m_previous(isCurrentThreadMarked()) { markCurrentThread(true); }
        ~Scope() { markCurrentThread(m_previous); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const bool m_previous;
    };
};

} // namespace vyr::platform
