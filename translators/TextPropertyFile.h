#pragma once
// Text files with one property per line: the tunable constants
// ("Constants.txt") and the colour schemes ("*.scheme").
//
//   # a comment (only when "#" is the line's first character)
//   /Constants/NumFX	5
//   /Scheme/Fonts/Artist_win   Helvetica LT Condensed,10,-1,5,50,0,0,0,0,0
//
// A line is a key, white space and a value (which keeps its inner white
// space); every value is stored as a string property at prefix + key. Files
// are UTF-8 (a byte-order mark is recognised); saving writes "path<TAB>text"
// lines through QSaveFile, so a failed save leaves the old file as it was.
//
//   loadPropertiesFromTextFile(file, map, "", result, "#[0-9a-fA-F]{6,8}", "/Scheme/");
//
// A loader given a root stores only keys whose path lies under it, so a skin's
// scheme file cannot retype engine properties. Thread safety: run on one
// thread; every change goes through the state map on the calling thread.

#include "state/Property.h"
#include "state/StateMap.h"

#include <QString>

// False when the file cannot be opened (nothing else happens). Keys whose
// value matches the whole pattern (when not empty) are collected, in file
// order, into the result property (when given) as a string list. With a
// root, keys whose path (prefix + key) does not start with it are skipped
// with a warning.
bool loadPropertiesFromTextFile(const QString& fileName, StateMap* map, const QString& prefix, Property* result,
                                const QString& pattern, const QString& root = QString());
bool loadPropertiesFromTextFileUnfiltered(const QString& fileName, StateMap* map, const QString& prefix,
                                          const QString& root = QString());

// Makes the property at path a string property (when it is not one yet) and
// gives it the text.
void setPropertyFromText(StateMap* map, const QString& path, const QString& text);

// Writes the properties listed below rootPath (which ends in "/"): the child
// lists hold full paths, walked depth-first. False when the file cannot be
// written or a child list has another type (the old file then stays).
bool savePropertiesToTextFile(const QString& fileName, StateMap* map, const QString& rootPath);
