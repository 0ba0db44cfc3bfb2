#pragma once
// The file-system location "/FileSystem/": the computer's folders and the
// audio files in them, without any database folder. Its root lists "/", the
// home folder and the removable volumes (DeviceMonitor); a folder lists its
// sub-folders (not hidden, not links) and its files matching the name
// filters, page by page from one directory listing that stays open between
// pages. Each listed file takes its stored tags from the library, or is
// added to it. Paths keep their leading "/": the folder /home/dj/Music is
// "/FileSystem//home/dj/Music" and its songs "/FileSystem//home/dj/Music/a.mp3".
//
//   FSDataProvider files(mediaFileNamePatterns(), watch, &library);
//   files.cd(files.folderForPath("/FileSystem//home/dj/Music"));
//   SongsVector page;
//   while (files.fetchSongs(page, last, 256)) last = page.last();
//
// Threads: as every provider, one thread at a time (clones for pool tasks).
// The sub-folder searches it starts run on the watch's pool.

#include "library/FSStateWatch.h"
#include "library/IDataProvider.h"

#include <QSharedPointer>
#include <QStringList>

#include <memory>
#include <optional>

class DeviceMonitor;

// The file-name patterns of the media files the browser lists, in its order.
const QStringList& mediaFileNamePatterns();

class FSDataProvider : public IDataProvider
{
    Q_OBJECT

public:
    FSDataProvider(const QStringList& nameFilters, QSharedPointer<FSStateWatch> watch, DatabaseController* controller,
                   QObject* parent = nullptr);
    ~FSDataProvider() override;

    QString prefix() const override;
    // Same filters, watch and controller, in this provider's current folder.
    IDataProvider* clone() const override;
    DataProviderStateWatch* stateWatch() const override;
    // The root's rows ("/", home, volumes; drive icons) or the sub-folders of
    // the current folder's directory (folder icons), each searched for
    // sub-folders in the background; out is emptied only for the root.
    bool fetchFolders(QVector<FolderPtr>& out) override;
    FolderPtr currentFolder() const override;
    // Never null: the path is empty when the directory does not exist.
    FolderPtr folderForPath(const QString& path) override;
    // cd into the current folder keeps the open listing where it stands;
    // another folder is read from its first file by the next fetchSongs
    // (cd itself asks the disk nothing).
    bool cd(FolderPtr folder) override;
    // "/FileSystem/", named "Files", with children.
    FolderPtr rootFolder() const override;
    // Continues the open listing when after is the last song handed out, or
    // when after is null and nothing was handed out since the listing began;
    // otherwise lists the directory again from the file after "after" (from
    // the first file when after is null). False when no song came.
    bool fetchSongs(SongsVector& out, SongPtr after, int maxCount) override;
    bool fetchAllSongs(SongsVector& out) override;

    // The root lists the removable volumes this monitor knows (it must
    // outlive the provider and its clones) instead of reading the mount
    // table itself, so the rows match what the monitor announces.
    void setDeviceMonitor(const DeviceMonitor* monitor) { m_monitor = monitor; }

protected:
    // The folder the root stands for; built once by rootFolder.
    virtual FolderPtr makeRootFolder() const;
    // For the locations rooted in one folder: a root whose path is the prefix
    // followed by directory, named name, searched for sub-folders.
    FolderPtr makeFolderRoot(const QString& directory, const QString& name) const;
    // Their cd: false for a null folder or an empty path; the bare prefix
    // stands for the root folder; the rest as the file-system location.
    bool cdInFolderRoot(FolderPtr folder);

    QStringList nameFilters() const { return m_nameFilters; }
    QSharedPointer<FSStateWatch> fsWatch() const { return m_watch; }
    DatabaseController* databaseController() const { return m_controller; }

private:
    // The root's rows: "/", the home folder, the removable volumes.
    void fetchRoots(QVector<FolderPtr>& out);
    void restartListing(const QString& localPath, const SongPtr& seek);
    void advance();

    FolderPtr m_currentFolder;
    QString m_lastKey;
    // The listed folder's files (paths), read as bytes so that names which
    // are not UTF-8 are listed too; none while there is no listing.
    std::optional<QStringList> m_listing;
    int m_next = 0;       // the listing's file after m_entry
    QString m_entry;      // the listing's current file; empty at its end
    bool m_fresh = false; // the listing started at its first file and gave nothing yet
    const QSharedPointer<FSStateWatch> m_watch;
    const QStringList m_nameFilters;
    DatabaseController* const m_controller;
    const DeviceMonitor* m_monitor = nullptr;
    mutable FolderPtr m_rootFolder;
};
