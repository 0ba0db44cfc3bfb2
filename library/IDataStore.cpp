/*
 * Builds a song from a path and stores it through addSongs.
 */
#include "library/IDataStore.h"

IDataStore::~IDataStore() = default;

SongPtr IDataStore::addSong(const QString& path)
{
    SongPtr song(new Song(path));
    addSongs(SongsVector{song});
    return song;
}
