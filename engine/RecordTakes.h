#pragma once
// The takes of a recording path: every start of a recording chosen from
// the master section writes a file of its own, never one that exists
// already. The recorder's writer thread reserves the take, so that a slow
// folder holds no one else.
//
//   recordTakePath("/sets/take.wav", 2);     // "/sets/take002.wav"
//   reserveRecordTake("/sets/take.wav");     // the first free one, created empty
//
// Threads: any; reserveRecordTake touches the disk.

#include <QString>

#include <functional>

// The n-th take of a recording path ending in ".wav" (any case): the path
// up to that ending, n in at least three digits, ".wav" (take.wav, 7 gives
// take007.wav).
QString recordTakePath(const QString& recordPath, int n);
// Reserves the first free take of a recording path by creating it empty,
// exclusively: the path itself, else take001.wav, take002.wav and so on. A
// file that exists at a candidate (also one that appears just before its
// creation) is never opened, so no earlier take is touched. Empty when no
// take can be created (folder missing or not writable). beforeCreate, for
// tests, runs before each creation with the candidate.
QString reserveRecordTake(const QString& recordPath,
                          const std::function<void(const QString&)>& beforeCreate = {});
