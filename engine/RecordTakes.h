#pragma once
// The takes of a recording path: every start of a recording chosen from
// the master section writes a file of its own, never one that exists
// already. The recorder makes and opens the take's file off the threads
// that must not wait (RECs, the writer), with one open of its folder.
//
//   recordTakePath("/sets/take.wav", 2);         // "/sets/take002.wav"
//   openRecordTake("/sets/take.wav", true);      // the first free one, created and open
//   reserveRecordTake("/sets/take.wav");         // the same, closed again, empty
//
// Threads: any; openRecordTake and reserveRecordTake touch the disk.

#include <QString>

#include <functional>

// The n-th take of a recording path ending in ".wav" (any case): the path
// up to that ending, n in at least three digits, ".wav" (take.wav, 7 gives
// take007.wav).
QString recordTakePath(const QString& recordPath, int n);

// A take's file as openRecordTake left it.
struct RecordTakeFile
{
    // Open for writing, at the file's start; -1 when the file could not be
    // made or opened (error says why).
    int fd = -1;
    QString path;
    // The open made the file (a recording that cannot start removes it).
    bool created = false;
    int error = 0;
};

// Makes or opens the file a take records into, with a single open. A free
// take is the first free take of recordPath, created exclusively: the path
// itself, else take001.wav, take002.wav and so on; a file that exists at a
// candidate (also one that appears just before its creation) is never
// opened, so no earlier take is touched. Otherwise the take is recordPath
// itself, made or emptied. beforeCreate, for tests, runs before each
// creation with the candidate.
RecordTakeFile openRecordTake(const QString& recordPath, bool freeTake,
                              const std::function<void(const QString&)>& beforeCreate = {});
// Reserves the first free take of a recording path by creating it empty,
// as openRecordTake does. Empty (and logged) when no take can be created
// (folder missing or not writable).
QString reserveRecordTake(const QString& recordPath,
                          const std::function<void(const QString&)>& beforeCreate = {});
