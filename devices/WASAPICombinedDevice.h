#pragma once
// The combined device of sound card endpoints, and the audio thread that
// runs them: once per output period it waits for the endpoints' events,
// reads the input's new frames, calls the device callback with per-channel
// float buffers and renders the result into the output endpoint.
//
//   vyr::ref_ptr<WASAPICombinedDevice> dev(new WASAPICombinedDevice(&host));
//   dev->addDevice(out.get(), true);   // one output, optionally one input
//   dev->start();
//
// The audio thread runs from construction to destruction. It never locks,
// allocates, logs or blocks on the control side: the two sides meet through
// the busy counter, which the thread holds for one cycle at a time and only
// takes when it is free; the control side (addDevice, removeDevice, an
// endpoint's stop and start) raises it, wakes the thread and waits, with a
// time-out, until no cycle is in progress. Buffers are sized on the control
// side when an endpoint starts; what goes wrong in a cycle is counted and
// written out by reportCounters(), which the owner calls at idle.

#include "devices/ChannelBufferSet.h"
#include "devices/vyrCombinedDevice.h"
#include "platform/AutoResetEvent.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class WASAPIDevice;

class WASAPICombinedDevice : public vyrCombinedDevice
{
public:
    struct Options
    {
        // Ask for SCHED_FIFO; refused or not, the thread runs.
        bool realtimePriority = true;
        // How long the control side waits for the audio thread to yield.
        int handshakeTimeoutMs = 2000;
    };

    struct Stats
    {
        std::atomic<uint64_t> cycles{0};
        std::atomic<uint64_t> callbacks{0};
        std::atomic<uint64_t> framesCalled{0};
        std::atomic<uint64_t> waitTimeouts{0};
        std::atomic<uint64_t> waitFailures{0};
        std::atomic<int> lastWaitError{0};
        std::atomic<uint64_t> captureShortfalls{0}; // periods padded with silence
        std::atomic<uint64_t> framesPadded{0};
        std::atomic<int> realtime{-1};              // -1 not asked, 0 refused, 1 granted
    };

    explicit WASAPICombinedDevice(vyrDeviceCallback* callback);
    WASAPICombinedDevice(vyrDeviceCallback* callback, Options options);
    ~WASAPICombinedDevice() override;

    QList<int> getSampleRates() const override;
    QList<int> getBufferSizes() const override;
    // Replaces the listed device of the same direction; a device of the
    // other direction stays, so one input and one output run as a pair.
    bool addDevice(vyrDevice* device, bool makeMain) override;

    bool startAudioThread();
    void stopAudioThread();
    bool isAudioThreadRunning() const noexcept { return m_thread != nullptr; }

    // The control side's half of the busy-counter handshake. acquireBusy
    // returns false (and holds nothing) when the audio thread did not yield
    // within the time-out.
    bool acquireBusy();
    void releaseBusy();

    // Called by an endpoint's start, before its stream runs: sizes the
    // buffers and tells the callback the channel counts to come.
    bool prepareStream(WASAPIDevice* endpoint);

    const Stats& stats() const noexcept { return m_stats; }
    // Writes what the audio thread counted since the last report, for this
    // device and its endpoints. Control side (idle).
    void reportCounters();

    // The buffers the callback sees (for inspection: the audio thread owns
    // their contents while it runs).
    const ChannelBufferSet& outputBufferSet() const noexcept { return outputBuffers; }
    const ChannelBufferSet& inputBufferSet() const noexcept { return inputBuffers; }

protected:
    bool beginListChange() override { return acquireBusy(); }
    void endListChange() override { releaseBusy(); }

private:
    // The buffers and the callback's arrays grown for the endpoint's
    // stream; the caller holds the busy counter.
    void sizeBuffersFor(WASAPIDevice* endpoint);
    void audioThread(int generation);
    void runCycle(int generation);
    bool current(int generation) const noexcept
    {
        return generation == threadGeneration.load(std::memory_order_acquire);
    }

    ChannelBufferSet outputBuffers;
    ChannelBufferSet inputBuffers;
    std::unique_ptr<std::thread> m_thread;
    std::atomic<int> threadGeneration{0};
    std::atomic<int> busyCount{0};

    const Options m_options;
    std::mutex m_controlBusy; // one control-side holder at a time
    vyr::platform::AutoResetEvent m_wake;
    Stats m_stats;

    // Sizes announced by started endpoints; control side, under the busy counter.
    uint32_t m_outFrames = 0;
    uint32_t m_inFrames = 0;
    uint32_t m_outChannels = 0;
    uint32_t m_inChannels = 0;

    struct Reported
    {
        uint64_t waitFailures = 0, captureShortfalls = 0;
        bool realtime = false;
    } m_reported;
};

using WASAPICombinedDevicePtr = vyr::ref_ptr<WASAPICombinedDevice>;
