#pragma once
// The common base of the locations kept in the library database (database
// folders, crates, playlists): folders are rows of "Folders", a folder's
// songs are its relations in position order. Every call takes a database
// engine of its own and drops it before returning; writing calls commit
// only when every step succeeded.
//
//   CrateProvider crates(watch, &library, browser);   // a subclass
//   crates.cd(crates.folderForPath("/Crates/House"));
//   SongsVector page;
//   crates.fetchSongs(page, SongPtr(), 256);
//
// Subclasses give the prefix, the root folder, the clone and the rules for
// adding and removing songs and removing folders. Threads: as IDataProvider,
// one thread at a time per instance; the engines serialise the database.

#include "library/IDataProvider.h"
#include "library/IDataStore.h"

#include <functional>

class DatabaseEngine;

class SqlDataProvider : public IDataProvider, public IDataStore
{
public:
    SqlDataProvider(DatabaseController* controller, QObject* parent);
    ~SqlDataProvider() override;

    bool fetchFolders(QVector<FolderPtr>& out) override;
    FolderPtr currentFolder() const override;
    // Null when no row has that path.
    FolderPtr folderForPath(const QString& path) override;
    // A folder built from a path (id 0) is looked up by its path first; one
    // that is not stored leaves no current folder. Always true.
    bool cd(FolderPtr folder) override;
    FolderPtr rootFolder() const override;
    bool fetchSongs(SongsVector& out, SongPtr after, int maxCount) override;
    bool fetchAllSongs(SongsVector& out) override;
    int songsCount() override;

    // A path without this location's prefix is logged and gets it.
    FolderPtr addFolder(const QString& path) override;
    FolderPtr addUniqueFolder(const QString& path) override;
    // The folders below move along: "/Crates/A/B" becomes "/Crates/C/B".
    bool renameFolder(FolderPtr folder, const QString& path) override;
    bool moveSong(SongPtr anchor, SongPtr moved, bool after) override;
    void updateSongs(const SongsVector& songs) override;

    // True when the folder holds at least one song.
    bool hasSongs(const FolderPtr& folder);
    DatabaseController* databaseController() const { return m_controller; }

protected:
    // Null without a controller or when this thread holds an engine already.
    QSharedPointer<DatabaseEngine> createEngine() const;
    // Commits the engine's work unless one of its statements failed; false
    // then, and the engine rolls back when it is dropped.
    static bool commitWork(DatabaseEngine& engine);
    // One engine: work, then the deletion of the songs no folder holds any
    // more, then commitWork. False when any of them failed.
    bool changeAndCleanUp(const std::function<bool(DatabaseEngine&)>& work) const;
    // The subclass's constructor sets the location's top folder once.
    void setRootFolder(FolderPtr root) { m_rootFolder = std::move(root); }
    // A copy's constructor: the original's top and current folders, as
    // records of its own for the same rows. Touches no database, so a copy
    // made on the GUI thread never waits for a scan's writes.
    void copyFoldersFrom(const SqlDataProvider& original);

private:
    // Rewrites the paths of every folder below folder for its new path.
    static bool movePathsBelow(DatabaseEngine& engine, const FolderPtr& folder, const QString& path);

    DatabaseController* const m_controller;
    FolderPtr m_rootFolder;
    FolderPtr m_currentFolder;
};
