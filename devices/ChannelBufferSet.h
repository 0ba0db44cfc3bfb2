#pragma once
// Per-channel float buffers of the audio path: one array per channel, never
// interleaved. The combined device owns two (outputs and inputs); the
// callback receives the arrays themselves. Sized on the control side while
// the audio thread is kept out; the audio thread only reads and writes
// samples. New samples start at 0.0.

#include <cstdint>

class ChannelBufferSet
{
public:
    ChannelBufferSet() = default;
    ~ChannelBufferSet() { release(); }
    ChannelBufferSet(const ChannelBufferSet&) = delete;
    ChannelBufferSet& operator=(const ChannelBufferSet&) = delete;

    // Grows the set to at least channels x frames; never shrinks. With keep
    // and an unchanged channel count the samples survive; otherwise the set
    // is rebuilt (a smaller channel count with more frames gives the smaller
    // count). False when nothing had to change.
    bool ensure(uint32_t channels, uint32_t frames, bool keep);
    void release();
    // Writes 0.0 to frames [from, to) of every channel.
    void clear(uint32_t from, uint32_t to) noexcept;

    float** channels = nullptr;
    uint32_t channelCount = 0;
    uint32_t frameCount = 0;
};
