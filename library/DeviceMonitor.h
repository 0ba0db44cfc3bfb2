#pragma once
// Announces drives that come and go, as (status, mount point), to the
// file-system location of the library. One monitor per process
// (DeviceMonitor::instance); it lives on the main thread.
//
//   connect(DeviceMonitor::instance(), &DeviceMonitor::deviceStatusChanged,
//           watch, &FSStateWatch::refreshFS);
//
// eStatus is also the status of DataProviderStateWatch::dataUpdated.

#include <QObject>
#include <QString>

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

    // Created without parent on the first call.
    static DeviceMonitor* instance();

    explicit DeviceMonitor(QObject* parent = nullptr);
    ~DeviceMonitor() override;

    // Emits deviceStatusChanged; nothing for an empty mount point.
    void notify(const QString& mountPoint, int status);

signals:
    void deviceStatusChanged(int status, const QString& mountPoint);
};
