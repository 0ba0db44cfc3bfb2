#pragma once
// Where the hot-plug detector hears that a device came or went, and how it
// counts the multimedia devices present. On Linux that is a udev monitor on
// USB devices where udev runs, else a poll of the sound-card list and of the
// mount table; tests feed the polling source with snapshots of their own.
// Sources live on the main thread and call their handler there.

#include "platform/DeviceSnapshot.h"
#include "platform/OneShotTimers.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vyr::platform {

enum class DeviceChange {
    Arrival,        // a device arrived
    RemoveQuery,    // the platform asks whether a device may go
    RemovePending,  // a device is going
    RemoveComplete, // a device has gone
};

class DeviceChangeSource
{
public:
    using Handler = std::function<void(DeviceChange)>;
    virtual ~DeviceChangeSource() = default;
    // Starts listening; false when the source cannot listen (it stays deaf).
    virtual bool start(Handler handler) = 0;
    // The number of multimedia devices present; empty when it cannot be read.
    virtual std::optional<int> countMultimediaDevices() = 0;
    virtual std::string kind() const = 0;
};

// Polls snapshots at an interval and reports an arrival when anything was
// added and a completed removal when anything was removed (both when both).
// A snapshot that is not ok is skipped and leaves the last good one in place.
class PollingDeviceMonitor final : public DeviceChangeSource
{
public:
    using SnapshotProvider = std::function<DeviceSnapshot()>;
    static constexpr int DefaultIntervalMs = 1000;

    PollingDeviceMonitor(SnapshotProvider provider, std::shared_ptr<OneShotTimers> timers,
                         int intervalMs = DefaultIntervalMs);
    ~PollingDeviceMonitor() override;

    bool start(Handler handler) override;
    std::optional<int> countMultimediaDevices() override;
    std::string kind() const override { return "polling"; }

    // One poll now, as the timer would do it.
    void poll();

private:
    void schedule();

    SnapshotProvider m_provider;
    std::shared_ptr<OneShotTimers> m_timers;
    int m_intervalMs;
    Handler m_handler;
    DeviceSnapshot m_last;
    OneShotTimers::Id m_timer = 0;
};

// udev's monitor where udev runs, else polling of the system snapshot.
std::unique_ptr<DeviceChangeSource> createSystemDeviceChangeSource(std::shared_ptr<OneShotTimers> timers);

} // namespace vyr::platform
