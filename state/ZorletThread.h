#pragma once
// The base of every long-lived worker thread. A subclass supplies run();
// the base starts the operating-system thread with a priority level, prepares
// the per-thread platform set-up, names the thread after the subclass, gives
// an idle worker a wait/wake pair and stops it with or without a time limit.
//
//   class Scanner : public ZorletThread {
//       void run() override { while (!stopRequested()) { if (waitFor(2000)) work(); } }
//   public:
//       Scanner() : ZorletThread(-1, -1) {}
//       ~Scanner() { stop(-1); }   // before the members run() uses are gone
//   };
//
// start, stop, setPriority and the destructor belong to the owner's thread;
// wait and waitFor to the worker; wake and stopRequested to any thread.
// A wake is not remembered: bodies that must not miss work keep their own
// count of pending items and wait with a time-out.

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ZorletThread
{
public:
    // level: priority level 0..10 (see setThreadPriorityLevel); flags: the
    // per-thread set-up word, -1 (all bits) for every worker.
    ZorletThread(int32_t level, int32_t flags);
    ZorletThread(const ZorletThread&) = delete;
    ZorletThread& operator=(const ZorletThread&) = delete;
    ~ZorletThread();

    // Stops a running worker first, then runs run() on a fresh thread.
    // level -2 keeps the stored level.
    void start(int32_t level = -2);
    // True when no thread is left running; a negative time-out waits without limit.
    bool stop(int32_t timeoutMs);
    bool stopRequested() const;
    bool isRunning() const;
    void setPriority(int32_t level);
    int32_t priority() const { return m_priority.load(); }

    void wake();
    // Worker side: block until woken or stopped (the stop unwinds run()).
    void wait();
    // Worker side: true when woken, false when the time ran out.
    bool waitFor(int32_t ms);
    // Sleeps the calling thread; ends early when the thread is being stopped.
    static void sleep(int32_t ms);

    // The most-derived class name, as the thread is named.
    std::string className() const;

protected:
    virtual void run() = 0;

private:
    void threadMain();

    std::atomic<bool> m_stop{false};
    std::atomic<boost::thread*> m_thread{nullptr};
    std::atomic<int32_t> m_priority;
    int32_t m_flags;
    boost::condition_variable m_wakeCondition;
    boost::mutex m_wakeMutex;
    std::atomic<int32_t> m_startCounter{0};
};

// The platform thread priority a level maps to, on the scale idle (-15),
// lowest (-2), below normal (-1), normal (0), above normal (+1), highest (+2),
// time critical (+15).
int32_t threadPriorityForLevel(int32_t level);
// Applies a level to a thread: niceness for the levels up to highest, the
// real-time class for time critical. Best effort: a refusal returns false
// and the thread carries on at its current priority.
bool setThreadPriorityLevel(boost::thread* thread, int32_t level);
bool setThreadPriorityLevel(pthread_t thread, int32_t level);
// Names the calling thread (the kernel keeps 15 characters).
void setCurrentThreadName(const char* name);
void threadSleepMs(int32_t ms);
void threadSleepUs(int32_t us);
// Per-thread platform set-up and release around every worker's body. Linux
// needs neither; the hooks stay so that every worker runs the same sequence.
void initComAndMediaFoundation(int32_t flags);
void shutdownComAndMediaFoundation(int32_t flags);
