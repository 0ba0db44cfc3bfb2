#pragma once
// File names as the file system holds them: bytes. A name that is UTF-8 is
// the text Qt makes of it, unchanged. A name that is not (a Latin-1 "café"
// copied from an old disk, bytes 63 61 66 E9) cannot be held by a QString
// as Qt decodes it, and Qt's own listings leave such files out; here each
// byte outside a valid UTF-8 sequence, and each backslash of such a name, is
// written "\xHH" (two upper-case hex digits), so the text travels through
// the library, state files and QML and comes back to the same bytes.
//
//   for (const NativeEntry& e : listNativeFolder("/music"))   // "caf\xE9.mp3" too
//       open(nativePath(e.path).constData(), O_RDONLY);       // bytes 63 61 66 E9 ...
//
// Every place that hands a path of a music file to the system (open, stat,
// opendir, FFmpeg, TagLib) goes through nativePath; every listing that may
// meet such names goes through listNativeFolder or pathFromNative.
// Pure functions and system calls only: safe on any thread (not the audio thread).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace vyr::platform {

// The text of a file name or path from its bytes: Qt's text where the bytes
// are UTF-8, else the escaped form described above.
QString pathFromNative(const QByteArray& bytes);

// The bytes of a path for the system. A path without "\xHH" escapes is Qt's
// encoding of it. One with escapes gives the bytes they stand for, unless
// those bytes are UTF-8 after all (then the text is taken as it stands), or
// only a file of the literal text exists.
QByteArray nativePath(const QString& path);

// Whether the path holds the escaped form of a name that is not UTF-8.
bool hasNativeEscapes(const QString& path);

// What stat(2) says of the path (following links), through nativePath.
bool nativeExists(const QString& path);
bool nativeIsFile(const QString& path);
bool nativeIsDir(const QString& path);
// The size in bytes of a file, -1 where it cannot be read.
qint64 nativeFileSize(const QString& path);
// When the file's content last changed; invalid where it cannot be read.
QDateTime nativeLastModified(const QString& path);

// One entry of a folder.
struct NativeEntry
{
    QString name; // pathFromNative of the entry's bytes
    QString path; // the folder's path, "/" and name
    bool isFile = false;    // a regular file, or a link to one
    bool isDir = false;     // a folder, or a link to one
    bool isSymLink = false; // the entry itself is a link
};

// The entries of a folder other than "." and "..", in the order of their
// name bytes; empty when the folder cannot be read.
std::vector<NativeEntry> listNativeFolder(const QString& folder);

} // namespace vyr::platform
