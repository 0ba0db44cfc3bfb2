#pragma once
// Hears USB devices come and go through udev's monitor, on the main
// thread's event loop, and counts the sound cards through udev's device
// list. Only usable where udev runs (udevRunning()); start() answers false
// and the monitor stays deaf otherwise.

#include "platform/DeviceChangeSource.h"

#include <memory>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace vyr::platform {

class UdevDeviceMonitor final : public DeviceChangeSource
{
public:
    UdevDeviceMonitor();
    ~UdevDeviceMonitor() override;

    static bool udevRunning();

    bool start(Handler handler) override;
    std::optional<int> countMultimediaDevices() override;
    std::string kind() const override { return "udev"; }

    // Maps a udev action on a USB device to a change; false for actions
    // that are not an arrival or a removal ("bind", "change", ...).
    static bool changeForAction(const char* action, DeviceChange* change);

private:
    void readEvents();

    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Handler m_handler;
};

} // namespace vyr::platform
