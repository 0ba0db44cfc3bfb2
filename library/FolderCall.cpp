/*
 * Runs file calls on per-folder threads through TrackFolderWork and limits how long the caller
 * waits for them. runFolderCall waits until the call returns or the thread's give-up flag is set,
 * while runFolderCallWithin waits for a fixed time. The path looks group their paths by parent
 * folder, post one job per folder and collect the answers in a shared record. That record's lock
 * decides whether an answer goes into the caller's result or to the late callback.
 */
#include "library/FolderCall.h"

#include "engine/TrackFolderWork.h"
#include "platform/NativePath.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QVector>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

// How often a waiting caller looks at its give-up flag.
constexpr int GiveUpLookMs = 50;

// Null means that this thread waits without a way to give up.
thread_local const std::atomic<bool>* t_giveUp = nullptr;

// Posting and waiting must use the same key. The text is not normalised, so "/a" and "/a/" give
// different keys.
juce::String folderKey(const QString& folder)
{
    return juce::String::fromUTF8(folder.toUtf8().constData());
}

} // namespace

// Remembering the flag before lets scopes nest. The flag must outlive the scope, and the scope
// must end on the thread that began it.
FolderCallGiveUp::FolderCallGiveUp(const std::atomic<bool>* flag) : m_before(t_giveUp)
{
    t_giveUp = flag;
}

FolderCallGiveUp::~FolderCallGiveUp()
{
    t_giveUp = m_before;
}

bool runFolderCall(const QString& folder, const char* what, std::function<void()> call)
{
    const juce::String key = folderKey(folder);
    TrackFolderWork::post(key, juce::String::fromUTF8(what), std::move(call));
    const std::atomic<bool>* giveUp = t_giveUp;
    if (!giveUp)
        return TrackFolderWork::waitFor(key);
    // The flag is looked at only after a wait has run out, so giving up can take about 50 ms, and
    // a call that returned in time yields true even if the flag is set.
    while (!TrackFolderWork::waitFor(key, GiveUpLookMs))
        if (giveUp->load(std::memory_order_acquire))
            return false;
    return true;
}

// Does not look at the give-up flag; waitMs alone bounds the wait, and a negative value counts as
// 0.
bool runFolderCallWithin(const QString& folder, const char* what, std::function<void()> call, int waitMs)
{
    const juce::String key = folderKey(folder);
    TrackFolderWork::post(key, juce::String::fromUTF8(what), std::move(call));
    return TrackFolderWork::waitFor(key, std::max(0, waitMs));
}

namespace {

// What came of one call's looks; the caller and the folders' threads meet
// here, so that each answer is handed on once: to the caller while it waits,
// to the late hand-over after.
struct PathLooks
{
    std::mutex lock;
    std::vector<PathLook> seen;
    // Set once, under the lock; from then on seen is no longer written.
    bool callerWent = false;
};

// Answers are stored by index, so the result matches paths in length and order, duplicates
// included. For "/a/x", "/b/y" and "/a/z", folder "/a" gets the indexes 0 and 2 and "/b" gets 1;
// if "/b" stalls, only the middle entry stays Unanswered.
std::vector<PathLook> lookAtEach(const QStringList& paths, int waitMs, const char* what,
                                 const std::function<PathLook(const QString&)>& look, QObject* receiver,
                                 const LatePathLooks& late)
{
    // Shared with the looks, which may end long after the caller went.
    const auto looks = std::make_shared<PathLooks>();
    looks->seen.assign(size_t(paths.size()), PathLook::Unanswered);
    QHash<QString, QVector<int>> byFolder;
    QStringList folders;
    for (int i = 0; i < paths.size(); ++i) {
        // This only cuts the path text and does not touch the disk, so the caller cannot get stuck
        // here.
        const QString folder = QFileInfo(paths.at(i)).path();
        if (!byFolder.contains(folder))
            folders << folder;
        byFolder[folder] << i;
    }
    const QPointer<QObject> lateReceiver(receiver);
    for (const QString& folder : qAsConst(folders)) {
        QStringList files;
        const QVector<int> indexes = byFolder.value(folder);
        for (int i : indexes)
            files << paths.at(i);
        TrackFolderWork::post(folderKey(folder), juce::String::fromUTF8(what),
                              [looks, files, indexes, look, lateReceiver, late] {
                                  // The looks run without the lock, since one that hangs while
                                  // holding it would block the other folders and the caller. A
                                  // folder's answers are then handed over together.
                                  std::vector<PathLook> found;
                                  for (const QString& file : files)
                                      found.push_back(look(file));
                                  {
                                      std::lock_guard<std::mutex> hold(looks->lock);
                                      if (!looks->callerWent) {
                                          for (int n = 0; n < indexes.size(); ++n)
                                              looks->seen[size_t(indexes.at(n))] = found[size_t(n)];
                                          return;
                                      }
                                  }
                                  QCoreApplication* application = QCoreApplication::instance();
                                  if (!late || !application)
                                      return;
                                  QMetaObject::invokeMethod(
                                      application,
                                      [lateReceiver, late, files, found] {
                                          // Checked on the application's thread at the time of
                                          // delivery. Without a receiver the pointer is null, and
                                          // late is never called.
                                          if (lateReceiver)
                                              late(files, found);
                                      },
                                      Qt::QueuedConnection);
                              });
    }
    // A folder that already overran a look of the surface (the press that
    // began a drag, say) is not waited for again until it answers.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (const QString& folder : qAsConst(folders)) {
        // All folders share one deadline: with waitMs 300 and a first folder that took 200, the
        // second gets 100. Once the time is used up, the remaining folders are still asked, with a
        // wait of 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (TrackFolderWork::waitForLook(folderKey(folder), std::max(0, int(left.count())))
            == TrackFolderWork::LookWait::RanOut)
            qWarning().noquote() << QStringLiteral("%1 did not answer within %2 ms (%3)")
                                        .arg(QDir::toNativeSeparators(folder))
                                        .arg(waitMs)
                                        .arg(QString::fromUtf8(what));
    }
    // Marking the caller as gone and copying the result happen under one lock, so an answer is
    // either in the copy or left to the late hand-over.
    std::lock_guard<std::mutex> hold(looks->lock);
    looks->callerWent = true;
    return looks->seen;
}

} // namespace

std::vector<FileLook> lookAtFiles(const QStringList& paths, int waitMs, const char* what)
{
    const std::vector<PathLook> seen = lookAtEach(
        paths, waitMs, what,
        [](const QString& file) {
            // File stands here for anything that exists, so a folder is reported as There too.
            return !file.isEmpty() && vyr::platform::nativeExists(file) ? PathLook::File : PathLook::Missing;
        },
        nullptr, {});
    std::vector<FileLook> looks;
    looks.reserve(seen.size());
    for (PathLook look : seen)
        looks.push_back(look == PathLook::Unanswered ? FileLook::Unanswered
                        : look == PathLook::Missing  ? FileLook::Missing
                                                     : FileLook::There);
    return looks;
}

std::vector<PathLook> lookAtPaths(const QStringList& paths, int waitMs, const char* what, QObject* receiver,
                                  LatePathLooks late)
{
    return lookAtEach(
        paths, waitMs, what,
        [](const QString& path) {
            if (path.isEmpty())
                return PathLook::Missing;
            if (vyr::platform::nativeIsFile(path))
                return PathLook::File;
            if (vyr::platform::nativeIsDir(path))
                return PathLook::Folder;
            // Reached only when the path is neither a file nor a folder, so whatever still exists
            // is something else.
            return vyr::platform::nativeExists(path) ? PathLook::Other : PathLook::Missing;
        },
        receiver, late);
}
