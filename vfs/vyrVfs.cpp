#include "vfs/vyrVfs.h"

#include "vfs/vyrVfsFileProxy.h"
#include "vfs/vyrVfsPrivate.h"

#include <QThread>

vyrVfs::vyrVfs() : d(new vyrVfsPrivate) {}

vyrVfs::~vyrVfs()
{
    // The last reference may go on another thread (a file opened by a
    // worker); the watcher may only be torn down on its own thread.
    if (d->thread() == QThread::currentThread())
        delete d;
    else
        d->deleteLater();
}

bool vyrVfs::addPath(const QByteArray& folder)
{
    return d->addPath(folder);
}

bool vyrVfs::addContainer(const QByteArray& file)
{
    return d->addContainer(file);
}

std::unique_ptr<vyrVfsFileProxy> vyrVfs::lookup(const QByteArray& path) const
{
    return d->lookup(path);
}

int vyrVfs::entryType(const QByteArray& path) const
{
    return d->entryType(path);
}

std::shared_ptr<const vyrVfsIndex> vyrVfs::index() const
{
    return d->index();
}
