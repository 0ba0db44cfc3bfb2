#pragma once
// Ends a write through QSaveFile so that a failure anywhere in it, the last
// flush included, keeps the previous file and is reported. Every writer of the
// user's files calls it instead of QSaveFile::commit().
//
//   QSaveFile file(name);
//   ... write ...
//   QString reason;
//   if (!vyr::commitSaveFile(file, &reason))
//       qWarning() << "Playlist" << name << "not saved:" << reason;
//
// QSaveFile::commit() counts only the errors of write(): a file smaller than
// the device's buffer is written in the flush inside close(), and when that
// flush fails (a full disk) commit() still renames the empty temporary file
// over the old one and returns true. Any thread; the file is the caller's.

#include <QString>

class QSaveFile;

namespace vyr {

// Flushes file, makes the bytes reach the disk and renames the temporary file
// over the target. On any failure the temporary file is removed, the target
// is left as it was, and false is returned with the reason (when reason is
// not null). A file whose writing was cancelled, or that is not open, is
// never committed.
bool commitSaveFile(QSaveFile& file, QString* reason = nullptr);

// The checks of commitSaveFile without the rename: flushes file and makes the
// bytes reach the disk; false with the reason when anything failed. For a
// writer whose caller commits (a QSettings format): on false it must not.
bool flushSaveFile(QSaveFile& file, QString* reason = nullptr);

// What a save that failed left at path, in words for the log: "the previous
// file is kept", or "there is no previous file" when there was none to keep
// (a first save, or a damaged file moved aside at start), so that the log
// never promises a file that is not there.
QString keptAfterFailedSave(const QString& path);

} // namespace vyr
