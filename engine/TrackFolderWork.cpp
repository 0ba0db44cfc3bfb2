#include "engine/TrackFolderWork.h"

#include "platform/GivenUpThreads.h"
#include "state/ZorletThread.h"

#include <QtGlobal>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace {

struct TrackFolderJob
{
    juce::String what;
    std::function<void()> work;
};

// Each track with work has an entry whose first job is the one under way;
// the entry goes with its last job, which is what waitFor and finish wait for.
struct TrackFolderQueues
{
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::deque<TrackFolderJob>> tracks;
    // Tracks whose work overran a look's wait: no look waits for them again
    // until their work has all ended.
    std::set<std::string> overran;
};

// Never destroyed: a thread left waiting on a silent folder may end after
// the process began to end, and it still comes back here.
TrackFolderQueues& queues()
{
    static TrackFolderQueues* const all = new TrackFolderQueues;
    return *all;
}

// Runs the work and lets go of what it holds (a track's reader closes its
// file as it goes) outside the lock.
void runJob(const std::string& track, const juce::String& what, std::function<void()> work) noexcept
{
    try {
        work();
        work = nullptr;
    } catch (const std::exception& e) {
        qWarning("Track files: %s: %s failed: %s", track.c_str(), what.toRawUTF8(), e.what());
    } catch (...) {
        qWarning("Track files: %s: %s failed", track.c_str(), what.toRawUTF8());
    }
}

// The track's jobs one after the other, until none is left.
void runQueue(const std::string& track)
{
    TrackFolderQueues& q = queues();
    std::unique_lock<std::mutex> hold(q.lock);
    for (;;) {
        auto entry = q.tracks.find(track);
        if (entry == q.tracks.end() || entry->second.empty())
            break;
        // The job stays listed, by its name, while it runs.
        const juce::String what = entry->second.front().what;
        std::function<void()> work = std::move(entry->second.front().work);
        hold.unlock();
        runJob(track, what, std::move(work));
        hold.lock();
        entry = q.tracks.find(track);
        entry->second.pop_front();
        if (entry->second.empty()) {
            q.tracks.erase(entry);
            q.overran.erase(track);
            break;
        }
    }
    q.changed.notify_all();
}

void trackThread(const std::string track)
{
    setCurrentThreadName("Track files");
    // Started by a streaming thread letting go of its track, the thread took
    // its real-time class: file work runs in the normal one.
    setThreadPriorityLevel(pthread_self(), 5);
    runQueue(track);
}

} // namespace

void TrackFolderWork::post(const juce::String& track, const juce::String& what, std::function<void()> work)
{
    if (!work)
        return;
    const std::string key = track.toStdString();
    TrackFolderQueues& q = queues();
    std::unique_lock<std::mutex> hold(q.lock);
    std::deque<TrackFolderJob>& jobs = q.tracks[key];
    jobs.push_back({what, std::move(work)});
    if (jobs.size() > 1)
        return;   // the track's thread takes it after the jobs before it
    try {
        std::thread(trackThread, key).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: the caller does the work, as it once did all of it.
        qWarning("Track files: no thread for %s (%s); the work is done here", key.c_str(), e.what());
        hold.unlock();
        runQueue(key);
    }
}

bool TrackFolderWork::waitFor(const juce::String& track, int timeoutMs)
{
    const std::string key = track.toStdString();
    TrackFolderQueues& q = queues();
    std::unique_lock<std::mutex> hold(q.lock);
    const auto done = [&] { return q.tracks.count(key) == 0; };
    if (timeoutMs < 0) {
        q.changed.wait(hold, done);
        return true;
    }
    return q.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), done);
}

TrackFolderWork::LookWait TrackFolderWork::waitForLook(const juce::String& track, int timeoutMs)
{
    const std::string key = track.toStdString();
    TrackFolderQueues& q = queues();
    std::unique_lock<std::mutex> hold(q.lock);
    const auto done = [&] { return q.tracks.count(key) == 0; };
    if (done())
        return LookWait::Done;
    if (q.overran.count(key))
        return LookWait::NotWaited;
    if (q.changed.wait_for(hold, std::chrono::milliseconds(std::max(0, timeoutMs)), done))
        return LookWait::Done;
    if (timeoutMs > 0)
        q.overran.insert(key);
    return LookWait::RanOut;
}

std::vector<TrackFolderWork::Left> TrackFolderWork::finish(int timeoutMs)
{
    TrackFolderQueues& q = queues();
    std::unique_lock<std::mutex> hold(q.lock);
    q.changed.wait_for(hold, std::chrono::milliseconds(std::max(0, timeoutMs)), [&] { return q.tracks.empty(); });
    std::vector<Left> left;
    for (const auto& [track, jobs] : q.tracks) {
        Left l;
        l.track = juce::String::fromUTF8(track.c_str());
        for (const TrackFolderJob& job : jobs)
            l.what.add(job.what);
        left.push_back(std::move(l));
    }
    // Each track left has its thread still in a call on the track's folder.
    if (!left.empty())
        vyr::platform::noteThreadGivenUp();
    return left;
}

juce::StringArray TrackFolderWork::busyTracks()
{
    TrackFolderQueues& q = queues();
    std::lock_guard<std::mutex> hold(q.lock);
    juce::StringArray busy;
    for (const auto& entry : q.tracks)
        busy.add(juce::String::fromUTF8(entry.first.c_str()));
    return busy;
}
