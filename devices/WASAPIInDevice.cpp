/*
 * Runs a capture stream on the AudioClient that the base class hands out, one packet for each
 * capture call. A packet is borrowed from the client, split from interleaved samples into
 * channels, and given back. Frames beyond the caller's buffers go into the dropped counter.
 */
#include "devices/WASAPIInDevice.h"

#include <algorithm>

using namespace vyr::platform;

WASAPIInDevice::WASAPIInDevice(AudioEndpointPtr endpoint) : WASAPIDevice(std::move(endpoint)) {}

WASAPIInDevice::WASAPIInDevice(const AlsaPcmInfo& pcm)
    : WASAPIDevice(std::make_shared<AlsaPcmEndpoint>(pcm))
{
}

WASAPIInDevice::~WASAPIInDevice()
{
    // A running capture stream keeps its endpoint's threads going: stop it.
    if (isRunning())
        stop();
}

bool WASAPIInDevice::startStream()
{
    AudioClient* client = audioClient();
    return client && succeeded(client->startStream());
}

void WASAPIInDevice::stopStream()
{
    if (AudioClient* client = audioClient())
        client->stopStream();
}

bool WASAPIInDevice::capture(ChannelBufferSet& buffers, uint32_t& frames, uint32_t offset) noexcept
{
    AudioClient* client = isRunning() ? audioClient() : nullptr;
    if (!client)
        return false;
    uint32_t packet = 0;
    if (!checkResult(client->getNextPacketSize(packet)))
        return false;
    // No waiting packet counts as success: buffers and frames stay as the caller had them.
    if (packet == 0)
        return true;
    float* data = nullptr;
    uint32_t got = 0, flags = 0;
    if (!checkResult(client->getCaptureBuffer(data, got, flags)))
        return false;
    // With frameCount 480 and offset 400 there is room for 80, so a packet of 128 stores 80 and
    // drops 48. An offset past the end gives 0 instead of wrapping.
    const uint32_t room = offset < buffers.frameCount ? buffers.frameCount - offset : 0;
    const uint32_t stored = std::min(got, room);
    if (stored < got)
        m_counters.framesDropped.fetch_add(got - stored, std::memory_order_relaxed);
    const int n = streamChannels();
    const int kept = std::min(n, int(buffers.channelCount));
    const bool silent = (flags & AudioBufferSilent) != 0;
    for (int c = 0; c < kept; ++c) {
        float* dst = buffers.channels[c] + offset;
        if (silent) {
            std::fill(dst, dst + stored, 0.0f);
        } else {
            const float* src = data + c;
            for (uint32_t j = 0; j < stored; ++j)
                dst[j] = src[size_t(j) * size_t(n)];
        }
    }
    // The release names got, not stored, since the packet is consumed whole.
    if (!checkResult(client->releaseCaptureBuffer(got)))
        return false;
    frames = stored;
    return true;
}
