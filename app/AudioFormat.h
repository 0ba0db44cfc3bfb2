#pragma once
// The audio format the client hands to the engine root when it starts and
// whenever the host's sample rate changes: the sample rate and the device's
// block size. A plain value.

#include <cstdint>

struct AudioFormat
{
    // Hz.
    uint32_t sampleRate = 0;
    // Frames.
    uint32_t blockSize = 0;
};
