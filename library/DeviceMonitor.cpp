/*
 * Keeps a list of removable volumes in step with the mount table and signals the differences. A
 * change source only says that something happened; the monitor then reads the whole table, filters
 * it, swaps the stored list under a mutex and emits one signal per volume that came or went. start
 * takes the first list silently, so later changes are measured against it.
 */
#include "library/DeviceMonitor.h"

#include "library/LibraryMetaTypes.h"
#include "platform/MountPoints.h"

#include <QDebug>

using namespace vyr::platform;

namespace {

DeviceMonitor* s_instance = nullptr;

// Where desktops and users mount what they plug in; the rest of the mount
// table is the system's own (bind mounts, pseudo file systems, containers).
bool isRemovableMountPoint(const QString& point)
{
    static const char* const places[] = {"/media", "/run/media", "/mnt"};
    for (const char* place : places) {
        const QLatin1String base(place);
        // The character after the base must be a slash: /media/usb matches, /mediastore does not.
        // Since the equal case is tested first, a point that starts with the base is longer than
        // it, so at() stays in range.
        if (point == base || (point.startsWith(base) && point.at(base.size()) == QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

DeviceMonitor* DeviceMonitor::instance()
{
    if (!s_instance)
        s_instance = new DeviceMonitor();
    return s_instance;
}

DeviceMonitor::DeviceMonitor(QObject* parent) : QObject(parent)
{
    registerLibraryMetaTypes();
}

DeviceMonitor::~DeviceMonitor()
{
    m_source.reset(); // no change arrives any more
    if (s_instance == this)
        s_instance = nullptr;
}

bool DeviceMonitor::start(std::unique_ptr<DeviceChangeSource> source, MountSnapshot snapshot)
{
    // The old source goes first, because its callback reads through m_snapshot, which the next
    // line replaces.
    m_source.reset();
    m_snapshot = snapshot ? std::move(snapshot) : MountSnapshot(takeMountSnapshot);
    if (!source) {
        if (!m_timers)
            m_timers = std::make_shared<QtOneShotTimers>();
        source = std::make_unique<PollingDeviceMonitor>(m_snapshot, m_timers);
    }
    m_source = std::move(source);
    m_listening = m_source->start([this](DeviceChange change) {
        if (change == DeviceChange::Arrival || change == DeviceChange::RemoveComplete)
            mountsChanged();
    });
    // Read after the source took its own picture: a volume mounted in between
    // is then known here rather than lost between the two.
    const DeviceSnapshot now = m_snapshot();
    // After a failed read the earlier list stays. On a first start that list is empty, so the next
    // change with a readable table announces the volumes already mounted as plugged.
    if (now.ok) {
        std::lock_guard<std::mutex> hold(m_volumesMutex);
        m_volumes = removableVolumes(now.mounts);
    }
    qDebug().noquote() << (m_listening ? "Device monitor registered" : "Device monitor NOT registered") << "("
                       << QString::fromStdString(m_source->kind()) << ")";
    return m_listening;
}

void DeviceMonitor::stop()
{
    m_source.reset();
    m_listening = false;
}

void DeviceMonitor::mountsChanged()
{
    const DeviceSnapshot now = m_snapshot();
    if (!now.ok)
        return; // an unreadable table says nothing about the volumes
    const QStringList current = removableVolumes(now.mounts);
    QStringList before;
    {
        // The lock covers only the swap. Signals go out after it is released, since a directly
        // connected slot may call knownVolumes, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(m_volumesMutex);
        before = m_volumes;
        m_volumes = current;
    }
    // Arrivals are announced before departures: going from {a, b} to {b, c} signals c plugged,
    // then a unplugged.
    for (const QString& volume : current)
        if (!before.contains(volume)) {
            qDebug().noquote() << "Drive plugged:" << volume;
            notify(volume, DevicePlugged);
        }
    for (const QString& volume : before)
        if (!current.contains(volume)) {
            qDebug().noquote() << "Drive unplugged: " << volume;
            notify(volume, DeviceUnplugged);
        }
}

QStringList DeviceMonitor::removableVolumes(const std::vector<std::string>& mounts)
{
    QStringList volumes;
    for (const std::string& mount : mounts) {
        // "<source> <mount point>"; the point may hold blanks, a device path does not.
        const size_t blank = mount.find(' ');
        // Splitting at the first blank keeps blanks in the mount point: "/dev/sdb1 /media/My
        // Stick" gives "/dev/sdb1" and "/media/My Stick". An entry without a blank is skipped.
        if (blank == std::string::npos || !namesLocalDevice(mount.substr(0, blank)))
            continue;
        const QString point = QString::fromStdString(mount.substr(blank + 1));
        if (isRemovableMountPoint(point) && !volumes.contains(point))
            volumes << point;
    }
    return volumes;
}

QStringList DeviceMonitor::knownVolumes() const
{
    std::lock_guard<std::mutex> hold(m_volumesMutex);
    return m_volumes;
}

QStringList DeviceMonitor::mountedVolumes()
{
    // Being static, this reads the system's table and not the snapshot function given to start.
    const DeviceSnapshot now = takeMountSnapshot();
    return now.ok ? removableVolumes(now.mounts) : QStringList();
}

void DeviceMonitor::notify(const QString& mountPoint, int status)
{
    if (mountPoint.isEmpty())
        return;
    qDebug() << "mount point" << mountPoint;
    emit deviceStatusChanged(status, mountPoint);
}

void DeviceMonitor::notifyVolume(const char* name, int status)
{
    if (!name || !*name)
        return;
    notify(QStringLiteral("/Volumes/") + QString::fromUtf8(name), status);
}
