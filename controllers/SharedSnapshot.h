#pragma once
// A value that one thread replaces as a whole while others read it: readers
// take a shared pointer to the current copy and keep using it however often
// it is replaced meanwhile, so a reader sees either the old or the new value,
// never a mix.
//
//   SharedSnapshot<Settings> settings;
//   settings.store(std::make_shared<const Settings>(fresh));   // any thread
//   std::shared_ptr<const Settings> s = settings.load();       // any thread
//
// The lock is held only to copy or swap the pointer; a replaced value is
// destroyed outside it, by whoever drops its last reference.

#include <memory>
#include <mutex>
#include <utility>

template <class T>
class SharedSnapshot
{
public:
    explicit SharedSnapshot(std::shared_ptr<const T> initial = std::make_shared<const T>())
        : m_value(std::move(initial))
    {
    }
    SharedSnapshot(const SharedSnapshot&) = delete;
    SharedSnapshot& operator=(const SharedSnapshot&) = delete;

    std::shared_ptr<const T> load() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }

    // Answers the replaced value, so the caller decides where it goes.
    std::shared_ptr<const T> exchange(std::shared_ptr<const T> value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(m_value, value);
        return value;
    }

    void store(std::shared_ptr<const T> value) { exchange(std::move(value)); }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const T> m_value;
};
