#pragma once
// The virtual file system: files inside container files (".vfsb") found in
// watched folders, addressed by "/"-separated paths without regard to case.
//
//   vyr::ref_ptr<vyrVfs> vfs(new vyrVfs);
//   vfs->addPath(contentFolder.toUtf8());
//   vyrVfsFileEngineHandler handler(vfs);   // "vfs:" names now open through it
//
// Reference counted: the application, the client, the file-engine handler
// and every open "vfs:" file hold a reference. Create it and call addPath and
// addContainer on the main thread (the thread whose event loop delivers the
// folder watcher's notifications); lookup, entryType and index are safe on
// any thread. Paths are UTF-8; index paths have no "vfs:" prefix.

#include "state/refcounted.h"

#include <QByteArray>

#include <memory>

class vyrVfsFileProxy;
class vyrVfsIndex;
class vyrVfsPrivate;

class vyrVfs : public vyr::refcounted
{
public:
    enum EntryType { NoEntry = 0, FolderEntry = 1, FileEntry = 2 };

    vyrVfs();
    ~vyrVfs() override;

    vyrVfs(const vyrVfs&) = delete;
    vyrVfs& operator=(const vyrVfs&) = delete;

    // Watches the folder and registers the containers in it; false when the
    // folder does not exist.
    bool addPath(const QByteArray& folder);
    // Registers one container file; false when the file is not a container.
    bool addContainer(const QByteArray& file);
    // A new reader over the first container's copy of the file, or null.
    std::unique_ptr<vyrVfsFileProxy> lookup(const QByteArray& path) const;
    // NoEntry, FolderEntry or FileEntry; a folder wins over a file of the same name.
    int entryType(const QByteArray& path) const;
    // The merged tree as it is now; later containers do not change it.
    std::shared_ptr<const vyrVfsIndex> index() const;

private:
    vyrVfsPrivate* d;
};
