#pragma once
// The snapshots page's place in the library's list of locations: it holds no
// folders and no songs. Main thread, like the other shared providers.

#include "library/IDataProvider.h"

class SnapshotsDataProvider : public IDataProvider
{
    Q_OBJECT

public:
    explicit SnapshotsDataProvider(QObject* parent = nullptr);

    QString prefix() const override;
    IDataProvider* clone() const override;
    DataProviderStateWatch* stateWatch() const override;
    bool fetchFolders(QVector<FolderPtr>& out) override;
    FolderPtr currentFolder() const override;
    FolderPtr folderForPath(const QString& path) override;
    bool cd(FolderPtr folder) override;
    // A new folder with an empty path, named "Snapshots", on every call.
    FolderPtr rootFolder() const override;
    bool fetchAllSongs(SongsVector& out) override;
    SongPtr resolveSong(SongPtr song) override;
};
