#pragma once
// A fixed set of channel buffers of double samples, all the same length,
// allocated and zeroed at construction and never resized. The mixer keeps
// its working buffers in such sets: a larger block size gets a new set on
// the main thread, which is published to the audio thread and the old set
// retired through the release queue, so the audio thread never sees a buffer
// change length under it and never frees one.
//
//   vyr::ref_ptr<SampleBuffers> set(new SampleBuffers(16, 4096));   // main thread
//   double* left = set->channel(0);                                   // any thread holding the set
//
// Threads: built on the main thread; the samples belong to whoever the owner
// hands the set to (the audio thread for the mixer's sets).

#include "state/refcounted.h"

#include <cstdint>
#include <memory>

class SampleBuffers : public vyr::refcounted
{
public:
    SampleBuffers(int channels, int32_t frames);
    SampleBuffers(const SampleBuffers&) = delete;
    SampleBuffers& operator=(const SampleBuffers&) = delete;

    int channels() const noexcept { return m_channels; }
    int32_t frames() const noexcept { return m_frames; }
    // Channel index (0 to channels() - 1), frames() samples long.
    double* channel(int index) const noexcept { return m_data.get() + std::size_t(index) * std::size_t(m_frames); }

private:
    const int m_channels;
    const int32_t m_frames;
    const std::unique_ptr<double[]> m_data;
};
