#pragma once
// The playlist location "/PlayLists/". Playlists are folders directly under
// the root (the location stays flat), their songs are relations in order,
// and each playlist is mirrored as "<name>.M3U" in the playlist folder
// ("/Engine/Locations/PlaylistPath"). The browser's instance (the one with
// a Qt parent) keeps one session playlist per run, "Session Playlist
// MM-dd-yy", which collects what is added while the root is current: the
// tracks played on the decks. A name that a playlist or a file in the
// playlist folder has already gets " (001)", " (002)", ... instead.
//
//   auto watch = QSharedPointer<PlaylistStateWatch>::create();
//   PlayListProvider playlists(watch, map, &library, browser);
//   playlists.attachObservers(map);                 // the two folder paths
//   playlists.cd(playlists.rootFolder());
//   playlists.addSongs({played});                   // into the session playlist and its file
//
// Files follow the database: they are written, renamed or moved only after
// the database change committed, and never overwrite another file (a
// rewrite replaces the playlist's own file in one step).
//
// Threads: as SqlDataProvider; deletions and song removals run on clones on
// pool threads. stateChanged may run on any thread: the folder paths are
// guarded.

#include "library/PlaylistStateWatch.h"
#include "library/SqlDataProvider.h"
#include "state/Property.h"
#include "state/StateMap.h"
#include "state/refcounted.h"

#include <QDate>
#include <QSharedPointer>

#include <functional>
#include <mutex>


class PlayListProvider : public SqlDataProvider, public Property::Observer
{
    Q_OBJECT

public:
    // today gives the session playlist's date; the system clock when empty.
    // Only an instance with a parent makes a session playlist.
    PlayListProvider(QSharedPointer<PlaylistStateWatch> watch, StateMap* map, DatabaseController* controller,
                     QObject* parent = nullptr, std::function<QDate()> today = {});
    ~PlayListProvider() override;

    QString prefix() const override;
    // Shares the watch, the session playlist and the folder paths as they
    // are now; observes nothing and makes no session playlist.
    IDataProvider* clone() const override;
    DataProviderStateWatch* stateWatch() const override;
    PlaylistStateWatch* playlistStateWatch() const { return m_watch.data(); }

    // Follows "/Engine/Locations/PlaylistPath" and
    // "/Engine/Locations/DeletedPlaylistPath" of the map, from now on.
    void attachObservers(StateMap* map);
    void detachObservers(StateMap* map);

    FolderPtr sessionPlaylist() const { return m_sessionPlaylist; }
    void setSessionPlaylist(FolderPtr folder) { m_sessionPlaylist = std::move(folder); }
    // Deletes the session playlist's row while it holds no songs.
    void removeEmptySessionPlaylist();

    // A playlist named after the path's last element, directly under the
    // root, whatever folder is current; the current folder stays.
    FolderPtr addFolder(const QString& path) override;
    FolderPtr addUniqueFolder(const QString& path) override;
    // The session playlist and the root are kept (the watch announces the
    // attempt on the session playlist); the files of the deleted playlists
    // move to the deleted-playlists folder.
    bool removeFolders(const QVector<FolderPtr>& folders, QVector<FolderPtr>& removed) override;
    // Renames the file too; the session playlist stays the session playlist.
    bool renameFolder(FolderPtr folder, const QString& path) override;
    // Into the current playlist, or the session playlist while the root is
    // current; its file is rewritten.
    void addSongs(const SongsVector& songs) override;
    // Null when the playlist holds the song already or nothing was stored.
    SongPtr addSong(const QString& path) override;
    // The file stays as it was until songs are next added.
    bool removeSongs(const SongsVector& songs) override;

    // Writes the playlist's file from the songs; false when it was not written.
    bool writeM3U(const QString& name, const SongsVector& songs);
    // Rewrites the playlist's file from its stored songs (after their tags
    // were stored); the current folder stays.
    void rewritePlaylistFile(const FolderPtr& playlist);
    // The file of the playlist named name, or empty (logged) when no
    // playlist folder is known or the name would leave the folder.
    QString playlistFile(const QString& name) const;
    QString playlistFolderPath() const;
    QString deletedPlaylistFolderPath() const;

    void stateChanged(Property* property) override;

private:
    // clone's: the original's rows, watch and paths, taken over without the database.
    PlayListProvider(const PlayListProvider& original, QObject* parent);
    FolderPtr addFlatFolder(const QString& path, bool unique);
    // Where added songs go: the current playlist, or the session playlist
    // while the root is current.
    FolderPtr targetFolder() const;
    void renamePlaylistFile(const QString& oldPath, const QString& newPath) const;
    void moveToDeletedPlaylists(const QString& path) const;
    void makeSessionPlaylist();

    const QSharedPointer<PlaylistStateWatch> m_watch;
    const vyr::ref_ptr<StateMap> m_stateMap;
    const std::function<QDate()> m_today;
    vyr::ref_ptr<Property> m_playlistPathProperty;
    vyr::ref_ptr<Property> m_deletedPlaylistPathProperty;
    FolderPtr m_sessionPlaylist;

    mutable std::mutex m_pathsLock; // the two paths: stateChanged may run on another thread
    QString m_playlistFolderPath;
    QString m_deletedPlaylistFolderPath;
};
