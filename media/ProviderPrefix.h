#pragma once
// The location prefixes of the music library. Every folder path and every
// song's full path begins with the prefix of the location it came from, so a
// path alone tells its location:
//
//   providerPrefixOf("/Crates/House", false);     // "/Crates/"
//   QString local = "/Crates/House";
//   removePrefix(local, "/Crates/");              // "House"
//
// The data provider type is the index in this order: 0 "/Crates/",
// 1 "/PlayLists/", 2 "/Database/", 3 "/FileSystem/", 4 "/Music/",
// 5 "/Snapshots/", 6 "/iTunes/", 7 "/iPod/", 8 "/Desktop/". Comparisons are
// case-sensitive; no prefix begins another. Safe on any thread.

#include <QString>

constexpr int dataProviderTypeCount = 9;

// The prefix of a type 0 to 8; any other value is logged and gives "<invalid>".
const char* dataProviderPrefix(int type);
// True when the text is one of the nine prefixes as a whole.
bool isProviderPrefix(const QString& text);
// The prefix the path begins with, or empty (logged when warn is set).
QString providerPrefixOf(const QString& path, bool warn);
// Strips prefix from the front of text when text begins with it.
void removePrefix(QString& text, const QString& prefix);
