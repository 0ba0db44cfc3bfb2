#pragma once
// Keeps a copy of a user file that cannot be read, before the program goes on
// with defaults and may later save over it: "<name>.damaged-<date>" beside
// the file, with "-2", "-3", ... when that name is taken.
//
//   if (!settingsReadable) {
//       const QString copy = vyr::keepDamagedCopy(path, "the settings", "not an INI file");
//       if (copy.isEmpty())
//           ...; // no copy: the file must not be saved over in this run
//   }
//
// Logs one warning naming the file, the reason and the copy. Any thread; one
// caller per file at a time.

#include <QString>

namespace vyr {

// The copy's path, or empty when no copy could be made (then the log says
// that the file is left alone). what names the file for the user ("the
// library", "the keyboard mapping").
QString keepDamagedCopy(const QString& path, const QString& what, const QString& reason);

// A damaged file of which no copy could be kept: the writers that save over a
// file by themselves (StateSerializer) leave it alone for the rest of the run.
void keepUnsaved(const QString& path);
bool isKeptUnsaved(const QString& path);

} // namespace vyr
