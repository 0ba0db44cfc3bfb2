#pragma once
// How the program's process ends once main's own work is done. A thread the
// run gave up (a file on a share that stopped answering) may still wait in a
// call on that file, inside a C stream it reads or writes (tag reading does)
// and holding the kernel's lock of the file's position. The C library's own
// end syncs every stream it opened, the given-up one too, and that waits for
// the lock, so for the share: the ended program would stay in the process
// table until the share answers. When a thread was given up
// (platform/GivenUpThreads.h), the process therefore ends at once, with what
// it wrote to its standard output and error flushed, and without the
// statics' destructors, which that thread may still use. Otherwise it ends
// as any program does, whatever threads Qt or the libraries still keep.
//
//   int main(int argc, char** argv) { endProcess(runProgram(argc, argv)); }
//
// Main thread only, once every object of the program is gone.

[[noreturn]] void endProcess(int exitCode);
