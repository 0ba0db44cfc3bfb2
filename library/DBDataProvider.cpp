/*
 * Keeps each stored song related to two folders, the current one and the root, so a song put in a
 * folder is listed at the root too. Storing opens an engine and commits by itself, while the
 * removals pass their steps as a lambda to changeAndCleanUp and return false when a step they
 * depend on fails. Each call first fetches the folders it needs and gives up before any database
 * work when one is null.
 */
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

DBDataProvider::DBDataProvider(const DBDataProvider& original, QObject* parent)
    : SqlDataProvider(original.databaseController(), parent)
{
    copyFoldersFrom(original);
}

IDataProvider* DBDataProvider::clone() const
{
    return new DBDataProvider(*this, nullptr);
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
    // Related only after insertSongs has stored the songs. With the root current both calls name
    // the same folder, and the second finds the songs already there.
    engine->addSongsToFolder(current, songs);
    engine->addSongsToFolder(root, songs);
    commitWork(*engine);
}

bool DBDataProvider::removeProviderSongs(const QString& provider)
{
    const FolderPtr current = currentFolder();
    return current && changeAndCleanUp([&](DatabaseEngine& engine) {
               return engine.removeProviderRelations(current->id(), provider);
           });
}

bool DBDataProvider::removeSongs(const SongsVector& songs)
{
    const FolderPtr current = currentFolder();
    const FolderPtr root = rootFolder();
    if (!current || !root)
        return false;
    return changeAndCleanUp([&](DatabaseEngine& engine) {
        // At the root the whole list goes in one call. In a folder the songs go one by one, null
        // entries are skipped and the first failure ends the loop: if the second of three fails,
        // the third is not tried.
        if (current->id() == root->id())
            return engine.removeSongsFromRoot(root->id(), songs);
        for (const SongPtr& song : songs)
            if (song && !engine.removeSongFromRoot(root->id(), current->id(), song->id(), song->provider()))
                return false;
        return true;
    });
}

bool DBDataProvider::removeFolders(const QVector<FolderPtr>& folders, QVector<FolderPtr>& removed)
{
    const FolderPtr root = rootFolder();
    QVector<FolderPtr> gone;
    const bool done = root && changeAndCleanUp([&](DatabaseEngine& engine) {
                          for (const FolderPtr& folder : folders) {
                              // The root is recognised by its path, so a different FolderPtr to
                              // the same row is skipped as well.
                              if (!folder || folder->path() == prefix())
                                  continue;
                              // A failure skips that folder only.
                              if (engine.removeFolderFromRoot(root->id(), folder->id()) &&
                                  engine.deleteFolder(folder->id()))
                                  gone << folder;
                          }
                          // True even after a failed folder: if the second of three fails, gone
                          // holds the first and third.
                          return true;
                      });
    // The caller's list grows only once the whole change has succeeded, so it never names folders
    // from a failed one.
    if (done)
        removed += gone;
    return done;
}
