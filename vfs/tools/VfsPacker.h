#pragma once
// Packs a folder of the file system into a container, as the build does
// with the skins: the folder becomes one top-level folder of the container.
//
//   QByteArray bytes;
//   QString error;
//   if (!VfsPacker::pack("resources/skins", "Skins", VfsbWriter::Scrambled, bytes, &error))
//       fail(error);
//
// The output depends only on the folder's names and contents: entries are
// sorted by their bytes, the header fields are zero and no times are stored,
// so packing the same folder twice gives the same bytes. It refuses what the
// container reader would refuse or read differently (names that are not
// UTF-8, folders nested deeper than the reader goes, a container past the
// format's size), two names of one folder that differ only in letter case
// (the "vfs:" names match without regard to case, so one would hide the
// other), links that lead out of the folder or nowhere, and anything that is
// neither a file nor a folder. Any thread; it only reads the file system.

#include "vfs/tools/VfsbWriter.h"

#include <QByteArray>
#include <QString>

class VfsPacker
{
public:
    // Packs folder as the top-level folder topName into bytes; false, with
    // the reason in error, when the folder cannot be packed.
    static bool pack(const QString& folder, const QString& topName, VfsbWriter::Mode mode, QByteArray& bytes,
                     QString* error);
    // Writes bytes to fileName all at once (an old file stays whole until the
    // new one is complete), creating its folder when needed.
    static bool write(const QString& fileName, const QByteArray& bytes, QString* error);
};
