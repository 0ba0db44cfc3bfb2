#pragma once
// Lock files: the one exclusion between every thread and process that reads
// or writes a track's analysis file. The lock on a file F is the empty file
// F + ".lck"; whoever creates it exclusively holds the lock.
//
//   {
//       LockedFile guard(juce::File(zadPath));   // waits for the lock
//       ... read or replace zadPath ...
//   }                                            // released here
//
// A lock file that stays the same file for more than a second belongs to a
// holder that died; it is broken (once per sighting, so a fresh lock taken by
// another waiter restarts the wait). Lock trouble never fails the caller: the
// guard then goes on without the lock and says so in the log.
// Every function here is safe on any thread; a LockedFile belongs to the
// thread that made it.

#include <juce_core/juce_core.h>

#include <cstdint>

// The guarded file's path with ".lck" appended.
juce::String lockFilePathFor(const juce::String& guardedPath);

// Waits until the lock on guardedPath is held or has been given up.
// Answers true when this call holds the lock.
bool acquireFileLock(const juce::String& guardedPath);

// Deletes the lock file whoever made it. Answers false, with a log line, when
// it cannot be deleted.
bool releaseFileLock(const juce::String& guardedPath);

class LockedFile
{
public:
    // Takes the lock on file unless the caller says it already holds it.
    explicit LockedFile(const juce::File& file, bool alreadyLocked = false);
    // Releases the lock when this guard took it and it is still this guard's.
    virtual ~LockedFile();

    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    const juce::File& getFile() const noexcept { return file; }
    // True when this guard took the lock (false with alreadyLocked).
    bool isHeld() const noexcept { return held; }

    // Which lock file a holder created: a file put in its place by someone
    // else (after a stale break) differs in inode or change time.
    struct Stamp
    {
        uint64_t device = 0, inode = 0;
        int64_t changeSeconds = 0, changeNanos = 0;
        bool operator==(const Stamp& o) const noexcept
        {
            return device == o.device && inode == o.inode && changeSeconds == o.changeSeconds
                   && changeNanos == o.changeNanos;
        }
        bool operator!=(const Stamp& o) const noexcept { return !(*this == o); }
    };

private:
    juce::File file;
    bool alreadyLocked;
    bool held = false;
    Stamp stamp;
};
