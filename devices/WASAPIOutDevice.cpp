/*
 * Plays per-channel audio into an endpoint's interleaved buffer. The audio thread polls framesFree
 * and then calls render, which measures the space again and writes all the frames asked for or
 * none. m_lastFree carries the latest free count to getBufferSize, so that a control-side caller
 * needs no client call.
 */
#include "devices/WASAPIOutDevice.h"

using namespace vyr::platform;

WASAPIOutDevice::WASAPIOutDevice(AudioEndpointPtr endpoint) : WASAPIDevice(std::move(endpoint)) {}

WASAPIOutDevice::WASAPIOutDevice(const AlsaPcmInfo& pcm)
    : WASAPIDevice(std::make_shared<AlsaPcmEndpoint>(pcm))
{
}

WASAPIOutDevice::~WASAPIOutDevice()
{
    // Stop here, because the base destructor can no longer reach this class's stopStream.
    if (isRunning())
        stop();
}

int WASAPIOutDevice::getBufferSize() const
{
    return isRunning() ? int(m_lastFree.load(std::memory_order_relaxed)) : 0;
}

bool WASAPIOutDevice::startStream()
{
    AudioClient* client = audioClient();
    if (!client || failed(client->startStream()))
        return false;
    uint32_t frames = 0;
    // A failed size query does not fail the start; framesFree stores a fresh value later.
    if (client->getBufferSize(frames) >= 0)
        m_lastFree.store(frames, std::memory_order_relaxed);
    return true;
}

void WASAPIOutDevice::stopStream()
{
    if (AudioClient* client = audioClient())
        client->stopStream();
    m_lastFree.store(0, std::memory_order_relaxed);
}

uint32_t WASAPIOutDevice::framesFree() noexcept
{
    AudioClient* client = isRunning() ? audioClient() : nullptr;
    if (!client)
        return 0;
    uint32_t size = 0, queued = 0;
    if (!checkResult(client->getBufferSize(size)) || !checkResult(client->getCurrentPadding(queued)))
        return 0;
    const uint32_t free = size > queued ? size - queued : 0;
    m_lastFree.store(free, std::memory_order_relaxed);
    return free;
}

bool WASAPIOutDevice::render(const float* const* channels, uint32_t frames) noexcept
{
    AudioClient* client = isRunning() ? audioClient() : nullptr;
    if (!client)
        return false;
    uint32_t size = 0, queued = 0;
    if (!checkResult(client->getBufferSize(size)) || !checkResult(client->getCurrentPadding(queued)))
        return false;
    // A size of 960 with 700 queued leaves 260; the test keeps the unsigned subtraction from
    // wrapping.
    const uint32_t free = size > queued ? size - queued : 0;
    if (free == 0) {
        m_counters.zeroBuffer.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // With 200 free and 256 asked for, nothing is written and lackOfSpace grows by one; a full
    // buffer counts under zeroBuffer instead.
    if (free < frames) {
        m_counters.lackOfSpace.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    float* data = nullptr;
    if (!checkResult(client->getBuffer(frames, data)))
        return false;
    const int n = streamChannels();
    // With two channels, frame 3 of channel 1 lands at data[7].
    for (int c = 0; c < n; ++c) {
        const float* src = channels[c];
        float* dst = data + c;
        for (uint32_t i = 0; i < frames; ++i)
            dst[size_t(i) * size_t(n)] = src[i];
    }
    return checkResult(client->releaseBuffer(frames));
}
