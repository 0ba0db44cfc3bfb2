/*
 * Defaults for locations that deliver all their songs in one go, plus the shared step that matches
 * outside songs with the database.
 */
#include "library/IDataProvider.h"

#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"

IDataProvider::IDataProvider(QObject* parent) : QObject(parent)
{
}

IDataProvider::~IDataProvider() = default;

bool IDataProvider::fetchSongs(SongsVector& out, SongPtr after, int)
{
    if (after)
        return false;
    return fetchAllSongs(out);
}

SongPtr IDataProvider::resolveSong(SongPtr song)
{
    return song;
}

int IDataProvider::songsCount()
{
    return -1;
}

bool IDataProvider::syncSongsWithLibrary(DatabaseController* controller, const SongsVector& songs)
{
    // Without songs the answer is true even when the controller is null; songs without a
    // controller give false.
    if (songs.isEmpty() || !controller)
        return songs.isEmpty();
    const QSharedPointer<DatabaseEngine> engine = controller->createEngine();
    if (!engine)
        return false;
    engine->syncSongs(songs);
    return engine->commit();
}
