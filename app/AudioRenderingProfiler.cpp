/*
 * Turns the start and end times that the header's inline methods store into a load, once per
 * buffer.
 */
#include "app/AudioRenderingProfiler.h"

AudioRenderingProfiler::AudioRenderingProfiler(const HighPerformanceTimer::Clock& source) : clock(QString(), source) {}

void AudioRenderingProfiler::beginBuffer(uint32_t frames, uint32_t rate) noexcept
{
    // Still the previous buffer's duration: 0.004 s of work in 0.01 s stores 0.4.
    if (bufferDuration > 0.0)
        m_load.store((processEnd - processStart) / bufferDuration, std::memory_order_release);
    blockSize = frames;
    sampleRate = rate;
    bufferDuration = rate > 0 ? double(frames) / double(rate) : 0.0;
}
