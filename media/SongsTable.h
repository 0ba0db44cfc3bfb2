#pragma once
// The field map of a song: field index, column of the library's table
// "Songs", and the song's text. Every SQL text that names tag columns is
// built from it, and the library browser keys its columns by it.
//
//   for (int i = 0; i < SongsTable::tagFieldCount; ++i)
//       query.bindValue(":" + SongsTable::columnName(i), SongsTable::songGetValue(*song, i));
//
// Indexes 0 to 14 are the tag texts; 15 has no column; 16 ("path") is the
// file name of the song's path and cannot be written. An index outside the
// map is logged and has no other effect. Safe on any thread.

#include <QString>

class Song;

namespace SongsTable {

// The tag fields are the indexes 0 to tagFieldCount - 1, in this order.
constexpr int tagFieldCount = 15;
// Read only: the text after the last "/" of the song's path.
constexpr int fileNameField = 16;

// The column name of the index ("title", ..., "bpm", "path"), empty when invalid.
QString nameOf(int index);
// The column name of a tag field 0 to 14, shared; empty otherwise.
const QString& columnName(int index);
QString songGetValue(const Song& song, int index);
// The song's own text of a tag field 0 to 14 (no copy); null otherwise.
const QString* songTagText(const Song& song, int index);
void songSetValue(Song& song, int index, const QString& text);

} // namespace SongsTable
