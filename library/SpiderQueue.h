#pragma once
// The job queue of a DataSpider: jobs ordered by priority (higher first,
// equal ones in the order queued), a blocking pop for the spider's thread,
// and at most one queued analysis per track path.
//
//   SpiderQueue queue;
//   queue.push(SpiderJob{SpiderJob::CreateZad, SpiderJob::Low, QVariant::fromValue(data)});
//   SpiderJob job = queue.pop();            // blocks; type None after clearAndWake
//
// Threads: any thread may call anything; pop blocks only its caller. The
// optional callbacks of pop and removeType run under the queue's lock, so a
// caller can tie a flag to "this job was taken" or "these jobs were removed"
// without a gap between the two.

#include "library/Folder.h"
#include "library/IDataProvider.h"
#include "media/Song.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class TagReadingWindow;

// The payload of an analysis job.
struct SongData
{
    SongPtr song;
    bool force = false;
    // Open from the copying of the song until the job is done or dropped:
    // edits stored meanwhile win over the copy.
    std::shared_ptr<const TagReadingWindow> window;
};

// The payload of an adding job: dirpath's audio files go into a new folder
// under root in the provider's location.
struct AddFolders
{
    QString dirpath;
    FolderPtr root;
    QSharedPointer<IDataProvider> provider;
    bool recursive = true;
};

// The payload of a tag-reading job.
struct ReadMetainfoTask
{
    SongsVector songs;
    QSharedPointer<IDataProvider> dp; // carried with the job, not used by it
    bool forceUpdateModel = false;
    // Open from the copying of the songs until the job is done or dropped.
    std::shared_ptr<const TagReadingWindow> window;
};

Q_DECLARE_METATYPE(SongData)
Q_DECLARE_METATYPE(AddFolders)
Q_DECLARE_METATYPE(ReadMetainfoTask)

struct SpiderJob
{
    enum Type { None = 0, ReadMetainfo = 1, ReadMetainfoInternal = 2, CreateZad = 3, AddFolder = 4 };
    enum Priority { Lowest = 50, Low = 100, Normal = 1000, Highest = 5000 };

    int type = None;
    int priority = Low;
    QVariant payload;
};

class SpiderQueue
{
public:
    // False for an analysis of a path that is queued already.
    bool push(const SpiderJob& job);
    // The front job, waiting while there is no wake-up; a job of type None
    // when the list was emptied meanwhile. taken runs on the job taken.
    SpiderJob pop(const std::function<void(const SpiderJob&)>& taken = {});
    // Deletes every queued job of the type; afterwards runs done.
    void removeType(int type, const std::function<void()>& done = {});
    void clear();
    // Clears and lets one waiting pop return.
    void clearAndWake();
    bool isEmpty() const;
    int size() const;
    bool containsZadFor(const QString& path) const;

private:
    bool containsZadForLocked(const QString& path) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    std::deque<SpiderJob> m_jobs;
    int m_wakeUps = 0; // what a semaphore would count
};
