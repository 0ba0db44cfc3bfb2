#pragma once
// The ring of stereo frames between the audio thread, which records the
// master into it, and the recorder's writer thread, which drains it into
// the file. One producer and one consumer; each side owns its own running
// frame counter and reads the other's, so neither ever waits.
//
//   vyr::ref_ptr<CircularBuffer> ring(new CircularBuffer(44100));   // main thread
//   ring->write(left, right, n);        // audio thread: stores what fits
//   ring->read(left, right, block);     // writer thread: takes what is there
//
// A full ring keeps its unread frames: write stores only what fits and
// returns how much that was. The ring is sized once at construction; an
// owner that needs a larger one builds a new ring and retires the old one
// through a release queue.

#include "state/refcounted.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CircularBuffer : public virtual vyr::refcounted
{
public:
    explicit CircularBuffer(int32_t capacity);
    ~CircularBuffer() override = default;
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    int32_t capacity() const noexcept { return m_capacity; }
    // Producer: stores up to count frames after the unread ones; returns
    // how many fitted.
    int32_t write(const double* left, const double* right, int32_t count) noexcept;
    // Consumer: takes up to count of the oldest unread frames; returns how many.
    int32_t read(double* left, double* right, int32_t count) noexcept;
    // Unread frames (exact for either side, a lower bound for others).
    int32_t count() const noexcept;
    // Consumer: forgets the unread frames; returns how many.
    int32_t clear() noexcept;
    // Frames ever written and ever read. A position names a frame for good,
    // so the producer can tell the consumer where something begins.
    uint64_t writtenPosition() const noexcept { return m_written.load(std::memory_order_acquire); }
    uint64_t readPosition() const noexcept { return m_read.load(std::memory_order_acquire); }

private:
    const int32_t m_capacity;
    std::vector<double> m_left;
    std::vector<double> m_right;
    // Frames ever written and ever read: the producer advances the first,
    // the consumer the second.
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_read{0};
};
