#pragma once
// Announces removable volumes that are mounted and unmounted, as (status,
// mount point), to the file-system location of the library. A removable
// volume is a device of the machine mounted under /media, /run/media or /mnt
// (a USB stick, a card, an iPod; never a share, whose server may stop
// answering: platform::namesLocalDevice); these are exactly the volumes
// that location lists after "/" and the home folder, so an announced mount
// point names one of its rows. One monitor per process
// (DeviceMonitor::instance).
//
//   DeviceMonitor* monitor = DeviceMonitor::instance();
//   connect(monitor, &DeviceMonitor::deviceStatusChanged, watch, &FSStateWatch::refreshFS);
//   monitor->start();                       // the system's mount table, polled
//
// Whatever tells the monitor that something changed (the source), it re-reads
// the mount table and announces each volume that came (1) or went (2) once.
// The monitor and its source live on the main thread; removableVolumes and
// mountedVolumes are safe on any thread.

#include "platform/DeviceChangeSource.h"
#include "platform/DeviceSnapshot.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DeviceMonitor : public QObject
{
    Q_OBJECT

public:
    enum eStatus {
        DevicePlugged = 1,   // a drive was attached
        DeviceUnplugged = 2, // a drive was removed
        SourceChanged = 3,   // the source of a whole location changed
        ChildrenFound = 4,   // a folder turned out to have child folders
    };
    Q_ENUM(eStatus)

    // How the monitor reads the mount table; only its mounts are used.
    using MountSnapshot = std::function<vyr::platform::DeviceSnapshot()>;

    // Created without parent on the first call.
    static DeviceMonitor* instance();

    explicit DeviceMonitor(QObject* parent = nullptr);
    ~DeviceMonitor() override;

    // Listens to source and re-reads the mount table through snapshot at each
    // change it reports. Without a source the mount table itself is polled
    // every second (a USB device's arrival comes before its volume is
    // mounted, and mounting raises no device event); without snapshot the
    // table is /proc/self/mountinfo. The volumes mounted now are taken as
    // known and not announced. A later start replaces the earlier source.
    // False when the source cannot listen.
    bool start(std::unique_ptr<vyr::platform::DeviceChangeSource> source = {}, MountSnapshot snapshot = {});
    // Stops listening; the volumes known stay as they were.
    void stop();
    bool isListening() const { return m_listening; }
    // The removable volumes at the last good reading, in mount-table order.
    QStringList volumes() const { return knownVolumes(); }
    // The same, from any thread (the file-system location lists its drive
    // rows from it on the listing threads).
    QStringList knownVolumes() const;

    // The mount points of the removable volumes among "<source> <mount point>"
    // entries (platform/DeviceSnapshot), in order, each once.
    static QStringList removableVolumes(const std::vector<std::string>& mounts);
    // The removable volumes mounted now; empty when the table is unreadable.
    static QStringList mountedVolumes();

    // Emits deviceStatusChanged; nothing for an empty mount point.
    void notify(const QString& mountPoint, int status);
    // notify with "/Volumes/" followed by name; nothing for a null or empty name.
    void notifyVolume(const char* name, int status);

signals:
    void deviceStatusChanged(int status, const QString& mountPoint);

private:
    void mountsChanged();

    std::shared_ptr<vyr::platform::OneShotTimers> m_timers; // the default source's
    std::unique_ptr<vyr::platform::DeviceChangeSource> m_source;
    MountSnapshot m_snapshot;
    mutable std::mutex m_volumesMutex;
    QStringList m_volumes;
    bool m_listening = false;
};
