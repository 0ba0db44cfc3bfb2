/*
 * Reports device arrivals and removals by comparing snapshots taken at intervals, for systems
 * where udev is not running; with udev, the factory picks its monitor instead. Each one-shot timer
 * polls and then arms the next, so polls do not overlap.
 */
#include "platform/DeviceChangeSource.h"

#include "platform/UdevDeviceMonitor.h"

namespace vyr::platform {

PollingDeviceMonitor::PollingDeviceMonitor(SnapshotProvider provider, std::shared_ptr<OneShotTimers> timers,
                                           int intervalMs)
    : m_provider(std::move(provider)), m_timers(std::move(timers)), m_intervalMs(intervalMs > 0 ? intervalMs : 1)
{
}

PollingDeviceMonitor::~PollingDeviceMonitor()
{
    if (m_timer)
        m_timers->cancel(m_timer);
}

bool PollingDeviceMonitor::start(Handler handler)
{
    if (!m_provider || !m_timers)
        return false;
    m_handler = std::move(handler);
    // Devices present at the start become the baseline and are not reported.
    m_last = m_provider();
    schedule();
    return true;
}

void PollingDeviceMonitor::schedule()
{
    m_timer = m_timers->start(m_intervalMs, [this] {
        // This timer has fired, so the destructor must not cancel its id.
        m_timer = 0;
        poll();
        schedule();
    });
}

void PollingDeviceMonitor::poll()
{
    DeviceSnapshot now = m_provider();
    // m_last stays, so a change during the failure is found by the next good poll.
    if (!now.ok)
        return;
    if (!m_last.ok) { // nothing good to compare with yet
        m_last = std::move(now);
        return;
    }
    // Most polls find the same picture: nothing to sort and compare then.
    if (now.soundCards == m_last.soundCards && now.mounts == m_last.mounts)
        return;
    const DeviceSnapshotChange change = compareSnapshots(m_last, now);
    m_last = std::move(now);
    if (!m_handler)
        return;
    // One call per direction, however many devices changed: two added and one removed give one
    // Arrival, then one RemoveComplete.
    if (!change.added.empty())
        m_handler(DeviceChange::Arrival);
    if (!change.removed.empty())
        m_handler(DeviceChange::RemoveComplete);
}

std::optional<int> PollingDeviceMonitor::countMultimediaDevices()
{
    const DeviceSnapshot now = m_provider ? m_provider() : DeviceSnapshot();
    // Keeps "could not be read" apart from a count of 0.
    if (!now.ok)
        return std::nullopt;
    return int(now.soundCards.size());
}

std::unique_ptr<DeviceChangeSource> createSystemDeviceChangeSource(std::shared_ptr<OneShotTimers> timers)
{
    if (UdevDeviceMonitor::udevRunning())
        return std::make_unique<UdevDeviceMonitor>();
    return std::make_unique<PollingDeviceMonitor>(takeSystemSnapshot, std::move(timers));
}

} // namespace vyr::platform
