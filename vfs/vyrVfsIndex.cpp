/*
 * Builds and searches the merged folder tree. merge folds a container's tree into the index level
 * by level, findDir walks down a path one name at a time, and createIterator hands a folder to Qt
 * together with a reference to its index. Names are compared in lower case but keep the spelling
 * they were merged with. Folder pointers lead into the index and file references into the
 * containers, so both have to outlive their use.
 */
#include "vfs/vyrVfsIndex.h"

#include "vfs/vyrVfsFileDirIterator.h"

#include <QHash>

// Lists one folder of an index snapshot: its sub-folders first, then its
// files, both in merge order. Qt applies the filters itself, asking the
// engine of each listed name for its flags.
class vyrVfsIndex::vyrVfsFileDirIterator_private : public vyrVfsFileDirIterator
{
public:
    vyrVfsFileDirIterator_private(std::shared_ptr<const vyrVfsIndex> index, const vyrVfsIndexEntry* dir,
                                  QDir::Filters filters, const QStringList& nameFilters)
        : vyrVfsFileDirIterator(filters, nameFilters), m_index(std::move(index)), m_dir(dir)
    {
    }

    bool hasNext() const override
    {
        // m_position is the entry returned last, -1 before the first.
        return size_t(m_position + 1) < m_dir->dirs.size() + m_dir->files.size();
    }

    QString next() override
    {
        if (!hasNext())
            return QString();
        ++m_position;
        const size_t i = size_t(m_position);
        // One position counts through both lists: with 2 folders and 3 files, position 3 is
        // files[1].
        if (i < m_dir->dirs.size())
            m_current = m_dir->dirs[i].name;
        else
            m_current = m_dir->files[i - m_dir->dirs.size()].entry->name;
        // Entries of the root are returned bare. Deeper ones carry their folders: "a.png" in a
        // folder "Default" whose path is "Skins/" gives "Skins/Default/a.png".
        if (m_dir->name.isEmpty())
            return m_current;
        return m_dir->path + m_dir->name + QLatin1Char('/') + m_current;
    }

    QString currentFileName() const override { return m_current; }

private:
    std::shared_ptr<const vyrVfsIndex> m_index; // keeps m_dir valid
    const vyrVfsIndexEntry* m_dir;
    int m_position = -1;
    QString m_current;
};

vyrVfsIndex::~vyrVfsIndex() = default;

const vyrVfsIndex::vyrVfsIndexEntry* vyrVfsIndex::findDir(const vyrVfsIndexEntry& entry,
                                                           const QString& path) const
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return &entry;
    QStringList parts = path.split(QLatin1Char('/'));
    // Only one empty part is dropped, so "skins/" finds the folder and "skins//" does not.
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast(); // a folder may be named with its trailing "/"
    const vyrVfsIndexEntry* dir = &entry;
    for (const QString& part : qAsConst(parts)) {
        // No folder has an empty name, so "/x" and "a//b" name nothing.
        if (part.isEmpty())
            return nullptr;
        const vyrVfsIndexEntry* next = nullptr;
        for (const vyrVfsIndexEntry& d : dir->dirs) {
            if (sameName(d.name, part)) {
                next = &d;
                break;
            }
        }
        if (!next)
            return nullptr;
        dir = next;
    }
    return dir;
}

void vyrVfsIndex::merge(vyrVfsIndexEntry& destination, const vyrVfsFile::vyrVfsDirEntry& source,
                        const vyrVfsFile* container, const QString& path)
{
    // The first folder of each lower-cased name, so that a container with
    // many folders merges in linear time.
    QHash<QString, size_t> byName;
    for (size_t i = 0; i < destination.dirs.size(); ++i) {
        const QString key = destination.dirs[i].name.toLower();
        if (!byName.contains(key))
            byName.insert(key, i);
    }
    for (const vyrVfsFile::vyrVfsDirEntry& s : source.dirs) {
        const QString key = s.name.toLower();
        size_t i;
        auto found = byName.constFind(key);
        if (found != byName.constEnd()) {
            i = found.value();
        } else {
            i = destination.dirs.size();
            vyrVfsIndexEntry entry;
            entry.name = s.name;
            entry.path = path;
            destination.dirs.push_back(std::move(entry));
            // Entered at once, so two folders of the same container that differ only in case also
            // end up as one.
            byName.insert(key, i);
        }
        // The reference stays good during the recursion, which adds to the lists of into but not
        // to destination.dirs.
        vyrVfsIndexEntry& into = destination.dirs[i];
        // The path grows by the merged spelling: a source folder "Skins" that joins an existing
        // "skins" passes on "skins/".
        merge(into, s, container, path + into.name + QLatin1Char('/'));
    }
    // Files are appended without comparing names, so of two equal names the one merged earlier
    // comes first. The stored pointer leads into the container's own tree.
    for (const vyrVfsFile::vyrVfsFileEntry& f : source.files)
        destination.files.push_back(vyrVfsFileRef{container, &f});
}

QAbstractFileEngineIterator* vyrVfsIndex::createIterator(const QString& path, QDir::Filters filters,
                                                         const QStringList& nameFilters) const
{
    const vyrVfsIndexEntry* dir = findDir(root, path);
    if (!dir)
        return nullptr;
    // A newer index may be published while Qt is still listing, so the iterator shares ownership
    // of this one.
    return new vyrVfsFileDirIterator_private(weak_from_this().lock(), dir, filters, nameFilters);
}
