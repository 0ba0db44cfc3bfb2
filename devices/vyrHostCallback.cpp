/*
 * Stands between the running device and the client: each audio period is silenced and then handed
 * on, whole if it fits the block size, otherwise in consecutive blocks. The blocks are described
 * by pointer arrays sized before the device starts, so the audio callback itself allocates
 * nothing. The client pointer is atomic and is loaded once per call, so one period goes to one
 * client throughout.
 */
#include "devices/vyrHostCallback.h"

#include "devices/vyrClient.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kInitialSplitCapacity = 6;
}

vyrHostCallback::vyrHostCallback()
    : _splitBufferIn(new const float*[kInitialSplitCapacity]()),
      _splitBufferOut(new float*[kInitialSplitCapacity]()),
      _splitCapacityIn(kInitialSplitCapacity),
      _splitCapacityOut(kInitialSplitCapacity)
{
}

vyrHostCallback::~vyrHostCallback()
{
    delete[] _splitBufferIn;
    delete[] _splitBufferOut;
}

// Must not overlap with audioDeviceIOCallback, which uses these arrays without a lock. Old
// contents are not copied, since every split period fills the arrays anew.
void vyrHostCallback::audioDeviceAboutToStart(int numInputs, int numOutputs)
{
    // Only grows: a later, smaller device keeps the larger arrays.
    if (numInputs > _splitCapacityIn) {
        delete[] _splitBufferIn;
        _splitBufferIn = new const float*[size_t(numInputs)]();
        _splitCapacityIn = numInputs;
    }
    if (numOutputs > _splitCapacityOut) {
        delete[] _splitBufferOut;
        _splitBufferOut = new float*[size_t(numOutputs)]();
        _splitCapacityOut = numOutputs;
    }
}

void vyrHostCallback::audioDeviceIOCallback(vyrAudioDevice* device, int numInputs,
                                            const float* const* inputs, int numOutputs,
                                            float* const* outputs, int frames)
{
    // Silence comes first, so channels the client leaves alone, or a period without a client, do
    // not play stale data.
    if (frames > 0 && outputs) {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c])
                std::memset(outputs[c], 0, size_t(frames) * sizeof(float));
    }
    vyrClient* client = _client.load(std::memory_order_acquire);
    if (!client)
        return;

    if (frames <= _maxBlockSize) {
        client->audioDeviceIOCallback(device, numInputs, inputs, numOutputs, outputs, frames);
        return;
    }

    // More channels than the arrays hold are counted and cut off, because growing them here would
    // allocate on the audio thread.
    if (numInputs > _splitCapacityIn || numOutputs > _splitCapacityOut)
        _channelOverflows.fetch_add(1, std::memory_order_relaxed);
    // A device without arrays on one side gives the client none there.
    const int ins = inputs ? std::clamp(numInputs, 0, _splitCapacityIn) : 0;
    const int outs = outputs ? std::clamp(numOutputs, 0, _splitCapacityOut) : 0;
    // Clears the full capacity, so slots beyond this period's channels hold no pointers from an
    // earlier one.
    std::fill(_splitBufferIn, _splitBufferIn + _splitCapacityIn, nullptr);
    std::fill(_splitBufferOut, _splitBufferOut + _splitCapacityOut, nullptr);
    if (ins > 0)
        std::copy(inputs, inputs + ins, _splitBufferIn);
    if (outs > 0)
        std::copy(outputs, outputs + outs, _splitBufferOut);
    const float* const* blockIn = ins > 0 ? _splitBufferIn : nullptr;
    float* const* blockOut = outs > 0 ? _splitBufferOut : nullptr;

    int remaining = frames;
    // With a block size of 512, 1200 frames go out as 512, 512 and 176, and 1024 as 512 and 512:
    // the strict comparison leaves the last block at least one frame. The block size must be
    // positive, or remaining would never shrink.
    while (remaining > _maxBlockSize) {
        client->audioDeviceIOCallback(device, ins, blockIn, outs, blockOut, _maxBlockSize);
        // Only our copies of the pointers advance; the device's own arrays stay as they were, and
        // null channels stay null.
        for (int c = 0; c < ins; ++c)
            if (_splitBufferIn[c])
                _splitBufferIn[c] += _maxBlockSize;
        for (int c = 0; c < outs; ++c)
            if (_splitBufferOut[c])
                _splitBufferOut[c] += _maxBlockSize;
        remaining -= _maxBlockSize;
    }
    client->audioDeviceIOCallback(device, ins, blockIn, outs, blockOut, remaining);
}

void vyrHostCallback::deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages)
{
    // Without a client the messages are dropped, not queued.
    if (vyrClient* client = _client.load(std::memory_order_acquire))
        client->deviceMessage(device, count, messages);
}
