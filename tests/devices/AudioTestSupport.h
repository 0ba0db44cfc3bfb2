#pragma once
// Small fixtures shared by the audio device tests: a client that records
// what the host hands it, the log capture, and waiting with a deadline.

#include "tests/support/LogCapture.h"

#include "devices/vyrClient.h"
#include "devices/vyrHostCallback.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace audiotest {

// Polls cond every millisecond until it holds or timeoutMs passes.
inline bool waitFor(const std::function<bool()>& cond, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One client call as the client saw it. Preallocated, so recording on the
// audio thread allocates nothing.
struct Call
{
    int numInputs = 0;
    int numOutputs = 0;
    int frames = 0;
    const float* in0 = nullptr;
    float* out0 = nullptr;
    bool inputsNull = false;
    bool outputsWereClear = true;
};

class RecordingClient : public vyrClient
{
public:
    explicit RecordingClient(vyrHostCallback* host, size_t capacity = 4096)
        : vyrClient(host), m_calls(capacity) {}

    void audioDeviceIOCallback(vyrAudioDevice*, int numInputs, const float* const* inputs,
                               int numOutputs, float* const* outputs, int frames) override
    {
        const int n = m_count.load(std::memory_order_relaxed);
        if (n < int(m_calls.size())) {
            Call& c = m_calls[size_t(n)];
            c.numInputs = numInputs;
            c.numOutputs = numOutputs;
            c.frames = frames;
            c.inputsNull = inputs == nullptr;
            c.in0 = inputs && numInputs > 0 ? inputs[0] : nullptr;
            c.out0 = numOutputs > 0 ? outputs[0] : nullptr;
            for (int ch = 0; ch < numOutputs; ++ch)
                for (int i = 0; i < frames; ++i)
                    if (outputs[ch][i] != 0.0f)
                        c.outputsWereClear = false;
        }
        if (onAudio)
            onAudio(numInputs, inputs, numOutputs, outputs, frames);
        m_count.store(n + 1, std::memory_order_release);
    }

    void deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages) override
    {
        lastMessageDevice = device;
        lastMessageCount = count;
        lastMessages = messages;
    }

    void devicesChanged(const vyrIdentifiedDeviceList&) override {}

    int count() const { return m_count.load(std::memory_order_acquire); }
    const Call& call(int i) const { return m_calls[size_t(i)]; }

    // Runs on the audio thread after recording; must not allocate.
    std::function<void(int, const float* const*, int, float* const*, int)> onAudio;

    vyrDevice* lastMessageDevice = nullptr;
    int lastMessageCount = -1;
    const vyrMidiMessage* lastMessages = nullptr;

private:
    std::vector<Call> m_calls;
    std::atomic<int> m_count{0};
};

} // namespace audiotest
