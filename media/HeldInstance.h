#pragma once
// The one process-wide instance of a class that work outliving the engine
// may still use: a file call left to end by itself (a share that stopped
// answering) takes a hold, and the instance stays for it past drop(), until
// its last hold goes.
//
//   HeldInstance<Cache> theCache;                 // a global, at namespace scope
//   theCache.make();                              // the engine's start
//   if (Cache* c = theCache.get()) ...            // where the engine keeps it alive
//   if (std::shared_ptr<Cache> c = theCache.hold()) ...   // work that may outlast it
//   theCache.drop();                              // the engine's end
//
// Every member may be called on any thread.

#include <atomic>
#include <memory>
#include <mutex>

template <class T>
class HeldInstance
{
public:
    constexpr HeldInstance() = default;
    HeldInstance(const HeldInstance&) = delete;
    HeldInstance& operator=(const HeldInstance&) = delete;

    T* get() const noexcept { return m_instance.load(std::memory_order_acquire); }

    // The instance, made by make() the first time.
    template <class Make>
    T& make(Make&& made)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_owner) {
            m_owner = std::shared_ptr<T>(made());
            m_instance.store(m_owner.get(), std::memory_order_release);
        }
        return *m_owner;
    }
    T& make()
    {
        return make([] { return new T(); });
    }

    // Lets the instance go: at once, or once the last hold on it goes.
    void drop()
    {
        std::shared_ptr<T> gone;
        std::lock_guard<std::mutex> guard(m_lock);
        m_instance.store(nullptr, std::memory_order_release);
        gone = std::move(m_owner);
        // gone ends after the lock: the instance's destructor runs outside it.
    }

    std::shared_ptr<T> hold() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_owner;
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<T> m_owner;
    std::atomic<T*> m_instance{nullptr};
};
