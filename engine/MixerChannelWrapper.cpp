#include "engine/MixerChannelWrapper.h"

#include "engine/Device.h"

MixerChannelWrapper::MixerChannelWrapper(Device* device, int32_t channel) : m_device(device), m_channel(channel) {}

MixerChannelWrapper::~MixerChannelWrapper() = default;
