#pragma once
// One location of the music library (database, crates, playlists, file
// system, ...) as a cursor over its folder tree: a current folder, its child
// folders, its songs read in pages. Writing operations are not part of it;
// locations that allow them also implement IDataStore.
//
//   std::unique_ptr<IDataProvider> work(shared->clone());   // never list on the shared one
//   work->cd(folder);
//   SongsVector page;
//   work->fetchSongs(page, SongPtr(), 256);
//
// A provider is used by one thread at a time: the browser's shared providers
// by the main thread, each clone by the one task that took it. Database work
// inside providers is serialised by the database engines.

#include "library/Folder.h"
#include "media/Song.h"

#include <QObject>
#include <QString>
#include <QVector>

class DatabaseController;
class DataProviderStateWatch;

class IDataProvider : public QObject
{
    Q_OBJECT

public:
    explicit IDataProvider(QObject* parent = nullptr);
    ~IDataProvider() override;

    // The location prefix, such as "/Crates/".
    virtual QString prefix() const = 0;
    // A provider of the same location in this one's current folder, without
    // Qt parent, owned by the caller.
    virtual IDataProvider* clone() const = 0;
    // Null when the location has no watch; not owned by the caller.
    virtual DataProviderStateWatch* stateWatch() const = 0;
    // Appends the child folders of the current folder.
    virtual bool fetchFolders(QVector<FolderPtr>& out) = 0;
    // Null before the first cd.
    virtual FolderPtr currentFolder() const = 0;
    virtual FolderPtr folderForPath(const QString& path) = 0;
    virtual bool cd(FolderPtr folder) = 0;
    // The location's top folder, named with its display name.
    virtual FolderPtr rootFolder() const = 0;
    // Appends at most maxCount songs of the current folder that follow after
    // (from the first when after is null). Unless overridden, the first call
    // delivers everything and a call with after set ends the paging (false).
    virtual bool fetchSongs(SongsVector& out, SongPtr after, int maxCount);
    virtual bool fetchAllSongs(SongsVector& out) = 0;
    // The location's own record of the song; the song itself unless overridden.
    virtual SongPtr resolveSong(SongPtr song);
    // Songs in the current folder; -1 when unknown.
    virtual int songsCount();

    // For locations whose songs come from outside the database: in one unit
    // of work, songs with a row take their stored tags and the others are
    // stored. An empty list touches nothing. False when the work failed.
    static bool syncSongsWithLibrary(DatabaseController* controller, const SongsVector& songs);
};
