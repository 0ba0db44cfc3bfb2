#pragma once
// A lock for the few instructions of a copy or a store: not recursive, not
// fair, never held while anything that can block runs. Spins briefly, then
// yields, so a preempted holder on a loaded machine does not burn a core.

#include <atomic>
#include <thread>

namespace vyr {

class SpinLock
{
public:
    void lock() noexcept
    {
        for (int spins = 0;; ++spins) {
            if (!m_locked.exchange(true, std::memory_order_acquire))
                return;
            while (m_locked.load(std::memory_order_relaxed)) {
                if (++spins > 64)
                    std::this_thread::yield();
            }
        }
    }
    bool try_lock() noexcept { return !m_locked.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};

} // namespace vyr
