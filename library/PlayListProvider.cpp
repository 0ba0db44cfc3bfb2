/*
 * Keeps playlists as folders of the library database, one level below the root, and an .M3U file
 * for a playlist once a playlist folder is set. Adding songs commits to the database first and
 * then rewrites the file from what the database returns, so the file follows the library and not
 * the other way round. The current folder is state shared by many methods: helpers that need
 * another one move there and go back afterwards. The two folder paths arrive through observed
 * properties and are guarded by a lock.
 */
#include "library/PlayListProvider.h"

#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/M3UPlaylist.h"
#include "media/ProviderPrefix.h"
#include "translators/Translator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cstring>

namespace {

const char* const kPlaylistPath = "/Engine/Locations/PlaylistPath";
const char* const kDeletedPlaylistPath = "/Engine/Locations/DeletedPlaylistPath";
const QString kExtension = QStringLiteral(".M3U");

// More session playlists than anyone makes in a day.
constexpr int kSessionPlaylistTries = 1000;

// The playlist name in a full path: its last element, one trailing "/" ignored.
QString nameInPath(QString path)
{
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // "x/Set 1/" and "x/Set 1" both give "Set 1". Without any "/" lastIndexOf returns -1, so
    // mid(0) returns the whole text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A location setting as a folder path: '/'-separated and ending in '/';
// empty for no folder (not the file system's root).
QString folderOfSetting(Property& property)
{
    const vyr::ref_ptr<Translator> translator = property.translator();
    QString folder = translator ? translator->string() : QString();
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "C:\Lists" becomes "C:/Lists/", so callers can append a file name directly.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// Moves a file unless the target exists; a missing source is no error.
void moveFile(const QString& from, const QString& to)
{
    // playlistFile returns an empty name when no folder is set or the name is refused; testing for
    // it here lets callers pass its result on unchecked.
    if (from.isEmpty() || to.isEmpty() || from == to || !QFileInfo::exists(from))
        return;
    if (QFileInfo::exists(to)) {
        qWarning().noquote() << "Playlist file" << from << "stays where it is:" << to << "exists already";
        return;
    }
    if (!QFile::rename(from, to))
        qWarning().noquote() << "Playlist file" << from << "cannot be moved to" << to;
}

} // namespace

PlayListProvider::PlayListProvider(QSharedPointer<PlaylistStateWatch> watch, StateMap* map,
                                   DatabaseController* controller, QObject* parent, std::function<QDate()> today)
    : SqlDataProvider(controller, parent), m_watch(std::move(watch)), m_stateMap(map), m_today(std::move(today))
{
    // The base's addFolder is called by name because this class's own puts a name below the prefix
    // and works from the root folder, which does not exist yet.
    const FolderPtr root = SqlDataProvider::addFolder(prefix());
    if (root)
        root->setName(QCoreApplication::translate("Browser", "Playlists"));
    setRootFolder(root);
    cd(root);
    // The root must be set before this, since adding the session playlist goes through
    // addFlatFolder. An object without a parent gets no session playlist here.
    if (parent)
        makeSessionPlaylist();
    if (root)
        root->setHasChildren(true);
}

PlayListProvider::~PlayListProvider()
{
    // A location property may change on another thread: no notification may
    // reach this object once its members begin to go.
    stopObserving();
}

void PlayListProvider::makeSessionPlaylist()
{
    const QDate today = m_today ? m_today() : QDate::currentDate();
    // The C locale keeps the digits the same for every user's language: 5 March 2024 gives
    // "03-05-24". The dashes also keep "/" out of the name, which playlistFile would refuse.
    const QString date = QLocale::c().toString(today, QStringLiteral("MM-dd-yy"));
    // A name is taken by a playlist of this library, and by a file in the
    // playlist folder too: a library set aside as damaged, or a session
    // playlist emptied and dropped at quit, leaves its file behind, the
    // readable record of that session, which this session must not write
    // over. The folder is read from the setting as it is now: the observers
    // are attached only after construction.
    QString folder;
    if (m_stateMap && m_stateMap->hasProperty(kPlaylistPath))
        folder = folderOfSetting(*m_stateMap->property(kPlaylistPath));
    for (int i = 0; i < kSessionPlaylistTries; ++i) {
        QString name = QStringLiteral("Session Playlist %1").arg(date);
        // The first try has no suffix; the second gives " (001)" and the last " (999)".
        if (i > 0)
            name += QStringLiteral(" (%1)").arg(i, 3, 10, QLatin1Char('0'));
        if (folderForPath(prefix() + name) || (!folder.isEmpty() && QFileInfo::exists(folder + name + kExtension)))
            continue;
        // The first free name ends the loop even when adding the folder fails; the null result is
        // then reported below.
        m_sessionPlaylist = addFolder(prefix() + name);
        break;
    }
    if (!m_sessionPlaylist)
        qWarning() << "PlayListProvider: no session playlist could be made for" << date;
}

QString PlayListProvider::prefix() const
{
    return QString::fromLatin1(dataProviderPrefix(1));
}

// Makes the copy for clone without creating folders or a second session playlist. The observed
// properties are not taken over, so the copy keeps the paths of this moment unless it is attached
// to them itself.
PlayListProvider::PlayListProvider(const PlayListProvider& original, QObject* parent)
    : SqlDataProvider(original.databaseController(), parent),
      m_watch(original.m_watch),
      m_stateMap(original.m_stateMap),
      m_today(original.m_today),
      m_sessionPlaylist(original.m_sessionPlaylist)
{
    copyFoldersFrom(original);
    // The original's lock is needed because stateChanged may be writing its paths on another
    // thread. The copy's own lock is not, as no one else knows the copy yet.
    std::lock_guard<std::mutex> hold(original.m_pathsLock);
    m_playlistFolderPath = original.m_playlistFolderPath;
    m_deletedPlaylistFolderPath = original.m_deletedPlaylistFolderPath;
}

IDataProvider* PlayListProvider::clone() const
{
    return new PlayListProvider(*this, nullptr);
}

DataProviderStateWatch* PlayListProvider::stateWatch() const
{
    return m_watch.data();
}

void PlayListProvider::attachObservers(StateMap* map)
{
    if (!map)
        return;
    // Both properties are kept so that detachObservers leaves the very objects joined here,
    // whatever map it is given.
    m_playlistPathProperty = map->property(kPlaylistPath);
    m_deletedPlaylistPathProperty = map->property(kDeletedPlaylistPath);
    m_playlistPathProperty->addObserver(this);
    m_deletedPlaylistPathProperty->addObserver(this);
}

void PlayListProvider::detachObservers(StateMap*)
{
    if (m_playlistPathProperty)
        m_playlistPathProperty->removeObserver(this);
    if (m_deletedPlaylistPathProperty)
        m_deletedPlaylistPathProperty->removeObserver(this);
}

void PlayListProvider::stateChanged(Property* property)
{
    const bool playlists = property->name() == kPlaylistPath;
    if (!playlists && property->name() != kDeletedPlaylistPath)
        return;
    // Read before the lock is taken, so the translator does not run while readers of the paths
    // wait.
    const QString folder = folderOfSetting(*property);
    std::lock_guard<std::mutex> hold(m_pathsLock);
    (playlists ? m_playlistFolderPath : m_deletedPlaylistFolderPath) = folder;
}

QString PlayListProvider::playlistFolderPath() const
{
    std::lock_guard<std::mutex> hold(m_pathsLock);
    return m_playlistFolderPath;
}

QString PlayListProvider::deletedPlaylistFolderPath() const
{
    std::lock_guard<std::mutex> hold(m_pathsLock);
    return m_deletedPlaylistFolderPath;
}

QString PlayListProvider::playlistFile(const QString& name) const
{
    const QString folder = playlistFolderPath();
    if (folder.isEmpty())
        return QString();
    // The name becomes part of a path: "a/b" would point into a subfolder, and a null character
    // could cut the path short in a system call. "Set" in "/Lists/" gives "/Lists/Set.M3U".
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        qWarning().noquote() << "Playlist" << name << "has no file: its name would leave the folder" << folder;
        return QString();
    }
    return folder + name + kExtension;
}

bool PlayListProvider::writeM3U(const QString& name, const SongsVector& songs)
{
    const QString file = playlistFile(name);
    // No folder set, or a refused name: the caller gets false, but the user is not told of a
    // storage failure.
    if (file.isEmpty())
        return false;
    // The reason comes back as text only. A full disk is recognised below by comparing it with the
    // system's own text for ENOSPC, so the writer has to pass that text on unchanged.
    QString reason;
    if (writeM3UPlaylistFile(file, songs, &reason))
        return true;
    // The readable record beside the library: the user hears that it falls
    // behind, and that the playlist itself is kept.
    if (DatabaseController* controller = databaseController())
        controller->tellCannotStore(DatabaseController::StoreTarget::PlaylistFile, QFileInfo(file).path(), file,
                                    reason, reason == QString::fromLocal8Bit(std::strerror(ENOSPC)));
    return false;
}

void PlayListProvider::renamePlaylistFile(const QString& oldPath, const QString& newPath) const
{
    moveFile(playlistFile(nameInPath(oldPath)), playlistFile(nameInPath(newPath)));
}

void PlayListProvider::moveToDeletedPlaylists(const QString& path) const
{
    const QString deleted = deletedPlaylistFolderPath();
    const QString file = playlistFile(nameInPath(path));
    // Without this test an empty deleted folder would leave a bare "Set.M3U" as the target, a path
    // relative to the working directory.
    if (deleted.isEmpty() || file.isEmpty())
        return;
    moveFile(file, deleted + nameInPath(path) + kExtension);
}

FolderPtr PlayListProvider::addFolder(const QString& path)
{
    return addFlatFolder(path, false);
}

FolderPtr PlayListProvider::addUniqueFolder(const QString& path)
{
    return addFlatFolder(path, true);
}

FolderPtr PlayListProvider::addFlatFolder(const QString& path, bool unique)
{
    // Only the last element counts, so a path with further levels still ends up directly below the
    // root: "x/A/B" adds "B".
    const QString name = QDir(path).dirName();
    if (path.isEmpty() || name.isEmpty())
        return FolderPtr();
    const FolderPtr remembered = currentFolder();
    const FolderPtr root = rootFolder();
    // The base class adds the folder while the root is current. The folder remembered above is
    // restored afterwards, whether or not the adding worked.
    if (!remembered || (root && remembered->path() != root->path()))
        cd(root);
    const QString flat = prefix() + name;
    const FolderPtr folder = unique ? SqlDataProvider::addUniqueFolder(flat) : SqlDataProvider::addFolder(flat);
    cd(remembered);
    return folder;
}

bool PlayListProvider::renameFolder(FolderPtr folder, const QString& path)
{
    if (!folder)
        return false;
    // Taken before the base call, after which the folder object may already carry the new path.
    const QString oldPath = folder->path();
    if (!SqlDataProvider::renameFolder(folder, path))
        return false;
    // The session playlist may be this very object, or another object for the same playlist that
    // still has the old path; either way it is looked up again under the new one.
    if (m_sessionPlaylist && (m_sessionPlaylist == folder || m_sessionPlaylist->path() == oldPath))
        m_sessionPlaylist = folderForPath(path);
    renamePlaylistFile(oldPath, path);
    return true;
}

bool PlayListProvider::removeFolders(const QVector<FolderPtr>& folders, QVector<FolderPtr>& removed)
{
    bool sessionPlaylistAsked = false;
    QVector<FolderPtr> gone;
    const bool committed = changeAndCleanUp([&](DatabaseEngine& engine) {
        for (const FolderPtr& folder : folders) {
            if (!folder || folder->path() == prefix())
                continue;
            // Compared by path, since the caller may hold a different object for the same
            // playlist. It is kept, and its removal is only announced.
            if (m_sessionPlaylist && m_sessionPlaylist->path() == folder->path()) {
                sessionPlaylistAsked = true;
                continue;
            }
            // A folder that cannot be cleared or deleted is just left out of the result; the
            // others are still removed.
            if (engine.clearFolder(folder->id()) && engine.deleteFolder(folder->id()))
                gone << folder;
        }
        return true;
    });
    // Announced once the database is free again, for a receiver that reads it.
    if (sessionPlaylistAsked && m_watch)
        emit m_watch->removingSessionPlaylist();
    // Folders are reported and their files moved only after a commit, so a failed change leaves
    // the files in the playlist folder.
    if (!committed)
        return false;
    removed += gone;
    for (const FolderPtr& folder : gone)
        moveToDeletedPlaylists(folder->path());
    return true;
}

FolderPtr PlayListProvider::targetFolder() const
{
    const FolderPtr current = currentFolder();
    // The root holds playlists, not songs, so songs added there go to the session playlist. In any
    // other folder they go to that folder.
    if (!current || current->path() != prefix())
        return current;
    if (!m_sessionPlaylist)
        qWarning() << "PlayListProvider: songs added to the playlists' root are dropped: there is no session "
                      "playlist";
    return m_sessionPlaylist;
}

void PlayListProvider::rewritePlaylistFile(const FolderPtr& playlist)
{
    const FolderPtr remembered = currentFolder();
    cd(playlist);
    SongsVector songs;
    // fetchAllSongs reads the current folder, hence the cd before it. If the move or the read
    // fails, the existing file stays as it was and is not replaced by an empty list.
    if (currentFolder() && fetchAllSongs(songs))
        writeM3U(playlist->name(), songs);
    cd(remembered);
}

void PlayListProvider::addSongs(const SongsVector& songs)
{
    const FolderPtr target = targetFolder();
    if (!target)
        return;
    {
        // The block lets go of this engine before rewritePlaylistFile reads the database again.
        const QSharedPointer<DatabaseEngine> engine = createEngine();
        if (!engine)
            return;
        engine->insertSongs(songs);
        engine->addSongsToFolder(target, songs);
        if (!commitWork(*engine))
            return;
    }
    rewritePlaylistFile(target);
}

SongPtr PlayListProvider::addSong(const QString& path)
{
    const FolderPtr target = targetFolder();
    if (!target)
        return SongPtr();
    SongPtr song(new Song(path));
    {
        const QSharedPointer<DatabaseEngine> engine = createEngine();
        if (!engine)
            return SongPtr();
        const qint64 id = engine->songId(song->path());
        // An id of -1 means the library does not know the song yet, so it cannot be in the
        // playlist. A known song, say id 12, that already has a position there is not added twice;
        // the caller gets null.
        if (id != -1 && engine->positionOf(target->id(), id) != -1)
            return SongPtr();
        engine->insertSong(song);
        engine->addSongsToFolder(target, SongsVector{song});
        // The song was made from a path alone, so its id is asked for after the insertion and the
        // returned song carries it.
        song->setId(engine->songId(song->path()));
        if (!commitWork(*engine))
            return SongPtr();
    }
    rewritePlaylistFile(target);
    return song;
}

bool PlayListProvider::removeSongs(const SongsVector& songs)
{
    const FolderPtr current = currentFolder();
    // Without a current folder nothing is tried. Null songs are skipped, while the first entry
    // that cannot be removed ends the loop and makes the change fail.
    return current && changeAndCleanUp([&](DatabaseEngine& engine) {
               for (const SongPtr& song : songs)
                   if (song && !engine.removeRelation(current->id(), song->id(), song->provider()))
                       return false;
               return true;
           });
}

void PlayListProvider::removeEmptySessionPlaylist()
{
    if (!m_sessionPlaylist)
        return;
    cd(m_sessionPlaylist);
    SongsVector songs;
    // A failed read counts as not empty, so a playlist that may hold songs is not dropped.
    if (!fetchAllSongs(songs) || !songs.isEmpty())
        return;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    // Only the database entry goes. The file stays behind, which is why makeSessionPlaylist also
    // looks for taken names in the playlist folder.
    if (engine && engine->deleteFolder(m_sessionPlaylist->id()))
        commitWork(*engine);
}
