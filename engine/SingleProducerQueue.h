#pragma once
// A bounded queue between one producing thread and one consuming thread,
// without locks or allocation after construction: a ring of Capacity slots
// and two counters, each written by one side only. A full queue refuses the
// item (the producer decides what a lost item means); an empty one yields
// nothing. T is copied in and out and must be trivially copyable.
//
//   SingleProducerQueue<Reading, 64> queue;
//   queue.push(reading);                 // producer thread
//   Reading r;
//   while (queue.pop(r)) apply(r);       // consumer thread (the audio thread)

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace vyr::engine {

template <typename T, std::size_t Capacity>
class SingleProducerQueue
{
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "a power of two");
    static_assert(std::is_trivially_copyable<T>::value, "copied without constructors");

public:
    // Producer side. False when the queue is full.
    bool push(const T& item) noexcept
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) >= Capacity)
            return false;
        m_slots[tail & (Capacity - 1)] = item;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side. False when nothing is queued.
    bool pop(T& item) noexcept
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire))
            return false;
        item = m_slots[head & (Capacity - 1)];
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

    static constexpr std::size_t capacity() noexcept { return Capacity; }

private:
    std::array<T, Capacity> m_slots{};
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};

} // namespace vyr::engine
