#pragma once
// The writing side of the locations kept in the library database (database
// folders, crates, playlists): folders made, renamed and removed, songs
// added, reordered, updated and removed. Each call is one transaction: when
// a step fails the database keeps its previous content.
//
//   if (IDataStore* store = dynamic_cast<IDataStore*>(provider)) {
//       store->cd(provider->folderForPath("/Crates/House"));
//       store->addSongs(songs);
//   }
//
// A provider that is no IDataStore does not support writing. Same thread
// rule as IDataProvider: one thread at a time per instance.

#include "library/Folder.h"
#include "media/Song.h"

#include <QString>
#include <QVector>

class IDataStore
{
public:
    virtual ~IDataStore();

    virtual bool cd(FolderPtr folder) = 0;
    // The stored folder at that full path (the existing one when there is
    // one), under the current folder; null on failure.
    virtual FolderPtr addFolder(const QString& path) = 0;
    // A new folder at path, or at "path (n)" for the first free n up to 100;
    // null when none is free or on failure.
    virtual FolderPtr addUniqueFolder(const QString& path) = 0;
    // Appends the folders that were removed to removed; false when a step
    // failed (what failed stays as it was).
    virtual bool removeFolders(const QVector<FolderPtr>& folders, QVector<FolderPtr>& removed) = 0;
    // path is the new full path; the folder record takes it on success.
    virtual bool renameFolder(FolderPtr folder, const QString& path) = 0;
    virtual void addSongs(const SongsVector& songs) = 0;
    virtual bool removeSongs(const SongsVector& songs) = 0;
    // Moves moved in the current folder to just before (or after) anchor.
    virtual bool moveSong(SongPtr anchor, SongPtr moved, bool after) = 0;
    // A song for the full path (prefix included), added through addSongs;
    // returns that song.
    virtual SongPtr addSong(const QString& path);
    // Stores the songs' tag texts as the application changed them; a tag
    // reading of the files under way does not overwrite them.
    virtual void updateSongs(const SongsVector& songs) = 0;
};
