/*
 * Answers Qt's file operations for one name out of the merged index. setName turns the name into
 * an index path, and classifying, listing and sizing look that path up without opening anything.
 * open is the step that makes m_proxy; from then on size, pos, seek and read go to it, while
 * before that pos and read answer 0 and seek fails.
 */
#include "vfs/vyrVfsFileEngine.h"

#include "vfs/vyrVfsFileProxy.h"
#include "vfs/vyrVfsIndex.h"

#include <QDateTime>
#include <QDir>

namespace {

const QString rootName = QStringLiteral("vfs:/");

} // namespace

vyrVfsFileEngine::vyrVfsFileEngine(const vyr::ref_ptr<vyrVfs>& vfs, const QString& fileName) : m_vfs(vfs)
{
    setName(fileName, true);
}

vyrVfsFileEngine::~vyrVfsFileEngine() = default;

// Example: "/vfs:/Skins/a.png" loses "/vfs:" and then one "/", leaving "Skins/a.png" with the
// parts "Skins" and "a.png".
void vyrVfsFileEngine::setName(const QString& name, bool clean)
{
    // Names come as "vfs:/x" or "/vfs:/x"; drop the prefix and the one "/"
    // after it. Nothing of the name ever reaches the native file system, so
    // ".." can only fail to match a folder of the index.
    QString path = name;
    if (path.startsWith(QLatin1String("/vfs:")))
        path.remove(0, 5);
    else if (path.startsWith(QLatin1String("vfs:")))
        path.remove(0, 4);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // The constructor cleans, so "Skins//x/../a.png" becomes "Skins/a.png"; setFileName keeps the
    // name as given.
    if (clean)
        path = QDir::cleanPath(path);
    m_path = path;
    // The root's empty path still splits into one empty part, so fileName can take m_parts.last()
    // without a check.
    m_parts = path.split(QLatin1Char('/'));
}

bool vyrVfsFileEngine::open(QIODevice::OpenMode openMode)
{
    // ReadWrite contains the WriteOnly bit, so this one test refuses it as well.
    if (openMode & QIODevice::WriteOnly)
        return false;
    // Opening again after a close reuses the proxy, whose open starts over at position 0.
    if (!m_proxy)
        m_proxy = m_vfs->lookup(m_path.toUtf8());
    return m_proxy && m_proxy->open();
}

bool vyrVfsFileEngine::close()
{
    return m_proxy && m_proxy->close();
}

bool vyrVfsFileEngine::flush()
{
    return false;
}

qint64 vyrVfsFileEngine::size() const
{
    if (m_proxy)
        return m_proxy->size();
    // QFileInfo asks before anything is opened (QML's loader sizes its read
    // that way and takes 0 for an empty file): answer from the index.
    if (m_vfs->entryType(m_path.toUtf8()) != vyrVfs::FileEntry)
        return 0;
    // A proxy opens no file until its own open is called, so one can be made just for the stored
    // size.
    const std::unique_ptr<vyrVfsFileProxy> found = m_vfs->lookup(m_path.toUtf8());
    return found ? found->size() : 0;
}

qint64 vyrVfsFileEngine::pos() const
{
    return m_proxy ? m_proxy->pos() : 0;
}

bool vyrVfsFileEngine::seek(qint64 pos)
{
    return m_proxy && m_proxy->seek(pos);
}

bool vyrVfsFileEngine::isSequential() const
{
    return false;
}

bool vyrVfsFileEngine::remove()
{
    return false;
}

bool vyrVfsFileEngine::copy(const QString&)
{
    return false;
}

bool vyrVfsFileEngine::rename(const QString&)
{
    return false;
}

bool vyrVfsFileEngine::link(const QString&)
{
    return false;
}

bool vyrVfsFileEngine::mkdir(const QString&, bool) const
{
    return false;
}

bool vyrVfsFileEngine::rmdir(const QString&, bool) const
{
    return false;
}

bool vyrVfsFileEngine::setSize(qint64)
{
    return false;
}

bool vyrVfsFileEngine::caseSensitive() const
{
    return true;
}

bool vyrVfsFileEngine::isRelativePath() const
{
    return false;
}

QStringList vyrVfsFileEngine::entryList(QDir::Filters, const QStringList&) const
{
    return QStringList(); // listings go through beginEntryList
}

QAbstractFileEngine::FileFlags vyrVfsFileEngine::fileFlags(FileFlags type) const
{
    // A question about permissions alone gets no flags and costs no look-up.
    if (!(type & (DirectoryType | FileType | ExistsFlag)))
        return FileFlags();
    FileFlags flags;
    // The type bit is set even when only ExistsFlag was asked for. A name the index lacks leaves
    // through default without flags, which Qt takes as not existing.
    switch (m_vfs->entryType(m_path.toUtf8())) {
    case vyrVfs::FolderEntry:
        flags |= DirectoryType;
        break;
    case vyrVfs::FileEntry:
        flags |= FileType;
        break;
    default:
        return FileFlags();
    }
    if (type & ExistsFlag)
        flags |= ExistsFlag;
    return flags;
}

bool vyrVfsFileEngine::setPermissions(uint)
{
    return false;
}

QString vyrVfsFileEngine::fileName(FileName file) const
{
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return rootName + m_path;
    case BaseName:
        return m_parts.last();
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName: {
        // Joins all parts but the last, each followed by "/": "Skins/Default/a.png" gives
        // "vfs:/Skins/Default/", and a name directly below the root gives "vfs:/".
        QString name = rootName;
        for (int i = 0; i + 1 < m_parts.size(); ++i)
            name += m_parts.at(i) + QLatin1Char('/');
        return name;
    }
    default:
        return QString();
    }
}

uint vyrVfsFileEngine::ownerId(FileOwner) const
{
    return 0;
}

QString vyrVfsFileEngine::owner(FileOwner) const
{
    return QString();
}

QDateTime vyrVfsFileEngine::fileTime(FileTime) const
{
    return QDateTime();
}

void vyrVfsFileEngine::setFileName(const QString& file)
{
    setName(file, false);
}

int vyrVfsFileEngine::handle() const
{
    return 0;
}

QAbstractFileEngine::Iterator* vyrVfsFileEngine::beginEntryList(QDir::Filters filters,
                                                                const QStringList& filterNames)
{
    // Null when m_path names no folder. Otherwise the iterator holds its own index snapshot, so
    // containers added meanwhile do not disturb the listing.
    return m_vfs->index()->createIterator(m_path, filters, filterNames);
}

qint64 vyrVfsFileEngine::read(char* data, qint64 maxlen)
{
    return m_proxy ? m_proxy->read(data, maxlen) : 0;
}

// Qt calls this only for engines that announce fast line reading; supportsExtension denies it, so
// lines are put together from read.
qint64 vyrVfsFileEngine::readLine(char*, qint64)
{
    return 0;
}

qint64 vyrVfsFileEngine::write(const char*, qint64)
{
    return 0;
}

bool vyrVfsFileEngine::extension(Extension, const ExtensionOption*, ExtensionReturn*)
{
    return false;
}

bool vyrVfsFileEngine::supportsExtension(Extension) const
{
    return false;
}
