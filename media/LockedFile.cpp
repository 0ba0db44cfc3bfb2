#include "media/LockedFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds staleAfter{1000};
constexpr std::chrono::milliseconds busyPause{100};
constexpr std::chrono::milliseconds errorPause{500};

juce::String errorText(int error)
{
    char buffer[256] = {};
    // GNU strerror_r: answers either buffer or a static text.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return juce::String::fromUTF8(text != nullptr ? text : buffer);
}

LockedFile::Stamp stampOf(const struct stat& st)
{
    LockedFile::Stamp s;
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    s.changeSeconds = int64_t(st.st_ctim.tv_sec);
    s.changeNanos = int64_t(st.st_ctim.tv_nsec);
    return s;
}

bool currentStamp(const std::string& lockPath, LockedFile::Stamp& out)
{
    struct stat st;
    if (::lstat(lockPath.c_str(), &st) != 0)
        return false;
    out = stampOf(st);
    return true;
}

// Removes a lock file judged stale, unless it has been replaced meanwhile
// (then the wait simply starts over). A lock file that is already gone was
// broken by another waiter, which is not an error.
bool breakStaleLock(const juce::String& guardedPath, const std::string& lockPath,
                    const LockedFile::Stamp& seen)
{
    LockedFile::Stamp now;
    if (!currentStamp(lockPath, now) || now != seen)
        return true;
    if (::unlink(lockPath.c_str()) == 0 || errno == ENOENT)
        return true;
    return releaseFileLock(guardedPath); // logs why it failed
}

bool acquire(const juce::String& guardedPath, LockedFile::Stamp* created)
{
    const juce::String lockPath = lockFilePathFor(guardedPath);
    const std::string nativeLockPath = lockPath.toStdString();

    bool waiting = false;
    LockedFile::Stamp seen;
    Clock::time_point waitStart;
    bool firstError = true;

    for (;;)
    {
        const int fd = ::open(nativeLockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            struct stat st;
            if (created != nullptr && ::fstat(fd, &st) == 0)
                *created = stampOf(st);
            ::close(fd);
            return true;
        }

        const int error = errno;
        if (error == EINTR)
            continue;

        if (error == EEXIST)
        {
            LockedFile::Stamp now;
            if (!currentStamp(nativeLockPath, now))
                continue; // released between our two calls: try again at once

            // The second only counts while the same lock file stays in place:
            // a holder that releases and a new one that takes the lock show a
            // different file and restart the wait, so a live lock is never
            // broken for the time its predecessors were held.
            const Clock::time_point t = Clock::now();
            if (!waiting || now != seen)
            {
                waiting = true;
                seen = now;
                waitStart = t;
            }
            else if (t - waitStart > staleAfter)
            {
                juce::Logger::writeToLog("Stale lock file: " + lockPath);
                if (!breakStaleLock(guardedPath, nativeLockPath, seen))
                {
                    juce::Logger::writeToLog("Unable to delete it, ignoring...");
                    return false;
                }
                waiting = false;
            }
            std::this_thread::sleep_for(busyPause);
            continue;
        }

        if (firstError)
        {
            juce::Logger::writeToLog("Error getting file lock, retrying: " + lockPath + " "
                                     + errorText(error));
            firstError = false;
            std::this_thread::sleep_for(errorPause);
            continue;
        }
        juce::Logger::writeToLog("Error getting file lock: " + lockPath + " " + errorText(error));
        return false;
    }
}

} // namespace

juce::String lockFilePathFor(const juce::String& guardedPath)
{
    return guardedPath + ".lck";
}

bool acquireFileLock(const juce::String& guardedPath)
{
    return acquire(guardedPath, nullptr);
}

bool releaseFileLock(const juce::String& guardedPath)
{
    const juce::String lockPath = lockFilePathFor(guardedPath);
    if (::unlink(lockPath.toRawUTF8()) == 0)
        return true;
    juce::Logger::writeToLog("Error removing lock file " + lockPath + " " + errorText(errno));
    return false;
}

LockedFile::LockedFile(const juce::File& f, bool alreadyLocked_)
    : file(f), alreadyLocked(alreadyLocked_)
{
    if (!alreadyLocked)
        held = acquire(file.getFullPathName(), &stamp);
}

LockedFile::~LockedFile()
{
    if (alreadyLocked || !held)
        return;

    // Deleting a lock file that another holder made after ours was broken as
    // stale would let a third one in beside it.
    const juce::String guardedPath = file.getFullPathName();
    const std::string lockPath = lockFilePathFor(guardedPath).toStdString();
    Stamp now;
    if (currentStamp(lockPath, now) && now == stamp)
        releaseFileLock(guardedPath);
    else
        juce::Logger::writeToLog("Lock file " + lockFilePathFor(guardedPath)
                                 + " was taken over by another holder, left in place");
}
