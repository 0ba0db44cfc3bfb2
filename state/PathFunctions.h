#pragma once
// Finding and creating the folders the program works in, and taking state
// paths apart.
//
//   QString dir = vyr::userDataPath("Vesklin", "BRUSEC");  // .../BRUSEC/Vesklin, created
//   QString state = vyr::createPath(dir, "State");
//   QString path = "/Engine/Deck1";
//   vyr::takeFirstPathElement(path);                       // "Engine", path "/Deck1"
//
// Per-user data lives under $XDG_DATA_HOME; a folder the platform cannot
// report is replaced by the home folder, and the log says where the data
// goes. A folder that cannot be created (a read-only home) is logged once and
// its path returned all the same: the program runs on its defaults and every
// save there fails with its own message. Call from one thread at a time
// (folder creation is not atomic with the existence check).

#include <QByteArray>
#include <QString>

#include <cstdint>

// The folder sub of the application: next to the folder in the "ApplicationPath"
// setting when it is there, else in the installation's shared Apps folder.
QString applicationSubPath(const QString& sub);
// The folder base/name, created when missing; logs what it does.
QString createPath(const QString& base, const QString& name);
// The folder name inside "BRUSEC" inside the per-user application data folder.
QString userDataPath(const QString& name);
// The folder name inside "BRUSEC" inside the all-users application data folder.
QString commonDataPath(const QString& name);
// The processor kind of an executable image: 1 i386, 2 Itanium, 3 x64, else 0.
int32_t imageMachineKind(const QString& fileName);
// Two or four bytes at offset, least significant first; 0 when bytes is too short.
int32_t readUInt16LE(const QByteArray& bytes, int offset = 0);
int32_t readUInt32LE(const QByteArray& bytes, int offset = 0);

namespace vyr {

// The folder base/name, created when missing.
QString createPath(const QString& base, const QString& name);
// The folder product inside company inside the per-user application data folder.
QString userDataPath(const QString& product, const QString& company);
// The folder product inside company inside the all-users application data folder.
QString commonDataPath(const QString& product, const QString& company);
// The executable's folder with a trailing separator, in native separators.
QString applicationDirPath();
// The last element of a "/"-separated path: "/Engine/Deck1/" gives "Deck1".
QString lastPathElement(const QString& path);
// Removes and returns the first element: "/Engine/Deck1/" gives "Engine" and
// leaves "/Deck1"; the last element leaves an empty path.
QString takeFirstPathElement(QString& path);

} // namespace vyr
