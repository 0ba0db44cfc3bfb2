#pragma once
// Makes "vfs:" names readable by every file operation of the process: while
// it exists, Qt asks it about each file name, and names that begin with
// "vfs:" or "/vfs:" (exactly so, in lower case) are served from the vfs.
//
//   vyrVfsFileEngineHandler handler(vfs);
//   QFile f("vfs:/Devices/KnownDevices.xml");   // reads from a container
//
// Constructing it registers it with Qt, destroying it unregisters it; create
// and destroy it on the main thread, destroying it only while no other
// thread opens files (Qt gives handlers no safe hand-over). Qt calls create
// on any thread.

#include <private/qabstractfileengine_p.h>

#include "state/refcounted.h"
#include "vfs/vyrVfs.h"

class vyrVfsFileEngineHandlerPrivate
{
public:
    explicit vyrVfsFileEngineHandlerPrivate(const vyr::ref_ptr<vyrVfs>& vfs) : vfs(vfs) {}
    virtual ~vyrVfsFileEngineHandlerPrivate();

    QAbstractFileEngine* create(const QString& fileName) const;

    vyr::ref_ptr<vyrVfs> vfs;
};

class vyrVfsFileEngineHandler : public QAbstractFileEngineHandler
{
public:
    explicit vyrVfsFileEngineHandler(const vyr::ref_ptr<vyrVfs>& vfs);
    ~vyrVfsFileEngineHandler() override;

    vyrVfsFileEngineHandler(const vyrVfsFileEngineHandler&) = delete;
    vyrVfsFileEngineHandler& operator=(const vyrVfsFileEngineHandler&) = delete;

    QAbstractFileEngine* create(const QString& fileName) const override;

private:
    vyrVfsFileEngineHandlerPrivate* d;
};
