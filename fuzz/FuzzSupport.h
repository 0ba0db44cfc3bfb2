#pragma once
// What every fuzz harness shares: a Qt application object and a home folder
// of its own, silenced logs (VESKLIN_FUZZ_LOG=1 keeps them), and a scratch
// folder for the files that parsers read by name.
//
//   extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return fuzz::initialise(argc, argv); }
//   ... fuzz::writeFile(fuzz::scratchPath("c.vfsb"), data, size) ...
//
// libFuzzer runs one input at a time on its own thread; harnesses that start
// threads of their own stop them before returning.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

enum Application { CoreOnly, WithGui };

// WithGui makes a QGuiApplication on the offscreen platform (drawing text
// needs one).
int initialise(int* argc, char*** argv, Application kind = CoreOnly);

// A path in the process's scratch folder (removed when the process ends).
QString scratchPath(const QString& name);

// Replaces the file with the bytes; false when it cannot be written.
bool writeFile(const QString& path, const uint8_t* data, size_t size);
bool writeFile(const QString& path, const QByteArray& bytes);

// Stands for the track's own path in seeds of files that name their track.
inline constexpr char TrackToken[] = "@TRACK@";

} // namespace fuzz
