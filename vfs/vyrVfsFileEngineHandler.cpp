/*
 * Gives Qt an engine for names in the vfs and null for other names, which sends Qt on to its next
 * handler or the native file system.
 */
#include "vfs/vyrVfsFileEngineHandler.h"

#include "vfs/vyrVfsFileEngine.h"

vyrVfsFileEngineHandlerPrivate::~vyrVfsFileEngineHandlerPrivate() = default;

QAbstractFileEngine* vyrVfsFileEngineHandlerPrivate::create(const QString& fileName) const
{
    // Each engine takes its own reference to the vfs.
    if (fileName.startsWith(QLatin1String("vfs:")) || fileName.startsWith(QLatin1String("/vfs:")))
        return new vyrVfsFileEngine(vfs, fileName);
    return nullptr;
}

vyrVfsFileEngineHandler::vyrVfsFileEngineHandler(const vyr::ref_ptr<vyrVfs>& vfs)
    : d(new vyrVfsFileEngineHandlerPrivate(vfs))
{
}

vyrVfsFileEngineHandler::~vyrVfsFileEngineHandler()
{
    delete d;
}

QAbstractFileEngine* vyrVfsFileEngineHandler::create(const QString& fileName) const
{
    return d->create(fileName);
}
