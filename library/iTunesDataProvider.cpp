/*
 * Presents a parsed iTunes library as a root folder with playlists below it and songs inside them.
 * The fetch calls take the current reader from the shared watch, wait for its read to end, and
 * hand the results out as folders or songs. cd() chooses what they answer for, so a fresh instance
 * needs a current folder before it can list anything. Songs pass through the database sync on
 * their way to the caller.
 */
#include "library/iTunesDataProvider.h"

#include <QCoreApplication>

#include <limits>

namespace {

const QString kPrefix = QStringLiteral("/iTunes/");
const QString kCorruptPath = QStringLiteral("/iTunes/<corrupt>");

FolderPtr corruptFolder()
{
    FolderPtr folder(new Folder(kCorruptPath));
    folder->setName(QCoreApplication::translate("Browser", "iTunes library corrupt"));
    return folder;
}

} // namespace

iTunesDataProvider::iTunesDataProvider(QSharedPointer<iTunesStateWatch> watch, DatabaseController* controller,
                                       QObject* parent)
    : IDataProvider(parent), m_watch(std::move(watch)), m_controller(controller)
{
}

iTunesDataProvider::~iTunesDataProvider() = default;

QString iTunesDataProvider::prefix() const
{
    return kPrefix;
}

IDataProvider* iTunesDataProvider::clone() const
{
    auto* copy = new iTunesDataProvider(m_watch, m_controller);
    // The copy shares the watch and the current folder's record, but builds its own root when
    // first asked.
    copy->cd(m_current);
    return copy;
}

DataProviderStateWatch* iTunesDataProvider::stateWatch() const
{
    return m_watch.data();
}

bool iTunesDataProvider::fetchFolders(QVector<FolderPtr>& out)
{
    // Holding the pointer keeps this reader alive through the wait below, even if the watch moves
    // on to another one.
    const QSharedPointer<iTunesLibraryReader> reader = m_watch ? m_watch->reader() : nullptr;
    if (!reader || !m_current)
        return false;
    if (reader->waitForRead() == iTunesLibraryReader::Corrupt) {
        out << corruptFolder();
        return true;
    }
    if (m_current->path() == kPrefix)
        reader->fetchPlaylistFolders(out);
    return true;
}

FolderPtr iTunesDataProvider::currentFolder() const
{
    return m_current;
}

FolderPtr iTunesDataProvider::folderForPath(const QString& path)
{
    if (path == kPrefix)
        return rootFolder();
    const QSharedPointer<iTunesLibraryReader> reader = m_watch ? m_watch->reader() : nullptr;
    if (!reader || !path.startsWith(kPrefix))
        return FolderPtr();
    // When the library is not corrupt, this path falls through and is matched like a playlist's.
    if (path == kCorruptPath && reader->waitForRead() == iTunesLibraryReader::Corrupt)
        return corruptFolder();
    QVector<FolderPtr> playlists;
    reader->fetchPlaylistFolders(playlists);
    for (const FolderPtr& folder : playlists)
        if (folder->path() == path)
            return folder;
    return FolderPtr();
}

bool iTunesDataProvider::cd(FolderPtr folder)
{
    m_current = std::move(folder);
    return true;
}

FolderPtr iTunesDataProvider::rootFolder() const
{
    // Built once and without waiting for the read, so the children flag keeps what was known at
    // the first call.
    if (!m_root) {
        FolderPtr root(new Folder(kPrefix));
        const QSharedPointer<iTunesLibraryReader> reader = m_watch ? m_watch->reader() : nullptr;
        root->setHasChildren(reader &&
                             (reader->hasPlaylists() || reader->state() == iTunesLibraryReader::Corrupt));
        root->setName(QCoreApplication::translate("Browser", "iTunes"));
        m_root = root;
    }
    return m_root;
}

bool iTunesDataProvider::fetchSongs(SongsVector& out, SongPtr after, int maxCount)
{
    const QSharedPointer<iTunesLibraryReader> reader = m_watch ? m_watch->reader() : nullptr;
    if (!reader)
        return false;
    // A corrupt library and the root both succeed with no songs.
    if (reader->waitForRead() != iTunesLibraryReader::Corrupt) {
        if (!m_current)
            return false;
        if (m_current->path() != kPrefix) {
            SongsVector songs;
            if (!reader->fetchPlaylistSongs(songs, m_current->localPath(), after, maxCount))
                return false;
            // Syncing the local batch leaves songs already in out untouched.
            syncSongsWithLibrary(m_controller, songs);
            out += songs;
            return true;
        }
    }
    return true;
}

bool iTunesDataProvider::fetchAllSongs(SongsVector& out)
{
    return fetchSongs(out, SongPtr(), std::numeric_limits<int>::max());
}

int iTunesDataProvider::songsCount()
{
    return -1;
}
