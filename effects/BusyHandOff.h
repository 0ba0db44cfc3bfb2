#pragma once
// Hands a set of large arrays from the main thread to the audio thread under
// one busy word, for effects whose buffers must outlive switch-on (so they
// cannot live in the kernel set) but must still follow the sample rate.
//
//   main:  hand.offer(std::make_unique<Rings>(rate));   // builds, then waits for busy
//   audio: if (!hand.tryEnter()) { pass the block; return; }
//          if (hand.adopt()) reset positions for hand.current();
//          ... use hand.current() ...
//          hand.leave();
//
// Threads. offer() and collect() run on the main thread; they take busy by
// compare-and-swap, sleeping 1 ms between attempts, and build and destroy
// arrays outside it. tryEnter() tries once and never waits; current() is the
// audio thread's own (or the constructor's, through install()). A set the
// audio thread gives up stays parked until the next offer() or collect().

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

template <class T>
class BusyHandOff
{
public:
    // Before the effect is published: the first set, without the busy word.
    void install(std::unique_ptr<T> set) { m_current = std::move(set); }

    // Main thread. Replaces a set not yet taken.
    void offer(std::unique_ptr<T> set)
    {
        std::unique_ptr<T> old, parked;
        lock();
        old = std::move(m_incoming);
        parked = std::move(m_retired);
        m_incoming = std::move(set);
        unlock();
    }

    // Main thread: destroys a set the audio thread gave up, if any.
    void collect()
    {
        if (!m_hasRetired.load(std::memory_order_acquire))
            return;
        std::unique_ptr<T> parked;
        lock();
        parked = std::move(m_retired);
        m_hasRetired.store(false, std::memory_order_relaxed);
        unlock();
    }

    // Audio thread: one attempt at busy.
    bool tryEnter() noexcept
    {
        int expected = 0;
        return m_busy.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void leave() noexcept { m_busy.store(0, std::memory_order_release); }

    // Audio thread, inside tryEnter/leave: swaps in an offered set and parks
    // the old one. True when the set changed.
    bool adopt() noexcept
    {
        if (!m_incoming)
            return false;
        m_retired = std::move(m_current);
        m_current = std::move(m_incoming);
        m_hasRetired.store(true, std::memory_order_relaxed);
        return true;
    }

    T* current() const noexcept { return m_current.get(); }

    // Tests: holds busy as a reallocation would.
    void lock()
    {
        int expected = 0;
        while (!m_busy.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            expected = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void unlock() noexcept { leave(); }

private:
    std::atomic<int> m_busy{0};
    std::unique_ptr<T> m_current;   // audio thread
    std::unique_ptr<T> m_incoming;  // under busy
    std::unique_ptr<T> m_retired;   // under busy
    std::atomic<bool> m_hasRetired{false};
};
