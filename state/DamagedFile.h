#pragma once
// Moves a user file that cannot be read out of the way, before the program
// goes on with defaults and later saves a fresh file in its place:
// "<name>.damaged-<date>" beside the file, with "-2", "-3", ... when that
// name is taken. The file is moved, not copied, so that the next start meets
// the fresh file and not the damaged one again. A file that the program
// goes on using without its damaged part is copied instead
// (keepDamagedCopy), and one that it may not read is neither: it is not
// damaged (isRefusedToRead).
//
//   if (!settingsReadable) {
//       const QString aside = vyr::setAsideDamagedFile(path, "the settings", "not an INI file");
//       if (aside.isEmpty())
//           ...; // not moved: the file must not be saved over in this run
//   }
//
// Logs one warning naming the file, the reason and where it went. The user
// is told of each file moved or copied aside once, also when the run that
// moved it ends before it told: a hidden mark beside the file stays until
// the message is taken, and the next start tells of what is still marked
// (untoldDamagedFiles). Any thread; one caller per file at a time.

#include <QString>
#include <QStringList>
#include <QVector>

namespace vyr {

// Where the file now is, or empty when it could not be moved (then the log
// says that the file is left alone). what names the file for the user ("the
// library", "the keyboard mapping"). companions are the suffixes of files
// that belong to it ("-wal", "-shm" of a database): each one that exists goes
// along, to the new name with the same suffix. The file set aside is marked
// as untold before it is moved, as keepDamagedCopy marks its copy, with
// toldReason (why, in the user's words) kept in the mark for a later start
// that tells of it (untoldDamagedFiles). A file is moved also when its mark
// cannot be written (a full folder); marked then says false, and only this
// run can tell of the file: its caller must, whatever it leaves to the marks.
QString setAsideDamagedFile(const QString& path, const QString& what, const QString& reason,
                            const QStringList& companions = QStringList(), const QString& toldReason = QString(),
                            bool* marked = nullptr);

// Keeps a copy of a damaged file that stays in use (the program goes on with
// what it could read of it, and its next save leaves out the rest), named as
// setAsideDamagedFile names the file it moves. An earlier copy beside the
// file that holds the same bytes counts as the copy (a run that ended
// before its save left the file as it was): nothing is copied again. A new
// copy is marked as untold before it is made (untoldDamagedFiles), so
// that a run that ends before it tells the user leaves the telling to the
// next start. Where the copy is, or empty when none could be made (nor
// marked). Logs as setAsideDamagedFile does.
QString keepDamagedCopy(const QString& path, const QString& what, const QString& reason);

// A copy or a set-aside file that the user has not been told of yet.
struct UntoldDamagedFile
{
    QString path;      // the user's file it was
    QString file;      // where it is kept
    bool setAside;     // moved whole (setAsideDamagedFile), else copied (keepDamagedCopy)
    QString reason;    // a set-aside file's toldReason as the run that moved it put it, else "it is damaged"
};
// The untold copies and set-aside files of the file, oldest name first.
// Marks whose file is gone are dropped.
QVector<UntoldDamagedFile> untoldDamagedFiles(const QString& path);
// The same for every file in folder.
QVector<UntoldDamagedFile> untoldDamagedFilesIn(const QString& folder);
// The user has been told of the copy or set-aside file: it is no longer
// untold. Each one is told once: a message for it clears this once it is
// taken to be shown (vyr::postUserMessage's whenTaken), so that a run that
// ends before that leaves the telling to the next start.
void markDamagedFileTold(const QString& file);

// Whether the file is there but may not be opened to be read (its rights,
// another user's file): no damaged file, so it is neither moved nor copied
// but left as it is, and not saved over. reason: the system's word for it.
bool isRefusedToRead(const QString& path, QString* reason = nullptr);

// A damaged file that could not be set aside: the writers that save over a
// file by themselves (StateSerializer) leave it alone for the rest of the run.
void keepUnsaved(const QString& path);
bool isKeptUnsaved(const QString& path);

} // namespace vyr
