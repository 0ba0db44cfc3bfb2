#pragma once
// The working part of vyrVfs: watches folders for containers, registers each
// container once and keeps the merged index.
//
// A file that is not (yet) a whole container, such as one still being copied
// into the folder, is watched and looked at again whenever its size or time
// changes; once it reads whole it is merged like any other.
//
// Lives on the thread that created the vfs (the main thread): folder scans,
// watcher notifications and merges run there only. lookup, entryType and
// index may be called from any thread; they read the index snapshot that was
// current when they started.

#include "state/refcounted.h"
#include "vfs/vyrVfsFile.h"
#include "vfs/vyrVfsIndex.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

class vyrVfsFileProxy;

class vyrVfsPrivate : public QObject
{
    Q_OBJECT
public:
    vyrVfsPrivate();
    ~vyrVfsPrivate() override;

    bool addPath(const QByteArray& folder);
    bool addContainer(const QByteArray& file);
    std::unique_ptr<vyrVfsFileProxy> lookup(const QByteArray& path) const;
    int entryType(const QByteArray& path) const;
    std::shared_ptr<const vyrVfsIndex> index() const;

    // True when the file begins with a container tag.
    static bool isContainer(const QString& file);

public slots:
    void scanPath(const QString& folder);
    // A watched file that was no usable container changed: tries it again.
    void recheckFile(const QString& file);

private:
    // Registers one container, merging it into next (a private copy of the
    // index, made on first need). Returns false for a file that is no container.
    bool registerContainer(const QString& key, std::shared_ptr<vyrVfsIndex>& next);
    void publish(std::shared_ptr<vyrVfsIndex> next);
    // Remembers a file that could not be used as it is now, and watches it.
    void awaitChange(const QString& key);

    // Size and time of a file that is no usable container yet.
    struct Seen
    {
        qint64 size = -1;
        QDateTime modified;
    };
    QMap<QString, Seen> m_unusable;

    // Destroyed in reverse: the watcher first (no more notifications), then
    // the containers, then the index, whose pointers are not followed then.
    mutable std::mutex m_indexLock; // guards the m_index pointer only
    std::shared_ptr<const vyrVfsIndex> m_index;
    QMap<QString, vyr::ref_ptr<vyrVfsFile>> m_containers;
    QFileSystemWatcher m_watcher;
};
