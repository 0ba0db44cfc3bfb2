#pragma once
// The buffers the audio entry hands to the mixer: a stereo pair of channel
// buffers of 32-bit float samples, and sets of four such pairs (one per deck,
// or per external output). A pair whose left or right buffer is null is
// skipped. The buffers belong to the audio device and are valid only during
// the buffer's call on the audio thread.

#include <array>

struct ChannelPair
{
    float* left = nullptr;
    float* right = nullptr;

    bool isNull() const noexcept { return !left || !right; }
};

using ChannelPairs = std::array<ChannelPair, 4>;
