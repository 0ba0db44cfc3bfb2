#include "library/DeviceMonitor.h"

#include "library/LibraryMetaTypes.h"

#include <QDebug>

namespace {

DeviceMonitor* s_instance = nullptr;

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
    if (s_instance == this)
        s_instance = nullptr;
}

void DeviceMonitor::notify(const QString& mountPoint, int status)
{
    if (mountPoint.isEmpty())
        return;
    qDebug() << "mount point" << mountPoint;
    emit deviceStatusChanged(status, mountPoint);
}
