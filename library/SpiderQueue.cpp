/*
 * Keeps a mutex-guarded deque sorted on insertion, so taking a job means removing the front. A
 * separate wake-up count, not the deque's length, lets pop return: push and clearAndWake raise it,
 * pop lowers it, removeType and clear leave it alone. A pop can therefore yield an empty job,
 * which the consumer must accept.
 */
#include "library/SpiderQueue.h"

namespace {

QString zadPathOf(const SpiderJob& job)
{
    if (job.type != SpiderJob::CreateZad || !job.payload.canConvert<SongData>())
        return QString();
    const SongData data = job.payload.value<SongData>();
    return data.song ? data.song->path() : QString();
}

} // namespace

bool SpiderQueue::push(const SpiderJob& job)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Jobs other than analyses give an empty path, which is not treated as a duplicate.
        if (containsZadForLocked(zadPathOf(job)))
            return false;
        auto at = m_jobs.begin();
        // Passing equal priorities keeps their order: 100 pushed into 1000, 100, 50 lands before
        // the 50.
        while (at != m_jobs.end() && at->priority >= job.priority)
            ++at;
        m_jobs.insert(at, job);
        ++m_wakeUps;
    }
    m_available.notify_one();
    return true;
}

SpiderJob SpiderQueue::pop(const std::function<void(const SpiderJob&)>& taken)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    m_available.wait(hold, [this] { return m_wakeUps > 0; });
    --m_wakeUps;
    SpiderJob job;
    if (!m_jobs.empty()) {
        job = m_jobs.front();
        m_jobs.pop_front();
    }
    // Called with the non-recursive mutex held, so the callback must not call this queue.
    if (taken)
        taken(job);
    return job;
}

void SpiderQueue::removeType(int type, const std::function<void()>& done)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    for (auto it = m_jobs.begin(); it != m_jobs.end();)
        it = it->type == type ? m_jobs.erase(it) : it + 1;
    if (done)
        done();
}

void SpiderQueue::clear()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_jobs.clear();
}

void SpiderQueue::clearAndWake()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_jobs.clear();
        ++m_wakeUps;
    }
    m_available.notify_one();
}

bool SpiderQueue::isEmpty() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_jobs.empty();
}

int SpiderQueue::size() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return int(m_jobs.size());
}

bool SpiderQueue::containsZadFor(const QString& path) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return containsZadForLocked(path);
}

// The caller must hold m_mutex.
bool SpiderQueue::containsZadForLocked(const QString& path) const
{
    if (path.isEmpty())
        return false;
    for (const SpiderJob& queued : m_jobs)
        if (zadPathOf(queued) == path)
            return true;
    return false;
}
