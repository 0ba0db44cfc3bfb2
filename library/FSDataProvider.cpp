/*
 * Presents local directories as folders and their media files as songs. cd only records the
 * folder; fetchFolders reads it on each call, while fetchSongs keeps one listing open and hands it
 * out in pages. m_next, m_entry, m_lastKey and m_fresh together say where that listing stands and
 * whether the next call may continue it. Directory listings run through runFolderCall, and one
 * that is given up counts as empty. Derived locations replace prefix() for folders, but songs keep
 * the file-system prefix.
 */
#include "library/FSDataProvider.h"

#include "library/DeviceMonitor.h"
#include "library/FolderCall.h"
#include "media/ProviderPrefix.h"
#include "platform/NativePath.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <limits>
#include <memory>

namespace {

const QString& fileSystemPrefix()
{
    static const QString prefix = QString::fromLatin1(dataProviderPrefix(3));
    return prefix;
}

// The directory a local path names, or empty: a relative path would be
// looked up in the program's working folder, which no location shows.
QString directoryOf(const QString& localPath)
{
    // cleanPath also drops a trailing slash and resolves dots: "/home/dj/../x/" becomes "/home/x".
    return QDir::isAbsolutePath(localPath) ? QDir::cleanPath(localPath) : QString();
}

} // namespace

const QStringList& mediaFileNamePatterns()
{
    static const QStringList patterns = {
        QStringLiteral("*.mp3"), QStringLiteral("*.wav"), QStringLiteral("*.aiff"), QStringLiteral("*.aif"),
        QStringLiteral("*.wma"), QStringLiteral("*.flac"), QStringLiteral("*.ogg"), QStringLiteral("*.oga"),
        QStringLiteral("*.mp4"), QStringLiteral("*.aac"), QStringLiteral("*.m4a"),
    };
    return patterns;
}

FSDataProvider::FSDataProvider(const QStringList& nameFilters, QSharedPointer<FSStateWatch> watch,
                               DatabaseController* controller, QObject* parent)
    : IDataProvider(parent), m_watch(std::move(watch)), m_nameFilters(nameFilters), m_controller(controller)
{
}

FSDataProvider::~FSDataProvider() = default;

QString FSDataProvider::prefix() const
{
    return fileSystemPrefix();
}

IDataProvider* FSDataProvider::clone() const
{
    auto* copy = new FSDataProvider(m_nameFilters, m_watch, m_controller);
    // The monitor is not a constructor argument, so it is copied by hand; without it the clone
    // would read the mount table itself.
    copy->m_monitor = m_monitor;
    copy->cd(m_currentFolder);
    return copy;
}

DataProviderStateWatch* FSDataProvider::stateWatch() const
{
    return m_watch.data();
}

bool FSDataProvider::fetchFolders(QVector<FolderPtr>& out)
{
    if (!m_currentFolder)
        return false;
    // Compared with this class's own prefix, not the virtual one: the root of a location rooted in
    // one folder has a directory after its prefix and is listed below like any folder.
    if (m_currentFolder->path() == fileSystemPrefix()) {
        fetchRoots(out);
        return true;
    }
    QString local = m_currentFolder->path();
    removePrefix(local, prefix());
    const QString directory = directoryOf(local);
    if (directory.isEmpty())
        return true;
    // The lambda shares ownership of the result and copies the directory, so both stay valid even
    // if the call is still running after this function has returned.
    const auto entries = std::make_shared<std::vector<vyr::platform::NativeEntry>>();
    if (!runFolderCall(directory, "listing its folders",
                       [entries, directory] { *entries = vyr::platform::listNativeFolder(directory); }))
        return true; // given up (the quit): as an empty directory
    for (const vyr::platform::NativeEntry& entry : *entries) {
        if (!entry.isDir || entry.isSymLink || entry.name.startsWith(QLatin1Char('.')))
            continue;
        FolderPtr folder(new Folder(prefix() + entry.path));
        folder->setIconType(1);
        out << folder;
        if (m_watch)
            m_watch->startSearchChildren(folder);
    }
    return true;
}

void FSDataProvider::fetchRoots(QVector<FolderPtr>& out)
{
    out.clear();
    QStringList roots;
    for (const QFileInfo& drive : QDir::drives())
        roots << drive.absoluteFilePath();
    const QString home = QDir::cleanPath(QDir::homePath());
    if (QFileInfo(home).isDir())
        roots << home;
    roots << (m_monitor ? m_monitor->knownVolumes() : DeviceMonitor::mountedVolumes());
    QStringList listed;
    for (QString root : roots) {
        // The slash is added before the duplicate test, so equal directories compare equal; a home
        // folder of "/" yields one row, not two. It also makes a volume's row path match the path
        // FSStateWatch::refreshFS announces.
        if (!root.endsWith(QLatin1Char('/')))
            root += QLatin1Char('/');
        if (listed.contains(root))
            continue;
        listed << root;
        qDebug().noquote() << "root" << QStringLiteral("\"%1\"").arg(root);
        FolderPtr folder(new Folder(prefix() + root));
        folder->setName(root);
        folder->setIconType(2);
        out << folder;
    }
    if (m_watch)
        for (const FolderPtr& folder : out)
            m_watch->startSearchChildren(folder);
}

FolderPtr FSDataProvider::currentFolder() const
{
    return m_currentFolder;
}

