#pragma once
// Tells a live timing test whether a late period it saw says something about
// the program or about the machine. A watch thread on each usable processor
// notes every moment the processor was held from it; a test that saw the
// program late skips only when such a hold fell in each late period, and
// fails otherwise, however busy the machine looked.
//
//   machineload::StallWatch watch;                    // while the live part runs
//   watch.follow(program.processId());                // a program the test started, if any
//   ...
//   watch.stop();
//   const std::string hold = watch.holdDuring({{from, to, "the host reported late buffers"}});
//   if (late && !hold.empty())
//       GTEST_SKIP() << hold;
//   EXPECT_FALSE(late) << watch.text();
//
// The watch's threads run from construction to stop(); its answers may be
// read from any thread meanwhile.

#include "platform/ProAudioThread.h"
#include "tests/support/PeriodicWake.h"

#include <QFile>
#include <QDir>
#include <QString>
#include <QStringList>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace machineload {

using Clock = std::chrono::steady_clock;

// The processors this process may run on: a run pinned with taskset, or a
// container's share of a larger machine, has fewer than the machine shows.
inline std::vector<int> usableProcessors()
{
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                out.push_back(cpu);
    if (out.empty())
        for (int cpu = 0; cpu < int(std::max(1u, std::thread::hardware_concurrency())); ++cpu)
            out.push_back(cpu);
    return out;
}

inline QString processorList(const std::vector<int>& cpus)
{
    QStringList names;
    for (const int cpu : cpus)
        names << QString::number(cpu);
    return names.join(QLatin1Char(','));
}

// Clock ticks so far: the usable processors' busy and total time (their
// "cpuN" lines of /proc/stat; waiting for the disk counts as idle), and the
// time this test program ran, with the programs it started and has waited
// for. All of those run on the usable processors, so what is left of the
// busy time is other work's.
struct CpuTimes
{
    uint64_t busy = 0;
    uint64_t total = 0;
    uint64_t own = 0;
};

inline uint64_t ownTicks()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The program's name, in parentheses, may hold spaces: fields count from after it.
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    uint64_t ticks = 0;
    for (int i = 11; i <= 14 && i < fields.size(); ++i) // utime stime cutime cstime
        ticks += fields[i].toULongLong();
    return ticks;
}

inline CpuTimes cpuTimes()
{
    CpuTimes t;
    t.own = ownTicks();
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return t;
    const std::vector<int> usable = usableProcessors();
    // A /proc file tells no size, so QFile is at its end before the first
    // read: it is read whole instead of line by line.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (fields.isEmpty() || !fields[0].startsWith(QLatin1String("cpu")) || fields[0] == QLatin1String("cpu"))
            continue;
        bool isNumber = false;
        const int cpu = fields[0].mid(3).toInt(&isNumber);
        if (!isNumber || std::find(usable.begin(), usable.end(), cpu) == usable.end())
            continue;
        for (int i = 1; i < fields.size(); ++i) {
            const uint64_t ticks = fields[i].toULongLong();
            t.total += ticks;
            if (i != 4 && i != 5) // idle, iowait
                t.busy += ticks;
        }
    }
    return t;
}

// The share of the usable processors' time that work other than this test
// program and its programs kept busy between from and to.
inline double othersBusy(const CpuTimes& from, const CpuTimes& to)
{
    const uint64_t total = to.total - from.total;
    const uint64_t busy = to.busy - from.busy, own = to.own - from.own;
    return total ? double(busy > own ? busy - own : 0) / double(total) : 0.0;
}

// The time on a processor, in ns, of each real-time thread (SCHED_FIFO or
// SCHED_RR) of a process, by thread id, leaving out the ids in except.
inline void addRealtimeRunTimes(pid_t pid, const std::vector<pid_t>& except, std::map<pid_t, uint64_t>& out)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& name : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const pid_t tid = pid_t(name.toInt());
        if (tid <= 0 || std::find(except.begin(), except.end(), tid) != except.end())
            continue;
        const int policy = sched_getscheduler(tid);
        if (policy != SCHED_FIFO && policy != SCHED_RR)
            continue;
        QFile file(tasks + QLatin1Char('/') + name + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly))
            out[tid] = file.readAll().split(' ').value(0).toULongLong();
    }
}

