#pragma once
// A capture endpoint (a sound card input). The audio thread moves the
// endpoint's newest packet into per-channel buffers at a frame offset.
//
// capture belongs to the audio thread of the owning combined device;
// everything else to the control side (see WASAPIDevice).

#include "devices/ChannelBufferSet.h"
#include "devices/WASAPIDevice.h"
#include "platform/AlsaPcmEndpoint.h"

class WASAPIInDevice : public WASAPIDevice, public vyrAudioInDevice
{
public:
    explicit WASAPIInDevice(vyr::platform::AudioEndpointPtr endpoint);
    explicit WASAPIInDevice(const vyr::platform::AlsaPcmInfo& pcm);
    ~WASAPIInDevice() override;

    // Audio thread. Reads the next packet, if one waits, into buffers from
    // frame offset on and sets frames to the frames stored. The buffers are
    // sized beforehand and never grow here: what does not fit is dropped
    // and counted. False when the stream is stopped or a call failed.
    bool capture(ChannelBufferSet& buffers, uint32_t& frames, uint32_t offset) noexcept;

protected:
    bool startStream() override;
    void stopStream() override;
    const char* logTag() const override { return "WASAPI In"; }
};

using WASAPIInDevicePtr = vyr::ref_ptr<WASAPIInDevice>;
