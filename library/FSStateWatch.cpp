/*
 * Feeds drive announcements and finished sub-folder searches into the one signal dataUpdated, and
 * owns the pool those searches run on.
 */
#include "library/FSStateWatch.h"

#include "library/SearchChildrenTask.h"

#include <QDebug>

FSStateWatch::FSStateWatch(QObject* parent) : DataProviderStateWatch(parent)
{
}

FSStateWatch::~FSStateWatch()
{
    // A search still running emits on this watch: it must end first.
    endSearches();
}

void FSStateWatch::startSearchChildren(FolderPtr folder)
{
    if (!folder)
        return;
    // The task gets this watch as a raw pointer, which holds because the destructor waits for the
    // pool.
    m_pool.start(new SearchChildrenTask(folder->localPath(), folder->path(), this, folder), 0);
}

void FSStateWatch::notifyChildrenFound(const QString& path)
{
    emit dataUpdated(DeviceMonitor::ChildrenFound, path);
}

void FSStateWatch::waitForSearches()
{
    m_pool.waitForDone();
}

void FSStateWatch::endSearches()
{
    // Set before waiting, or a search stuck on a silent folder would hold the wait. It is never
    // cleared again.
    m_giveUp.store(true, std::memory_order_release);
    m_pool.waitForDone();
}

void FSStateWatch::refreshFS(int status, const QString& mountPoint)
{
    if (status <= 0)
        return;
    // "/media/stick" becomes "/FileSystem//media/stick/".
    QString path = QStringLiteral("/FileSystem/") + mountPoint;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    qDebug().noquote() << "FS status:" << status << " .Mount point:" << path;
    emit dataUpdated(DeviceMonitor::eStatus(status), path);
}