FolderPtr FSDataProvider::folderForPath(const QString& path)
{
    QString local = path;
    removePrefix(local, prefix());
    const QString directory = directoryOf(local);
    FolderPtr folder(new Folder(QString()));
    if (!directory.isEmpty() && vyr::platform::nativeIsDir(directory)) {
        folder->setPath(prefix() + directory);
        folder->setName(directory);
    }
    return folder;
}

bool FSDataProvider::cd(FolderPtr folder)
{
    if (!folder)
        return false;
    if (m_listing && m_currentFolder && folder->path() == m_currentFolder->path())
        return true;
    // The folder is read by the first fetchSongs, on the thread that lists
    // it: a folder that stopped answering (a share that dropped out) holds
    // that listing, never whoever moved here (the main thread, a clone).
    m_currentFolder = folder;
    // Dropping the listing forces the next fetchSongs to read the folder, whatever m_lastKey still
    // holds from the previous one.
    m_listing.reset();
    m_next = 0;
    m_entry.clear();
    m_fresh = true;
    return true;
}

FolderPtr FSDataProvider::rootFolder() const
{
    // Built on first use and not in the constructor, where the virtual call would not reach a
    // derived class's makeRootFolder.
    if (!m_rootFolder)
        m_rootFolder = makeRootFolder();
    return m_rootFolder;
}

FolderPtr FSDataProvider::makeRootFolder() const
{
    FolderPtr root(new Folder(fileSystemPrefix()));
    root->setName(QCoreApplication::translate("Browser", "Files"));
    root->setHasChildren(true);
    return root;
}

FolderPtr FSDataProvider::makeFolderRoot(const QString& directory, const QString& name) const
{
    // With the prefix "/Desktop/" and the directory "/home/dj/Desktop" the path is
    // "/Desktop//home/dj/Desktop"; the double slash keeps the local path absolute.
    FolderPtr root(new Folder(prefix() + QDir::fromNativeSeparators(directory)));
    root->setName(name);
    if (m_watch)
        m_watch->startSearchChildren(root);
    return root;
}

bool FSDataProvider::cdInFolderRoot(FolderPtr folder)
{
    if (!folder || folder->path().isEmpty())
        return false;
    // The calls below name FSDataProvider::cd explicitly. A virtual call would land in the derived
    // cd, which calls this method, and recurse without end.
    if (folder->path() == prefix())
        return FSDataProvider::cd(rootFolder());
    return FSDataProvider::cd(folder);
}

void FSDataProvider::restartListing(const QString& localPath, const SongPtr& seek)
{
    m_listing.reset();
    m_next = 0;
    m_entry.clear();
    // After a seek the listing no longer stands at its first file, so a later call with a null
    // "after" must not continue it.
    m_fresh = !seek;
    const QString directory = directoryOf(localPath);
    if (directory.isEmpty())
        return; // stays without listing: nothing to list
    // The patterns ignore case: X.MP3 is an mp3. Hidden files stay out.
    m_listing.emplace();
    // The call fills a list of its own, copied into m_listing only on success, so a call that was
    // given up never writes to this provider.
    const auto files = std::make_shared<QStringList>();
    const bool listed = runFolderCall(directory, "listing its files", [files, directory, filters = m_nameFilters] {
        for (const vyr::platform::NativeEntry& entry : vyr::platform::listNativeFolder(directory))
            if (entry.isFile && !entry.name.startsWith(QLatin1Char('.')) && QDir::match(filters, entry.name))
                *files << entry.path;
    });
    // Given up (the quit): the listing stays empty.
    if (listed)
        *m_listing = *files;
    advance();
    if (!seek)
        return;
    // advance runs before the result is tested, leaving m_entry on the file after the match: with
    // a, b, c and seek b it stops at c. If the file is gone, the loop reaches the end and
    // fetchSongs returns no songs.
    while (!m_entry.isEmpty()) {
        const bool found = fileSystemPrefix() + m_entry == seek->fullPath();
        advance();
        if (found) {
            m_lastKey = seek->fullPath();
            return;
        }
    }
    m_lastKey.clear();
}

void FSDataProvider::advance()
{
    // m_next stays one past m_entry. An empty m_entry means the end, and equally that there is no
    // listing.
    m_entry = m_listing && m_next < m_listing->size() ? m_listing->at(m_next++) : QString();
}

bool FSDataProvider::fetchSongs(SongsVector& out, SongPtr after, int maxCount)
{
    if (!m_currentFolder)
        return false;
    out.clear();
    // With files a, b, c and pages of two, the first call lists the folder and gives a, b. A call
    // after b continues with c, and one after c returns false without reading the disk again. A
    // null "after" at that point starts over at a, since m_fresh is false.
    const bool continues = m_listing && (after ? m_lastKey == after->fullPath() : m_fresh);
    if (!continues)
        restartListing(m_currentFolder->localPath(), after);
    for (int n = 0; n < maxCount && !m_entry.isEmpty(); ++n) {
        // The key has the form of the song's fullPath, which is what the next call compares it
        // with.
        m_lastKey = fileSystemPrefix() + m_entry;
        out << SongPtr(new Song(fileSystemPrefix(), m_entry));
        m_fresh = false;
        advance();
    }
    syncSongsWithLibrary(m_controller, out);
    return !out.isEmpty();
}

bool FSDataProvider::fetchAllSongs(SongsVector& out)
{
    // A null "after" either continues an untouched listing or restarts it, so the result begins at
    // the first file even when pages were already taken.
    return fetchSongs(out, SongPtr(), std::numeric_limits<int>::max());
}
