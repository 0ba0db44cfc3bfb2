#pragma once
// The host's side of vyrDeviceCallback: passes each device period to the
// registered vyrClient in blocks of at most 1024 frames and MIDI messages
// on unchanged. The host node derives from it.
//
// Every output channel is cleared for the whole period before the client
// runs, also when no client is registered, so nothing uninitialised is ever
// played. Long periods are cut into views of the device buffers (advanced
// pointers, no copies) held in arrays sized on the control side by
// audioDeviceAboutToStart; the audio thread never allocates. Should a period
// ever bring more channels than announced while it must be cut, the client
// sees only the announced channels (the rest stay silent) and
// channelOverflows() counts it.
//
// setClient is called once, before any device runs; the audio path reads
// the client atomically.

#include "devices/vyrDeviceCallback.h"

#include <atomic>
#include <cstdint>

class vyrClient;

class vyrHostCallback : public vyrDeviceCallback
{
public:
    vyrHostCallback();
    ~vyrHostCallback() override;
    vyrHostCallback(const vyrHostCallback&) = delete;
    vyrHostCallback& operator=(const vyrHostCallback&) = delete;

    void setClient(vyrClient* client) noexcept { _client.store(client, std::memory_order_release); }
    vyrClient* client() const noexcept { return _client.load(std::memory_order_acquire); }

    void audioDeviceIOCallback(vyrAudioDevice* device, int numInputs, const float* const* inputs,
                               int numOutputs, float* const* outputs, int frames) override;
    void deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages) override;
    void audioDeviceAboutToStart(int numInputs, int numOutputs) override;

    int maxBlockSize() const noexcept { return _maxBlockSize; }
    int splitCapacityIn() const noexcept { return _splitCapacityIn; }
    int splitCapacityOut() const noexcept { return _splitCapacityOut; }
    uint64_t channelOverflows() const noexcept { return _channelOverflows.load(std::memory_order_relaxed); }

protected:
    std::atomic<vyrClient*> _client{nullptr};
    const int _maxBlockSize = 1024;
    const float** _splitBufferIn = nullptr;
    float** _splitBufferOut = nullptr;
    int _splitCapacityIn = 0;
    int _splitCapacityOut = 0;
    std::atomic<uint64_t> _channelOverflows{0};
};
