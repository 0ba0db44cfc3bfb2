/*
 * Turns container files into a published index and answers look-ups from it. Folder scans, single
 * additions and rechecks all pass through registerContainer, which merges into a private copy that
 * publish then swaps in. Files that cannot be used wait in m_unusable with their size and time
 * until a change lets them be tried again. lookup and entryType each take one snapshot and finish
 * on it, whatever is published meanwhile.
 */
#include "vfs/vyrVfsPrivate.h"

#include "vfs/vyrVfsFileProxy.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

vyrVfsPrivate::vyrVfsPrivate() : m_index(std::make_shared<vyrVfsIndex>()), m_watcher(this)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &vyrVfsPrivate::recheckFile);
}

vyrVfsPrivate::~vyrVfsPrivate() = default;

bool vyrVfsPrivate::addPath(const QByteArray& folder)
{
    const QString name = QString::fromUtf8(folder);
    if (!QDir(name).exists())
        return false;
    m_watcher.addPath(name);
    // All folders share one watcher; without UniqueConnection each addPath call would add another
    // scan per change.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &vyrVfsPrivate::scanPath,
            Qt::UniqueConnection);
    scanPath(name);
    return true;
}

void vyrVfsPrivate::scanPath(const QString& folder)
{
    // QDir sorts by name unless told otherwise, which sets the merge order within a scan and so
    // which of two equal file names is found.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QStringList{QStringLiteral("*.vfsb")}, QDir::Files);
    // Shared by the whole loop, so the index is copied and published at most once however many
    // containers are new.
    std::shared_ptr<vyrVfsIndex> next;
    for (const QFileInfo& entry : entries)
        registerContainer(entry.absoluteFilePath(), next);
    if (next)
        publish(std::move(next));
}

bool vyrVfsPrivate::addContainer(const QByteArray& file)
{
    std::shared_ptr<vyrVfsIndex> next;
    const bool ok = registerContainer(QString::fromUtf8(file), next);
    if (next)
        publish(std::move(next));
    return ok;
}

void vyrVfsPrivate::recheckFile(const QString& file)
{
    if (!m_unusable.contains(file))
        return;
    std::shared_ptr<vyrVfsIndex> next;
    registerContainer(file, next);
    if (next)
        publish(std::move(next));
}

void vyrVfsPrivate::awaitChange(const QString& key)
{
    const QFileInfo info(key);
    // For a missing file this stores size 0 and an invalid time, so its later arrival counts as a
    // change.
    m_unusable.insert(key, Seen{info.size(), info.lastModified()});
    // Qt stops watching a file that was deleted or replaced, so a later attempt adds the path
    // again.
    if (info.exists() && !m_watcher.files().contains(key))
        m_watcher.addPath(key);
}

bool vyrVfsPrivate::registerContainer(const QString& key, std::shared_ptr<vyrVfsIndex>& next)
{
    const auto unusable = m_unusable.constFind(key);
    if (unusable != m_unusable.constEnd()) {
        // Looked at again only once the file changed since it was refused.
        const QFileInfo info(key);
        // Unchanged, so the answer stays the same: true for a tagged file that failed its checks,
        // false for one without a tag.
        if (info.size() == unusable->size && info.lastModified() == unusable->modified)
            return m_containers.contains(key);
        // Only valid containers are merged, so no index points into this one and it can be
        // released.
        m_containers.remove(key);
        m_unusable.remove(key);
    }
    if (m_containers.contains(key))
        return true;
    if (!isContainer(key)) {
        // Too short to tell yet (a copy that has just begun) or no container.
        awaitChange(key);
        return false;
    }
    vyr::ref_ptr<vyrVfsFile> container(new vyrVfsFile(key));
    // This reference keeps the raw pointers in the index valid, so it is stored before the merge.
    m_containers.insert(key, container);
    if (!container->isValid()) {
        awaitChange(key);
        return true;
    }
    if (m_watcher.files().contains(key))
        m_watcher.removePath(key);
    if (container->root().dirs.empty())
        return true;
    // The first merge copies the current index and later ones add to that copy, so readers never
    // see a half-merged tree.
    if (!next)
        next = std::make_shared<vyrVfsIndex>(*index());
    vyrVfsIndex::merge(next->root, container->root(), container.get(), QString());
    return true;
}

void vyrVfsPrivate::publish(std::shared_ptr<vyrVfsIndex> next)
{
    std::lock_guard<std::mutex> lock(m_indexLock);
    m_index = std::move(next);
}

std::shared_ptr<const vyrVfsIndex> vyrVfsPrivate::index() const
{
    std::lock_guard<std::mutex> lock(m_indexLock);
    return m_index;
}

bool vyrVfsPrivate::isContainer(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than four bytes gives a shorter tag, which matches neither.
    const QByteArray tag = f.read(4);
    return tag == "vfsb" || tag == "vfsx";
}

namespace {

// Splits at the last "/"; without one, folder is the whole path and name is
// noSlashName.
void splitLast(const QString& path, QString& folder, QString& name, const QString& noSlashName)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        folder = path;
        name = noSlashName;
    } else {
        folder = path.left(slash);
        name = path.mid(slash + 1);
    }
}

} // namespace

std::unique_ptr<vyrVfsFileProxy> vyrVfsPrivate::lookup(const QByteArray& path) const
{
    const QString lower = QString::fromUtf8(path).toLower();
    QString folder, name;
    // Example: "Skins/A.png" becomes the folder "skins" and the name "a.png".
    splitLast(lower, folder, name, lower);
    const std::shared_ptr<const vyrVfsIndex> snapshot = index();
    const vyrVfsIndex::vyrVfsIndexEntry* dir = snapshot->findDir(snapshot->root, folder);
    if (!dir)
        return nullptr;
    for (const vyrVfsIndex::vyrVfsFileRef& ref : dir->files) {
        // The proxy takes the container pointer and does not need the snapshot, which is let go on
        // return.
        if (vyrVfsIndex::sameName(ref.entry->name, name))
            return std::make_unique<vyrVfsFileProxy>(ref.container, ref.entry->offset, ref.entry->size);
    }
    qDebug() << "Couldn't find file!" << lower;
    return nullptr;
}

int vyrVfsPrivate::entryType(const QByteArray& path) const
{
    const QString lower = QString::fromUtf8(path).toLower();
    QString folder, name;
    splitLast(lower, folder, name, QString());
    const std::shared_ptr<const vyrVfsIndex> snapshot = index();
    const vyrVfsIndex::vyrVfsIndexEntry* dir = snapshot->findDir(snapshot->root, folder);
    if (!dir)
        return 0;
    // The root, "skins" and "skins/" all arrive here with an empty name: the folder found is the
    // answer.
    if (name.isEmpty())
        return 1;
    // Folders are tried first, so a folder hides a file of the same name here.
    for (const vyrVfsIndex::vyrVfsIndexEntry& d : dir->dirs) {
        if (vyrVfsIndex::sameName(d.name, name))
            return 1;
    }
    for (const vyrVfsIndex::vyrVfsFileRef& ref : dir->files) {
        if (vyrVfsIndex::sameName(ref.entry->name, name))
            return 2;
    }
    return 0;
}
