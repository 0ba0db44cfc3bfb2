#pragma once
// A file call whose folder may stop answering (a share that dropped out),
// made on the folder's own thread (TrackFolderWork) while the caller waits
// for it: a library thread whose owner ends (the quit) gives up the wait as
// soon as its give-up flag is set, and goes on without the call's answer,
// rather than staying in the kernel until the share answers. The call only
// touches what it captured (shared with the caller), since it may return
// long after the caller went.
//
//   const FolderCallGiveUp scope(&m_giveUp);         // a worker thread, for its work
//   auto found = std::make_shared<QStringList>();
//   if (runFolderCall(folder, "listing it", [found, folder] { *found = list(folder); }))
//       use(*found);                                 // only once the call returned
//
// A thread without a give-up flag waits until the call returns, as if it
// made the call itself.

#include <QString>

#include <atomic>
#include <functional>

// Sets the calling thread's give-up flag while it lives, restoring the one before.
class FolderCallGiveUp
{
public:
    explicit FolderCallGiveUp(const std::atomic<bool>* flag);
    ~FolderCallGiveUp();
    FolderCallGiveUp(const FolderCallGiveUp&) = delete;
    FolderCallGiveUp& operator=(const FolderCallGiveUp&) = delete;

private:
    const std::atomic<bool>* m_before;
};

// Runs call on folder's own thread; true once it returned, false when the
// calling thread's give-up flag was set first (the call runs on by itself).
// what names it in the log line of a quit that gives it up ("listing it").
bool runFolderCall(const QString& folder, const char* what, std::function<void()> call);
