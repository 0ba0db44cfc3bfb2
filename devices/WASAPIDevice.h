#pragma once
// One sound card endpoint (an output or an input) seen as an audio device.
// It reads what the system needs to know once, at construction, through
// our endpoint layer (platform/AudioEndpoint.h): the name, the direction,
// the hardware behind it (bus, vendor and product as device properties),
// the channel count, the accepted rates and the buffer size of one period.
// Later it opens and closes the endpoint's event-driven stream when the
// combined device that drives it asks. WASAPIOutDevice and WASAPIInDevice
// add the direction and the sample transfer.
//
// Threads: construction, start, stop and setBufferSize run on the control
// side. The audio thread of the owning WASAPICombinedDevice uses the stream
// (event, transfer) only while isRunning() and while it holds the owner's
// busy counter; stop takes that counter before it tears the stream down.
// Problems met on the audio thread are counted, never logged there;
// reportCounters() writes them out from the control side.

#include "devices/vyrAudioDevice.h"
#include "platform/AudioEndpoint.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

class WASAPICombinedDevice;

class WASAPIDevice : public virtual vyrAudioDevice
{
public:
    // Device-name prefixes shared by the device classes, the enumerators
    // and the device manager.
    static constexpr const char* OutputPrefix = "Audio::Out::WASAPI::";
    static constexpr const char* InputPrefix = "Audio::In::WASAPI::";
    static constexpr const char* MidiPrefix = "Midi::";
    static constexpr const char* MidiInSuffix = "In::";
    static constexpr const char* MidiOutSuffix = "Out::";

    ~WASAPIDevice() override;

    QString getName() const override;
    QString getQualifiedName() const override;
    int getNumChannels() const override;
    int getSampleRate() const override;
    int getBufferSize() const override;
    QList<int> getSampleRates() const override;
    QList<int> getBufferSizes() const override;
    // A rate of the list: the stream (re)opens with it. The stream runs at
    // the rate read at construction until then, or at the mix rate when the
    // chosen one is refused at the opening.
    bool setSampleRate(int rate) override;
    bool setBufferSize(int frames) override;
    bool start() override;
    void stop() override;
    bool isDefault() const override;
    void setDefault(bool isDefault) override;

    virtual void setQualifiedName(const QString& name);
    virtual void attachTo(WASAPICombinedDevice* owner);
    // Clears the owner when it is the one given; returns the owner it had.
    virtual WASAPICombinedDevice* detachFrom(WASAPICombinedDevice* owner);
    // True for success codes. Failures are logged on the control side and
    // counted on the audio thread.
    virtual bool checkResult(int code) const;
    virtual bool failed(int code) const { return !checkResult(code); }
    virtual bool succeeded(int code) const { return checkResult(code); }

    // The fields a connected-device id gives: bus type (upper case), and
    // vendor and device numbers as 4 lower-case hex digits (both or none).
    struct ConnectedIdFields
    {
        QString type;
        QString vendor;
        QString device;
    };
    static ConnectedIdFields parseConnectedDeviceId(const QString& id);

    QString getConnectedDeviceId() const;
    const vyr::platform::AudioEndpointPtr& endpoint() const noexcept { return m_endpoint; }
    bool isRunning() const noexcept { return m_running.load(std::memory_order_acquire); }

    // Of the running stream (set before isRunning() turns true).
    int streamChannels() const noexcept { return m_streamChannels.load(std::memory_order_acquire); }
    uint32_t streamBufferFrames() const noexcept { return m_streamBufferFrames.load(std::memory_order_acquire); }

    // The period event, for the audio thread: no descriptors while stopped.
    int eventDescriptors(pollfd* fds, int space) const noexcept;
    bool eventSignalled(pollfd* fds, int count) noexcept;
    // A period already due, taken without waiting for the event.
    bool takeDuePeriod() noexcept;

    // Writes what the audio thread counted since the last report.
    void reportCounters();

protected:
    explicit WASAPIDevice(vyr::platform::AudioEndpointPtr endpoint);

    // Gets the direction's service and starts the stream / stops it again.
    virtual bool startStream() = 0;
    virtual void stopStream() = 0;
    // Direction prefix of this device's log lines ("WASAPI Out", "WASAPI In").
    virtual const char* logTag() const = 0;

    vyr::platform::AudioClient* audioClient() const noexcept { return m_client.get(); }

    struct Counters
    {
        std::atomic<uint64_t> zeroBuffer{0};    // render found no free space
        std::atomic<uint64_t> lackOfSpace{0};   // render found less space than the period
        std::atomic<uint64_t> failedCalls{0};   // endpoint calls that failed on the audio thread
        std::atomic<int> lastFailure{0};
        std::atomic<uint64_t> framesDropped{0}; // captured frames that did not fit
        std::atomic<uint64_t> xrunsBefore{0};   // of streams already closed
    };
    mutable Counters m_counters;

private:
    bool init();
    vyr::ref_ptr<WASAPICombinedDevice> owner() const;

    const vyr::platform::AudioEndpointPtr m_endpoint;
    std::unique_ptr<vyr::platform::AudioClient> m_client;
    QString m_name;
    QString m_qualifiedName;
    QString m_connectedId;
    std::set<uint32_t> m_sampleRates;
    std::set<uint32_t> m_bufferSizes;
    int m_channels = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bufferSize = 0;
    // Written by start on the control side while the audio thread may look
    // at a stopped endpoint.
    std::atomic<int> m_streamChannels{0};
    std::atomic<uint32_t> m_streamBufferFrames{0};
    mutable std::mutex m_ownerLock; // control side only
    vyr::weak_ref<WASAPICombinedDevice> m_owner;
    std::atomic<bool> m_default{false};
    std::atomic<bool> m_running{false};

    struct Reported
    {
        uint64_t zeroBuffer = 0, lackOfSpace = 0, failedCalls = 0, framesDropped = 0, xruns = 0, lateWindows = 0;
    } m_reported;
};

using WASAPIDevicePtr = vyr::ref_ptr<WASAPIDevice>;
