#pragma once
// A thread that repeats a body until told to stop, for the tests that
// change assignments' properties on several threads at once.

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

namespace assignmenttest {

// Runs body on a thread until stop is set, counting its rounds.
class Worker
{
public:
    template <class Body>
    Worker(std::atomic<bool>& stop, Body body)
        : m_thread([this, &stop, body]() mutable {
              std::mt19937 rng(unsigned(reinterpret_cast<uintptr_t>(this)));
              while (!stop.load()) {
                  body(rng);
                  rounds.fetch_add(1);
              }
          })
    {
    }
    ~Worker() { m_thread.join(); }
    // Waits (without a clock) until the body ran n more times.
    void waitRounds(long n) const
    {
        const long target = rounds.load() + n;
        while (rounds.load() < target)
            std::this_thread::yield();
    }
    std::atomic<long> rounds{0};

private:
    std::thread m_thread;
};

} // namespace assignmenttest
