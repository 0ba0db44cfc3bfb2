#include "library/DBDataProvider.h"

#include "library/DatabaseEngine.h"
#include "media/ProviderPrefix.h"

#include <QCoreApplication>

DBDataProvider::DBDataProvider(DatabaseController* controller, QObject* parent)
    : SqlDataProvider(controller, parent)
{
    const FolderPtr root = SqlDataProvider::addFolder(prefix());
    if (root)
        root->setName(QCoreApplication::translate("Browser", "DataBase"));
    setRootFolder(root);
    cd(root);
}

QString DBDataProvider::prefix() const
{
    return QString::fromLatin1(dataProviderPrefix(2));
}

IDataProvider* DBDataProvider::clone() const
{
    DBDataProvider* copy = new DBDataProvider(databaseController());
    copy->cd(currentFolder());
    return copy;
}

DataProviderStateWatch* DBDataProvider::stateWatch() const
{
    return nullptr;
}

void DBDataProvider::addSongs(const SongsVector& songs)
{
    storeSongs(songs, false);
}

void DBDataProvider::storeSongs(const SongsVector& songs, bool nullTimestamp)
{
    const FolderPtr current = currentFolder();
    const FolderPtr root = rootFolder();
    if (!current || !root)
        return;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine)
        return;
    engine->insertSongs(songs);
    if (nullTimestamp)
        engine->setSongsTimestamp(songs, true);
    engine->addSongsToFolder(current, songs);
    engine->addSongsToFolder(root, songs);
    commitWork(*engine);
}

bool DBDataProvider::removeProviderSongs(const QString& provider)
{
    const FolderPtr current = currentFolder();
    if (!current)
        return false;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    return engine && engine->removeProviderRelations(current->id(), provider) && engine->cleanUpSongs() &&
           commitWork(*engine);
}

bool DBDataProvider::removeSongs(const SongsVector& songs)
{
    const FolderPtr current = currentFolder();
    const FolderPtr root = rootFolder();
    if (!current || !root)
        return false;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine)
        return false;
    if (current->id() == root->id()) {
        if (!engine->removeSongsFromRoot(root->id(), songs))
            return false;
    } else {
        for (const SongPtr& song : songs)
            if (song && !engine->removeSongFromRoot(root->id(), current->id(), song->id(), song->provider()))
                return false;
    }
    return engine->cleanUpSongs() && commitWork(*engine);
}

bool DBDataProvider::removeFolders(const QVector<FolderPtr>& folders, QVector<FolderPtr>& removed)
{
    const FolderPtr root = rootFolder();
    if (!root)
        return false;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine)
        return false;
    QVector<FolderPtr> gone;
    for (const FolderPtr& folder : folders) {
        if (!folder || folder->path() == prefix())
            continue;
        if (engine->removeFolderFromRoot(root->id(), folder->id()) && engine->deleteFolder(folder->id()))
            gone << folder;
    }
    if (!engine->cleanUpSongs() || !commitWork(*engine))
        return false;
    removed += gone;
    return true;
}
