#pragma once
// A render endpoint (a sound card output). The audio thread asks it for the
// frames free in its buffer and renders the engine's per-channel buffers
// into the endpoint's interleaved one, unchanged (no scaling or clipping).
//
//   vyr::ref_ptr<WASAPIOutDevice> out(new WASAPIOutDevice(
//       vyr::platform::AlsaPcmEndpoint::forCardDevice(1, 0, vyr::platform::AudioFlow::Render)));
//
// render and framesFree belong to the audio thread of the owning combined
// device; everything else to the control side (see WASAPIDevice).

#include "devices/WASAPIDevice.h"
#include "platform/AlsaPcmEndpoint.h"

class WASAPIOutDevice : public vyrAudioOutDevice, public WASAPIDevice
{
public:
    explicit WASAPIOutDevice(vyr::platform::AudioEndpointPtr endpoint);
    // An endpoint over an ALSA PCM (the enumerator's way in).
    explicit WASAPIOutDevice(const vyr::platform::AlsaPcmInfo& pcm);
    ~WASAPIOutDevice() override;

    // Frames free in the render buffer as the audio thread last saw them;
    // 0 while the stream is stopped.
    int getBufferSize() const override;

    // Audio thread.
    uint32_t framesFree() noexcept;
    bool render(const float* const* channels, uint32_t frames) noexcept;

protected:
    bool startStream() override;
    void stopStream() override;
    const char* logTag() const override { return "WASAPI Out"; }

private:
    std::atomic<uint32_t> m_lastFree{0};
};

using WASAPIOutDevicePtr = vyr::ref_ptr<WASAPIOutDevice>;
