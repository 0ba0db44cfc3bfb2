#pragma once
// The watch of the file-system locations ("/FileSystem/", "/Music/",
// "/Desktop/"): it turns the drive monitor's announcements into dataUpdated
// with the drive's folder path, and runs the searches that find out whether
// a listed folder has sub-folders, each announcing ChildrenFound.
//
//   connect(DeviceMonitor::instance(), &DeviceMonitor::deviceStatusChanged,
//           watch.data(), &FSStateWatch::refreshFS);
//   watch->startSearchChildren(folder);     // folder->hasChildren() set later
//
// Shared by a provider and its clones. The searches run on the watch's own
// thread pool and emit from there; the watch waits for them before it goes.
// refreshFS runs on the thread of the watch (the main thread).

#include "library/DataProviderStateWatch.h"
#include "library/Folder.h"

#include <QThreadPool>

#include <atomic>

class FSStateWatch : public DataProviderStateWatch
{
    Q_OBJECT

public:
    explicit FSStateWatch(QObject* parent = nullptr);
    ~FSStateWatch() override;

    // Looks for sub-folders of the folder's directory in the background.
    void startSearchChildren(FolderPtr folder);
    // Emits dataUpdated (ChildrenFound, path); any thread.
    void notifyChildrenFound(const QString& path);
    // Returns once every search started so far has finished.
    void waitForSearches();
    // The end: the searches give up the folders that stopped answering
    // (FolderCall) and are waited for; none searches any more.
    void endSearches();
    // Set by endSearches; what the searches give up by.
    const std::atomic<bool>* searchesGiveUp() const { return &m_giveUp; }

public slots:
    // Status 1 or 2 and a mount point: dataUpdated with the drive's folder
    // path, "/FileSystem/" + mountPoint + "/". Status 0 and below are dropped.
    void refreshFS(int status, const QString& mountPoint);

private:
    QThreadPool m_pool;
    std::atomic<bool> m_giveUp{false};
};
