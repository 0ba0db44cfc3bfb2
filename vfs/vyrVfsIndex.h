#pragma once
// The merged folder tree of every registered container, in which "vfs:"
// names are found without regard to case.
//
//   auto index = std::make_shared<vyrVfsIndex>();
//   vyrVfsIndex::merge(index->root, container->root(), container, QString());
//   const vyrVfsIndex::vyrVfsIndexEntry* skins = index->findDir(index->root, "skins");
//
// An index is built on one thread and never changed once published: the vfs
// merges a new container into a copy and swaps the copy in, so readers on
// other threads (look-ups, folder listings) keep a consistent snapshot for as
// long as they hold it. The file references point into containers that the
// vfs keeps alive.

#include "vfs/vyrVfsFile.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QAbstractFileEngineIterator;

class vyrVfsIndex : public std::enable_shared_from_this<vyrVfsIndex>
{
public:
    // One file of one container, found in a folder of the merged tree.
    struct vyrVfsFileRef
    {
        const vyrVfsFile* container = nullptr;
        const vyrVfsFile::vyrVfsFileEntry* entry = nullptr;
    };

    // One folder of the merged tree.
    struct vyrVfsIndexEntry
    {
        QString name; // as spelled by the first container that brought it
        QString path; // the folders above it, each followed by "/"
        std::vector<vyrVfsIndexEntry> dirs;   // in first-merged order
        std::vector<vyrVfsFileRef> files;     // in merge order; a name may repeat
    };

    class vyrVfsFileDirIterator_private;

    vyrVfsIndex() = default;
    vyrVfsIndex(const vyrVfsIndex&) = default;
    virtual ~vyrVfsIndex();

    // The folder at path below entry ("" is the root), or null.
    const vyrVfsIndexEntry* findDir(const vyrVfsIndexEntry& entry, const QString& path) const;
    // Adds the folders and files of a container's folder to destination.
    static void merge(vyrVfsIndexEntry& destination, const vyrVfsFile::vyrVfsDirEntry& source,
                      const vyrVfsFile* container, const QString& path);
    // A listing of the folder at path, or null when there is none. The
    // iterator keeps this index alive. The index must be held by a shared_ptr.
    QAbstractFileEngineIterator* createIterator(const QString& path, QDir::Filters filters,
                                                const QStringList& nameFilters) const;

    static bool sameName(const QString& a, const QString& b) { return a.toLower() == b.toLower(); }

    vyrVfsIndexEntry root;
};
