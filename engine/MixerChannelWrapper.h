#pragma once
// The facade of one mixer channel, handed out by EngineWrapper::mixerChannel.
// It reaches the mixer device through a weak handle, so it does nothing once
// the device is gone. The channel operations arrive with the mixer.

#include "state/refcounted.h"

#include <cstdint>

class Device;

class MixerChannelWrapper
{
public:
    MixerChannelWrapper(Device* device, int32_t channel);
    virtual ~MixerChannelWrapper();
    MixerChannelWrapper(const MixerChannelWrapper&) = delete;
    MixerChannelWrapper& operator=(const MixerChannelWrapper&) = delete;

    int32_t channelIndex() const noexcept { return m_channel; }

private:
    vyr::weak_ref<Device> m_device;
    const int32_t m_channel;
};