// The kernel's limit on real-time threads, as "950 ms of every 1000 ms", or
// "none".
inline std::string realtimeLimitText()
{
    auto read = [](const char* path) {
        QFile file(QString::fromLatin1(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : -1LL;
    };
    const long long runtime = read("/proc/sys/kernel/sched_rt_runtime_us"),
                    period = read("/proc/sys/kernel/sched_rt_period_us");
    if (runtime < 0 || period <= 0)
        return "none";
    return std::to_string(runtime / 1000) + " ms of every " + std::to_string(period / 1000) + " ms";
}

// A stretch of the run in which the test saw the program late, and what it saw.
struct LatePeriod
{
    Clock::time_point from;
    Clock::time_point to;
    std::string what;
};

// Watches the usable processors for the moments they are held from every
// thread, real-time ones included (a virtual machine's host running other
// guests, say): one thread a processor, pinned to it at a real-time priority
// above the program's audio thread (so the program's own work never holds
// it, and a slow audio buffer still fails the test), wakes every 2 ms and
// notes how late it woke. A real-time thread held most of an audio period
// misses that period whatever the program does.
//
// Save one cause: the kernel holds every real-time thread of a processor,
// the watch's too, once they took most of its time (a limit that leaves the
// other threads a share). A program whose own real-time threads run flat out
// makes the watch see holds of that kind, so the watch also follows the run
// time of the program's real-time threads (this process's, and of a program
// it was given): a hold counts only when they ran less than half a
// processor in the second up to its end.
class StallWatch
{
public:
    // Most of the program's 10 ms period.
    static constexpr double StallMs = 8.0;
    // A hold that ended this long before a late period still made it late:
    // the period that fell due during the hold is played after it.
    static constexpr double LeadMs = 10.0;
    // The share of one processor the program's real-time threads may have
    // taken in the second up to a hold's end for the hold to count; a sound
    // audio thread takes a few per cent.
    static constexpr double OwnShareLimit = 0.5;

    struct Hold
    {
        int cpu = -1;
        Clock::time_point from;
        double ms = 0.0;
    };

    StallWatch() : m_start(cpuTimes())
    {
        const int priority = std::clamp(vyr::platform::ProAudioPriority + 10, sched_get_priority_min(SCHED_FIFO),
                                        sched_get_priority_max(SCHED_FIFO));
        for (const int cpu : usableProcessors()) {
            m_tracks.push_back(std::make_unique<Track>());
            Track& track = *m_tracks.back();
            track.cpu = cpu;
            track.thread = std::thread([this, &track] { watch(track); });
            // Set from here, so that the answer is known before the live part starts.
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(track.thread.native_handle(), sizeof one, &one);
            sched_param param{};
            param.sched_priority = priority;
            track.refusal = pthread_setschedparam(track.thread.native_handle(), SCHED_FIFO, &param);
        }
        // The watching threads' ids are known before the first sample, which
        // must not count them.
        for (const std::unique_ptr<Track>& t : m_tracks)
            while (t->tid.load(std::memory_order_acquire) == 0)
                std::this_thread::yield();
        sampleOnce(true);
        m_sampler = std::thread([this] { sample(); });
        if (!realtime())
            std::printf("Stall watch: %s\n", refusalText().c_str());
    }
    ~StallWatch() { stop(); }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // Ends the watch; the processors' busy time is counted up to here.
    void stop()
    {
        if (m_stop.exchange(true))
            return;
        for (const std::unique_ptr<Track>& t : m_tracks)
            t->thread.join();
        m_sampler.join();
        m_end = cpuTimes();
        m_ended.store(true, std::memory_order_release);
    }

    // Follows the real-time threads of a program this test started, beside
    // this process's own.
    void follow(pid_t pid)
    {
        std::lock_guard<std::mutex> lock(m_samplesLock);
        m_followed.push_back(pid);
    }

    // The share of a processor that the program's real-time threads took,
    // together, in the second up to when (over the samples around it).
    double ownShareBefore(Clock::time_point when) const
    {
        std::lock_guard<std::mutex> lock(m_samplesLock);
        if (m_samples.size() < 2)
            return 0.0;
        const Clock::time_point from = when - std::chrono::seconds(1);
        std::size_t a = 0, b = m_samples.size() - 1;
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            if (m_samples[i].at <= from)
                a = i;
            if (m_samples[i].at >= when) {
                b = i;
                break;
            }
        }
        if (b <= a)
            return 0.0;
        const double wall = std::chrono::duration<double, std::nano>(m_samples[b].at - m_samples[a].at).count();
        return wall > 0.0 ? double(m_samples[b].ownNs - m_samples[a].ownNs) / wall : 0.0;
    }

    // Whether every watching thread runs at its real-time priority.
    bool realtime() const
    {
        return std::all_of(m_tracks.begin(), m_tracks.end(), [](const std::unique_ptr<Track>& t) { return t->refusal == 0; });
    }

    // The longest any watching thread was held past its wake-up, in ms.
    double worstMs() const
    {
        double worst = 0.0;
        for (const std::unique_ptr<Track>& t : m_tracks)
            worst = std::max(worst, double(t->worstNs.load()) / 1e6);
        return worst;
    }

    // The holds of StallMs or more, in the order each processor saw them.
    std::vector<Hold> holds() const
    {
        std::vector<Hold> out;
        for (const std::unique_ptr<Track>& t : m_tracks) {
            const int n = t->count.load(std::memory_order_acquire);
            out.insert(out.end(), t->holds.begin(), t->holds.begin() + n);
        }
        return out;
    }

    // The holds that explain the late periods, each told with the period it
    // fell in: empty unless every late period had a hold of StallMs or more
    // (a program late all along is not excused by one hold among its late
    // periods).
    //
    // A watch refused its real-time priority runs among the program's own
    // threads: the program's work, a slow audio buffer included, holds it
    // as much as the machine does, so what it saw cannot excuse a late
    // period. A test that skipped then could hide the very fault it is
    // there to find, and it would skip for what it cannot tell, so its holds
    // are not counted and a late set fails; the failure says why.
    std::string holdDuring(const std::vector<LatePeriod>& late) const
    {
        if (!realtime() || late.empty() || !lateWithoutHold(late).empty())
            return std::string();
        std::string told;
        for (const LatePeriod& p : late) {
            if (!told.empty())
                told += "; ";
            told += tell(*longestIn(p), p);
        }
        return told;
    }

    // The first late period without a hold of StallMs or more in it, empty
    // when each had one.
    std::string lateWithoutHold(const std::vector<LatePeriod>& late) const
    {
        for (const LatePeriod& p : late) {
            if (longestIn(p))
                continue;
            if (const std::optional<Hold> own = longestIn(p, false)) {
                char text[320];
                std::snprintf(text, sizeof text,
                              "processor %d was held %.1f ms, but the program's own real-time threads had run %.0f %% "
                              "of a processor in the second up to its end (the kernel holds a processor's real-time "
                              "threads once they used %s), so it excuses nothing, while ",
                              own->cpu, own->ms, ownShareBefore(own->from + msDuration(own->ms)) * 100.0,
                              realtimeLimitText().c_str());
                return text + p.what;
            }
            return "no processor was held " + std::to_string(int(StallMs)) + " ms or more while " + p.what;
        }
        return std::string();
    }

    // What the watch saw, for a test's messages.
    std::string text() const
    {
        const std::vector<Hold> seen = holds();
        const CpuTimes end = m_ended.load(std::memory_order_acquire) ? m_end : cpuTimes();
        char text[320];
        std::snprintf(text, sizeof text,
                      "stall watch on processors %s: longest hold %.1f ms, %zu of %.0f ms or more; "
                      "other programs kept those processors %.0f %% busy",
                      qPrintable(processorList(usableProcessors())), worstMs(), seen.size(), StallMs,
                      othersBusy(m_start, end) * 100.0);
        return realtime() ? std::string(text) : text + ("; " + refusalText());
    }

private:
    static Clock::duration msDuration(double v)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(v));
    }

    // The longest hold that ended at most LeadMs before the period or fell
    // in it; by default only one the program's own real-time threads cannot
    // have caused.
    std::optional<Hold> longestIn(const LatePeriod& p, bool countedOnly = true) const
    {
        std::optional<Hold> best;
        for (const Hold& h : holds()) {
            const Clock::time_point end = h.from + msDuration(h.ms);
            if (end + msDuration(LeadMs) < p.from || h.from > p.to || (best && h.ms <= best->ms))
                continue;
            if (countedOnly && ownShareBefore(end) >= OwnShareLimit)
                continue;
            best = h;
        }
        return best;
    }

    static std::string tell(const Hold& h, const LatePeriod& p)
    {
        const double into = std::chrono::duration<double>(h.from - p.from).count();
        const double length = std::chrono::duration<double>(p.to - p.from).count();
        char text[256];
        std::snprintf(text, sizeof text,
                      "processor %d was held %.1f ms from a real-time thread, beginning %.*f %s %s the %.2f s in which ",
                      h.cpu, h.ms, into >= 0.0 ? 2 : 1, into >= 0.0 ? into : -into * 1000.0, into >= 0.0 ? "s" : "ms",
                      into >= 0.0 ? "into" : "before", length);
        return text + p.what;
    }

    struct Track
    {
        int cpu = -1;
        int refusal = 0;
        std::thread thread;
        std::atomic<pid_t> tid{0};
        std::atomic<int64_t> worstNs{0};
        // Written by the watching thread alone, read up to count.
        std::array<Hold, 256> holds{};
        std::atomic<int> count{0};
    };

    std::string refusalText() const
    {
        std::vector<int> refused;
        int error = 0;
        for (const std::unique_ptr<Track>& t : m_tracks)
            if (t->refusal) {
                refused.push_back(t->cpu);
                error = t->refusal;
            }
        return "its real-time priority was refused on processors " + processorList(refused).toStdString() + " ("
               + vyr::platform::proAudioRefusalReason(error)
               + "), so it cannot tell a held processor from the program's own work: a late period fails the test";
    }

    void watch(Track& track)
    {
        track.tid.store(pid_t(syscall(SYS_gettid)), std::memory_order_release);
        constexpr long TickNs = 2000000;
        PeriodicWake wake(TickNs);
        while (!m_stop.load()) {
            const long late = wake.wait();
            const Clock::time_point now = Clock::now();
            if (late > track.worstNs.load())
                track.worstNs.store(late);
            const int n = track.count.load(std::memory_order_relaxed);
            if (double(late) >= StallMs * 1e6 && n < int(track.holds.size())) {
                track.holds[std::size_t(n)] = {track.cpu, now - std::chrono::nanoseconds(late), double(late) / 1e6};
                track.count.store(n + 1, std::memory_order_release);
            }
            if (late > TickNs)
                wake.restart(); // a long hold is one, not many
        }
    }

    // The run time so far of the program's real-time threads other than the
    // watch's. The threads of the first sample (taken as the watch starts)
    // count from there; a thread seen later counts whole, from its start, so
    // that a sample the busy processors kept waiting loses none of its
    // time. One that ended keeps what it had.
    void sampleOnce(bool first)
    {
        std::vector<pid_t> watchers;
        for (const std::unique_ptr<Track>& t : m_tracks)
            watchers.push_back(t->tid.load(std::memory_order_acquire));
        std::map<pid_t, uint64_t> now;
        std::vector<pid_t> pids{getpid()};
        {
            std::lock_guard<std::mutex> lock(m_samplesLock);
            pids.insert(pids.end(), m_followed.begin(), m_followed.end());
        }
        for (const pid_t pid : pids)
            addRealtimeRunTimes(pid, watchers, now);
        for (const auto& [tid, ns] : now) {
            const auto before = m_seen.find(tid);
            if (before == m_seen.end())
                m_ownNs += first ? 0 : ns;
            else if (ns > before->second)
                m_ownNs += ns - before->second;
            m_seen[tid] = ns;
        }
        std::lock_guard<std::mutex> lock(m_samplesLock);
        m_samples.push_back({Clock::now(), m_ownNs});
    }

    // Every 50 ms.
    void sample()
    {
        while (!m_stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sampleOnce(false);
        }
    }

    struct Sample
    {
        Clock::time_point at;
        uint64_t ownNs = 0;
    };

    std::atomic<bool> m_stop{false};
    const CpuTimes m_start;
    CpuTimes m_end;
    std::atomic<bool> m_ended{false};
    std::vector<std::unique_ptr<Track>> m_tracks;
    mutable std::mutex m_samplesLock;
    std::vector<pid_t> m_followed;
    std::vector<Sample> m_samples;
    // The sampler's: each thread's run time at its last sample, and the sum.
    std::map<pid_t, uint64_t> m_seen;
    uint64_t m_ownNs = 0;
    std::thread m_sampler;
};

} // namespace machineload
