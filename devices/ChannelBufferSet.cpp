/*
 * Allocates, regrows and zeroes separate sample arrays per channel; ensure updates the counts
 * last, because the copy and release still need the old ones.
 */
#include "devices/ChannelBufferSet.h"

#include <algorithm>
#include <cstring>

bool ChannelBufferSet::ensure(uint32_t newChannels, uint32_t frames, bool keep)
{
    if (newChannels <= channelCount && frames <= frameCount)
        return false;
    // Past the early return, an equal channel count means frames exceeds frameCount, so the copy
    // fits. Growing 256 to 512 frames keeps samples 0 to 255 and leaves 256 to 511 at zero.
    if (keep && newChannels == channelCount) {
        for (uint32_t c = 0; c < channelCount; ++c) {
            float* grown = new float[frames]();
            std::memcpy(grown, channels[c], size_t(frameCount) * sizeof(float));
            delete[] channels[c];
            channels[c] = grown;
        }
    } else {
        release();
        channels = new float*[newChannels]();
        for (uint32_t c = 0; c < newChannels; ++c)
            channels[c] = new float[frames]();
    }
    channelCount = newChannels;
    frameCount = frames;
    return true;
}

void ChannelBufferSet::release()
{
    for (uint32_t c = 0; c < channelCount; ++c)
        delete[] channels[c];
    delete[] channels;
    channels = nullptr;
    channelCount = 0;
    frameCount = 0;
}

void ChannelBufferSet::clear(uint32_t from, uint32_t to) noexcept
{
    to = std::min(to, frameCount);
    if (from >= to)
        return;
    for (uint32_t c = 0; c < channelCount; ++c)
        std::memset(channels[c] + from, 0, size_t(to - from) * sizeof(float));
}
