#pragma once
// The location "/iTunes/": the playlists of the user's iTunes library as
// folders, their tracks as songs. It answers from the watch's current reader;
// the songs of a playlist come whole in the first page, each completed from
// (or stored into) the library database.
//
//   auto watch = QSharedPointer<iTunesStateWatch>::create();
//   iTunesDataProvider itunes(watch, &library);
//   itunes.cd(itunes.rootFolder());
//   itunes.fetchFolders(playlists);           // "/iTunes/Party", ...
//
// Threads: as every provider, one thread at a time (clones for pool tasks).
// Each call holds the reader it started with until it returns.

#include "library/IDataProvider.h"
#include "library/iTunesStateWatch.h"

#include <QSharedPointer>

class iTunesDataProvider : public IDataProvider
{
    Q_OBJECT

public:
    iTunesDataProvider(QSharedPointer<iTunesStateWatch> watch, DatabaseController* controller,
                       QObject* parent = nullptr);
    ~iTunesDataProvider() override;

    QString prefix() const override;
    IDataProvider* clone() const override;
    DataProviderStateWatch* stateWatch() const override;
    // The root lists the playlists, or the one folder "/iTunes/<corrupt>"
    // for a corrupt library; a playlist lists nothing. False without a
    // reader or without a current folder.
    bool fetchFolders(QVector<FolderPtr>& out) override;
    FolderPtr currentFolder() const override;
    // The root for "/iTunes/", the playlist folder for "/iTunes/<name>";
    // null for a name the library does not hold.
    FolderPtr folderForPath(const QString& path) override;
    bool cd(FolderPtr folder) override;
    // "/iTunes/", named "iTunes"; it has children when the first call found
    // playlists or a corrupt library.
    FolderPtr rootFolder() const override;
    // All songs of the current playlist in the first call (with after null).
    bool fetchSongs(SongsVector& out, SongPtr after, int maxCount) override;
    bool fetchAllSongs(SongsVector& out) override;
    int songsCount() override;

private:
    QSharedPointer<iTunesStateWatch> m_watch;
    DatabaseController* m_controller;
    mutable FolderPtr m_root;
    FolderPtr m_current;
};
