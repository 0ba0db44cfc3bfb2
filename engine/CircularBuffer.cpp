/*
 * Holds the frames in two parallel arrays and finds a slot as a running total modulo the capacity.
 * The difference of the totals is 0 when empty and the capacity when full, so no slot is kept
 * spare. Each side loads its own total relaxed, as it alone stores it, and the other's with
 * acquire, pairing with the release store.
 */
#include "engine/CircularBuffer.h"

#include <algorithm>

// At least one slot, so the modulo never divides by zero.
CircularBuffer::CircularBuffer(int32_t capacity)
    : m_capacity(std::max<int32_t>(capacity, 1)), m_left(std::size_t(m_capacity), 0.0),
      m_right(std::size_t(m_capacity), 0.0)
{
}

int32_t CircularBuffer::write(const double* left, const double* right, int32_t count) noexcept
{
    const uint64_t written = m_written.load(std::memory_order_relaxed);
    const uint64_t unread = written - m_read.load(std::memory_order_acquire);
    // With capacity 8, 13 written and 7 read, 6 are unread: a count of 5 is cut to 2, for slots 5
    // and 6.
    const int32_t n = std::clamp<int32_t>(count, 0, m_capacity - int32_t(unread));
    int32_t at = int32_t(written % uint64_t(m_capacity));
    for (int32_t i = 0; i < n; ++i) {
        m_left[std::size_t(at)] = left[i];
        m_right[std::size_t(at)] = right[i];
        if (++at == m_capacity)
            at = 0;
    }
    // Published after the samples: the consumer reads only what is complete.
    m_written.store(written + uint64_t(n), std::memory_order_release);
    return n;
}

int32_t CircularBuffer::read(double* left, double* right, int32_t count) noexcept
{
    const uint64_t done = m_read.load(std::memory_order_relaxed);
    const uint64_t available = m_written.load(std::memory_order_acquire) - done;
    const int32_t n = std::clamp<int32_t>(count, 0, int32_t(std::min<uint64_t>(available, uint64_t(m_capacity))));
    int32_t at = int32_t(done % uint64_t(m_capacity));
    for (int32_t i = 0; i < n; ++i) {
        left[i] = m_left[std::size_t(at)];
        right[i] = m_right[std::size_t(at)];
        if (++at == m_capacity)
            at = 0;
    }
    // Released after the copy: the producer may then overwrite those slots.
    m_read.store(done + uint64_t(n), std::memory_order_release);
    return n;
}

int32_t CircularBuffer::count() const noexcept
{
    // Read total first: loaded second, it could have passed an older written total and made the
    // difference negative.
    const uint64_t read = m_read.load(std::memory_order_acquire);
    return int32_t(m_written.load(std::memory_order_acquire) - read);
}

int32_t CircularBuffer::clear() noexcept
{
    const uint64_t read = m_read.load(std::memory_order_relaxed);
    const uint64_t written = m_written.load(std::memory_order_acquire);
    // Frames written after the load above stay unread.
    m_read.store(written, std::memory_order_release);
    return int32_t(written - read);
}
