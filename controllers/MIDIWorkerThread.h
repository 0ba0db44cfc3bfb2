#pragma once
// The thread that applies a MIDI device's buffered input. The receiving
// thread stores a message and calls wake; the worker swaps the device's
// buffers and hands each message it reads to the device's dispatch, then
// sleeps until the next wake (at most 2 s at a time, so it also sees a stop).
//
//   MIDIWorkerThread worker(&device);     // device: a MIDIWorkerThreadListener
//   worker.start();
//   worker.wake();                        // after each message stored as new
//
// wake may be called from any thread; the listener is called on the worker
// only. The owner stops the thread (ZorletThread::stop) before the listener
// goes away. It runs above normal priority: every fader move waits for it.

#include "state/ZorletThread.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>

class MIDIInputBuffer;
class vyrMidiMessage;

// How the worker reaches its device.
class MIDIWorkerThreadListener
{
public:
    virtual ~MIDIWorkerThreadListener() = default;
    // Exchanges the two buffers and returns the one to read, which the
    // listener keeps owning.
    virtual MIDIInputBuffer* swapInputBuffers() = 0;
    virtual void handleWorkerMessage(const vyrMidiMessage& message) = 0;
};

class MIDIWorkerThread final : public ZorletThread
{
public:
    // Above normal: the worker stands between the controller and the sound.
    static constexpr int32_t PriorityLevel = 7;
    static constexpr int32_t IdleWaitMs = 2000;

    explicit MIDIWorkerThread(MIDIWorkerThreadListener* listener, int32_t level = PriorityLevel);
    ~MIDIWorkerThread();

    // One more message to read; wakes the worker when it sleeps. Any thread.
    void wake();
    // Messages stored and not yet read.
    int32_t pendingCount() const noexcept { return m_pendingCount.load(std::memory_order_acquire); }

protected:
    void run() override;

private:
    // Sleeps until a message is pending, a stop is requested or the time runs out.
    void waitForWork();

    MIDIWorkerThreadListener* const m_listener;
    std::atomic<int32_t> m_pendingCount{0};
    // Set while the worker may be about to sleep: a waker that sees it clear
    // knows the worker will still see its count, and skips the lock.
    std::atomic<bool> m_sleeping{false};
    boost::mutex m_sleepMutex;
    boost::condition_variable m_sleepCondition;
};
