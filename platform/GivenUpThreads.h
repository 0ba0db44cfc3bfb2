#pragma once
// Whether the run left a thread to end by itself: one that still waited, when
// its owner gave it up, in a call on a file that stopped answering (a share
// that dropped out). The process's end asks it, since such a thread may hold
// what the C library's own end waits for; the threads of Qt or of libraries
// that merely outlive the program's objects are not given up.
//
//   if (!reader->stop(wait)) {
//       noteThreadGivenUp();
//       keepUntilExit(std::move(reader));
//   }
//   ...
//   if (threadGivenUp()) ...      // once the program's objects are gone
//
// Any thread; the note is never taken back.

namespace vyr::platform {

void noteThreadGivenUp() noexcept;
bool threadGivenUp() noexcept;

} // namespace vyr::platform
