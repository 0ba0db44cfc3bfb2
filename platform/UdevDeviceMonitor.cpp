/*
 * Reports USB arrivals and removals to a handler and counts sound cards, both through one udev
 * context. start opens a filtered netlink monitor and ties its descriptor to a socket notifier;
 * each wake-up drains the queued events in readEvents, which passes the recognised ones on.
 * Counting needs only the context, so it works without start.
 */
#include "platform/UdevDeviceMonitor.h"

#include <QSocketNotifier>

#include <libudev.h>
#include <unistd.h>

#include <cstring>

namespace vyr::platform {

UdevDeviceMonitor::UdevDeviceMonitor() : m_udev(udev_new()) {}

UdevDeviceMonitor::~UdevDeviceMonitor()
{
    // The notifier watches the monitor's descriptor, so it goes before the monitor that owns it.
    m_notifier.reset();
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

bool UdevDeviceMonitor::udevRunning()
{
    // udevd creates its control socket at start; without it no event is
    // ever broadcast, even though the netlink socket opens fine.
    return ::access("/run/udev/control", F_OK) == 0;
}

bool UdevDeviceMonitor::changeForAction(const char* action, DeviceChange* change)
{
    if (!action)
        return false;
    if (std::strcmp(action, "add") == 0) {
        *change = DeviceChange::Arrival;
        return true;
    }
    if (std::strcmp(action, "remove") == 0) {
        *change = DeviceChange::RemoveComplete;
        return true;
    }
    return false;
}

bool UdevDeviceMonitor::start(Handler handler)
{
    // A second start is refused while a monitor exists, and the first handler stays in place.
    if (!m_udev || m_monitor || !udevRunning())
        return false;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor)
        return false;
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        // Clearing the pointer lets start be tried again and keeps the destructor from releasing
        // the monitor twice.
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        return false;
    }
    m_handler = std::move(handler);
    m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    return true;
}

void UdevDeviceMonitor::readEvents()
{
    // The monitor socket is non-blocking: read until it runs dry.
    while (struct udev_device* dev = udev_monitor_receive_device(m_monitor)) {
        // Stays unset for other actions, so it is read only when known is true.
        DeviceChange change;
        const bool known = changeForAction(udev_device_get_action(dev), &change);
        udev_device_unref(dev);
        if (known && m_handler)
            m_handler(change);
    }
}

std::optional<int> UdevDeviceMonitor::countMultimediaDevices()
{
    if (!m_udev)
        return std::nullopt;
    struct udev_enumerate* e = udev_enumerate_new(m_udev);
    if (!e)
        return std::nullopt;
    // -1 marks a failed query, which keeps it apart from a successful scan that finds 0 cards.
    int count = -1;
    // The name pattern accepts "card0" but not a card's other sound nodes, such as "controlC0" or
    // "pcmC0D0p", so each card counts once.
    if (udev_enumerate_add_match_subsystem(e, "sound") >= 0 && udev_enumerate_add_match_sysname(e, "card[0-9]*") >= 0
        && udev_enumerate_scan_devices(e) >= 0) {
        count = 0;
        for (struct udev_list_entry* it = udev_enumerate_get_list_entry(e); it; it = udev_list_entry_get_next(it))
            ++count;
    }
    udev_enumerate_unref(e);
    if (count < 0)
        return std::nullopt;
    return count;
}

} // namespace vyr::platform
