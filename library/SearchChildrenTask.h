#pragma once
// Finds out on a pool thread whether a folder of a file-system location has
// a sub-folder that the location would list (not hidden, not a link), sets
// the folder's has-children flag and, when it has one, announces
// ChildrenFound on the watch. Started by FSStateWatch::startSearchChildren;
// deleted by the pool after running.

#include "library/Folder.h"

#include <QRunnable>
#include <QString>

#include <atomic>

class FSStateWatch;

class SearchChildrenTask : public QRunnable
{
public:
    // localPath is the directory, path the folder's full path; folder may be null.
    SearchChildrenTask(const QString& localPath, const QString& path, FSStateWatch* watch, FolderPtr folder);

    void run() override;

private:
    const QString m_localPath;
    const QString m_path;
    FSStateWatch* const m_watch;
    const FolderPtr m_folder;
    // The pool hands the task to its thread inside Qt, where the race checker
    // cannot see the hand-over; this flag makes it visible (and costs nothing).
    std::atomic<bool> m_published{false};
};
