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
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

class QObject;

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

// Runs call on folder's own thread after what was posted there before, and
// waits for it at most waitMs (0: not at all); false when it did not return
// by then (it runs on by itself).
bool runFolderCallWithin(const QString& folder, const char* what, std::function<void()> call, int waitMs);

// What lookAtFiles learnt of a file.
enum class FileLook { Unanswered, There, Missing };
// Whether each file exists, the files grouped by folder and each folder
// looked at on its own thread, so a folder that stopped answering holds only
// its own files; the caller waits for the looks at most waitMs in all (any
// thread, the main thread too), and not at all for a folder that overran an
// earlier look and still does not answer (TrackFolderWork::waitForLook). A
// file whose folder did not answer by then is Unanswered. what names the
// looks in the quit's log line.
std::vector<FileLook> lookAtFiles(const QStringList& paths, int waitMs, const char* what);

// What lookAtPaths learnt of a path: a file, a folder, something else there
// (a pipe, a device), nothing at all, or no answer in time.
enum class PathLook { Unanswered, File, Folder, Other, Missing };
// What one folder's paths turned out to be, after the caller stopped waiting.
using LatePathLooks = std::function<void(const QStringList& paths, const std::vector<PathLook>& looks)>;
// What each path is, looked at as lookAtFiles looks. The paths that were
// Unanswered reach late, when given, once their folder answers: a folder's
// at a time, on the main thread, and only while receiver lives. So a drop
// onto the library takes a file that is there at once and one whose share
// stopped answering once it answers, and the main thread waits for neither.
std::vector<PathLook> lookAtPaths(const QStringList& paths, int waitMs, const char* what, QObject* receiver = nullptr,
                                  LatePathLooks late = {});
