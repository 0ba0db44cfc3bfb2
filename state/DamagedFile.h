#pragma once
// Moves a user file that cannot be read out of the way, before the program
// goes on with defaults and later saves a fresh file in its place:
// "<name>.damaged-<date>" beside the file, with "-2", "-3", ... when that
// name is taken. The file is moved, not copied, so that the next start meets
// the fresh file and not the damaged one again.
//
//   if (!settingsReadable) {
//       const QString aside = vyr::setAsideDamagedFile(path, "the settings", "not an INI file");
//       if (aside.isEmpty())
//           ...; // not moved: the file must not be saved over in this run
//   }
//
// Logs one warning naming the file, the reason and where it went. Any
// thread; one caller per file at a time.

#include <QString>
#include <QStringList>

namespace vyr {

// Where the file now is, or empty when it could not be moved (then the log
// says that the file is left alone). what names the file for the user ("the
// library", "the keyboard mapping"). companions are the suffixes of files
// that belong to it ("-wal", "-shm" of a database): each one that exists goes
// along, to the new name with the same suffix.
QString setAsideDamagedFile(const QString& path, const QString& what, const QString& reason,
                            const QStringList& companions = QStringList());

// A damaged file that could not be set aside: the writers that save over a
// file by themselves (StateSerializer) leave it alone for the rest of the run.
void keepUnsaved(const QString& path);
bool isKeptUnsaved(const QString& path);

} // namespace vyr
