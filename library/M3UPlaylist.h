#pragma once
// Extended-M3U playlist files: the text the playlist location keeps beside
// each playlist, and the reader that imports playlist files from elsewhere.
//
//   writeM3UPlaylistFile(folder + "Warm-up.M3U", songs);
//   QStringList paths, skipped;
//   if (readM3UPlaylist("/media/usb/set.m3u", paths, &skipped)) ...
//
// Written: "#EXTM3U", then for each song "#EXTINF:<seconds>,<artist - ><title>"
// and its file path; UTF-8, no byte-order mark, "\n" line ends. Free
// functions without state: safe on any thread.

#include "media/Song.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The largest playlist file the reader takes (16 MiB, some 100 000 entries).
constexpr qint64 m3uPlaylistMaxBytes = 16 * 1024 * 1024;

// The file's text. The seconds come from the length text (-1 when it is no
// time); a song without title shows its file name without extension. Line
// breaks inside tags become blanks; a song whose path holds a line break
// cannot be written and is left out (logged).
QByteArray m3uPlaylistText(const SongsVector& songs);
// Replaces the file in one step (the old file stays when writing fails).
// False, logged, on failure, with the system's reason in reason when given.
bool writeM3UPlaylistFile(const QString& fileName, const SongsVector& songs, QString* reason = nullptr);

// The entries of a playlist text, in order, as absolute cleaned paths: a
// byte-order mark, carriage returns, blank lines and "#" lines are skipped,
// "file://" addresses become paths and relative entries are taken against
// folder (an absolute path). Other addresses ("http://...") stay as they are. Text only: the
// files are not looked at.
QStringList parseM3UPlaylist(const QByteArray& text, const QString& folder);
// Every entry of the file as parseM3UPlaylist gives it (relative entries
// taken against the file's folder). False, logged, when the file cannot be
// read or is larger than m3uPlaylistMaxBytes.
bool readM3UPlaylistEntries(const QString& fileName, QStringList& entries);
// The entries of the file that are regular files; the others go to skipped
// when given. False, logged, when the file cannot be read or is larger than
// m3uPlaylistMaxBytes.
bool readM3UPlaylist(const QString& fileName, QStringList& paths, QStringList* skipped = nullptr);
