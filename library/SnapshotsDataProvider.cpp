/*
 * Answers the provider interface with fixed results: listings and cd return false, lookups return
 * null, and no state is kept, so no call depends on an earlier one. The prefix and a translated
 * root folder are its content.
 */
#include "library/SnapshotsDataProvider.h"

#include "media/ProviderPrefix.h"

#include <QCoreApplication>

SnapshotsDataProvider::SnapshotsDataProvider(QObject* parent) : IDataProvider(parent)
{
}

QString SnapshotsDataProvider::prefix() const
{
    return QString::fromLatin1(dataProviderPrefix(5));
}

IDataProvider* SnapshotsDataProvider::clone() const
{
    // Made without a QObject parent, so the caller must take ownership.
    return new SnapshotsDataProvider();
}

DataProviderStateWatch* SnapshotsDataProvider::stateWatch() const
{
    return nullptr;
}

bool SnapshotsDataProvider::fetchFolders(QVector<FolderPtr>&)
{
    return false;
}

FolderPtr SnapshotsDataProvider::currentFolder() const
{
    // Without a current folder, SongTableModel::setDataProvider cannot match the rows on show to
    // this location and clears them.
    return FolderPtr();
}

FolderPtr SnapshotsDataProvider::folderForPath(const QString&)
{
    return FolderPtr();
}

bool SnapshotsDataProvider::cd(FolderPtr)
{
    return false;
}

FolderPtr SnapshotsDataProvider::rootFolder() const
{
    FolderPtr root(new Folder(QString()));
    root->setName(QCoreApplication::translate("Browser", "Snapshots"));
    return root;
}

bool SnapshotsDataProvider::fetchAllSongs(SongsVector&)
{
    return false;
}

SongPtr SnapshotsDataProvider::resolveSong(SongPtr)
{
    return SongPtr();
}
