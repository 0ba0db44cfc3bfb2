#pragma once
// Tells a live timing test whether a late period it saw says something about
// the program or about the machine. A watch thread on each usable processor
// notes every moment the processor was held from it; a test that saw the
// program late skips only when, in each late period, the processors were
// held long enough within two of the program's periods to make one of them
// late, and, in a stretch the program was away all along, nearly all of it;
// it fails otherwise, however busy the machine looked.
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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// A stretch of the run in which the test saw the program late, and what it
// saw. Either the program was late at some moment within it (a report that
// covers the second before it came, say), or it was away from its periods
// all along: from the last moment it was seen at work to the moment it found
// periods late. Only the second says how much lateness there is to explain.
struct LatePeriod
{
    Clock::time_point from;
    Clock::time_point to;
    std::string what;
    bool awayThroughout = false;

    static LatePeriod away(Clock::time_point from, Clock::time_point to, std::string what)
    {
        return {from, to, std::move(what), true};
    }
};

// A stretch in which a processor was held from every real-time thread: which
// processor, from when (the watch's wake-up that came late), how long.
struct Hold
{
    int cpu = -1;
    Clock::time_point from;
    double ms = 0.0;
};

inline Clock::duration msDuration(double v)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(v));
}

// The program's audio period, and what makes a period late. The audio
// thread has from one period's due time to the next one's to make a buffer
// and take up the period after it: a period is late when, within those two
// periods, the thread was kept from running for most of a period, by one
// long hold or several short ones (and the buffer's own work). Its
// wake-up depends on the processor its period timer fires on as much as on
// the one it runs on, and it may run on any the program may use: so the
// holds of those processors are added up over every span of two periods,
// each moment counted once however many processors were held in it. The
// watch sees a hold only when its next wake-up comes late, so a hold may
// have begun up to a tick before: each counts from there.
struct DueRule
{
    static constexpr double PeriodMs = 10.0;
    // Most of a period.
    static constexpr double StallMs = 8.0;
    // The watch's wake-ups.
    static constexpr double TickMs = 2.0;
    static constexpr double SpanMs = 2.0 * PeriodMs;
    // A hold that ended this long before a late period still made it late:
    // the period that fell due during the hold is played after it.
    static constexpr double LeadMs = PeriodMs;
    // What a program away from its periods absorbs on its own, unheld: the
    // wait for the period due after its last look and its buffer's own work,
    // within two periods. The rest of a stretch away must have been held.
    static constexpr double AbsorbMs = SpanMs;
};

// The span of DueRule::SpanMs that was held the most, among the holds that
// may have made a late period late (ending at most LeadMs before it,
// beginning before its end) and that counts lets count.
struct HeldSpan
{
    Clock::time_point from;
    double ms = 0.0;     // held within the span, on one processor or another
    int holds = 0;       // holds that fell in it
    double seenMs = 0.0; // their lateness, as the watch saw it
    double longest = 0.0;
    std::vector<int> cpus;
};

// The time within from..to in which one processor or another was held, in
// ms: each moment once, each hold from the watch's wake-up before it.
inline double heldMs(const std::vector<Hold>& holds, Clock::time_point from, Clock::time_point to)
{
    const Clock::duration tick = msDuration(DueRule::TickMs);
    std::vector<std::pair<Clock::time_point, Clock::time_point>> within;
    for (const Hold& h : holds) {
        const Clock::time_point a = std::max(from, h.from - tick), b = std::min(to, h.from + msDuration(h.ms));
        if (a < b)
            within.emplace_back(a, b);
    }
    std::sort(within.begin(), within.end());
    double ms = 0.0;
    Clock::time_point covered = from;
    for (const auto& [a, b] : within) {
        if (b <= covered)
            continue;
        ms += std::chrono::duration<double, std::milli>(b - std::max(a, covered)).count();
        covered = b;
    }
    return ms;
}

// The same within a late period, of the holds that counts lets count.
inline double heldWithin(const std::vector<Hold>& holds, const LatePeriod& p,
                         const std::function<bool(const Hold&)>& counts = {})
{
    std::vector<Hold> within;
    for (const Hold& h : holds)
        if (h.from - msDuration(DueRule::TickMs) < p.to && h.from + msDuration(h.ms) > p.from && (!counts || counts(h)))
            within.push_back(h);
    return heldMs(within, p.from, p.to);
}

inline std::optional<HeldSpan> mostHeldSpan(const std::vector<Hold>& holds, const LatePeriod& p,
                                            const std::function<bool(const Hold&)>& counts = {})
{
    const Clock::duration tick = msDuration(DueRule::TickMs), span = msDuration(DueRule::SpanMs);
    std::vector<Hold> near;
    for (const Hold& h : holds) {
        const Clock::time_point end = h.from + msDuration(h.ms);
        if (end + msDuration(DueRule::LeadMs) >= p.from && h.from <= p.to && (!counts || counts(h)))
            near.push_back(h);
    }
    std::optional<HeldSpan> best;
    // The most held span begins where a hold begins or ends where one ends.
    std::vector<Clock::time_point> starts;
    for (const Hold& h : near) {
        starts.push_back(h.from - tick);
        starts.push_back(h.from + msDuration(h.ms) - span);
    }
    for (const Clock::time_point from : starts) {
        const Clock::time_point to = from + span;
        HeldSpan here{from, heldMs(near, from, to), 0, 0.0, 0.0, {}};
        for (const Hold& h : near) {
            if (std::min(to, h.from + msDuration(h.ms)) <= std::max(from, h.from - tick))
                continue;
            ++here.holds;
            here.seenMs += h.ms;
            here.longest = std::max(here.longest, h.ms);
            if (std::find(here.cpus.begin(), here.cpus.end(), h.cpu) == here.cpus.end())
                here.cpus.push_back(h.cpu);
        }
        std::sort(here.cpus.begin(), here.cpus.end());
        if (!best || here.ms > best->ms)
            best = here;
    }
    return best;
}

// Whether a late period had a span held long enough to make it late.
inline bool heldEnough(const std::optional<HeldSpan>& span)
{
    return span && span->ms >= DueRule::StallMs;
}

// How long the processors must have been held within a late period, in ms,
// beside a span held long enough: for a stretch the program was away all
// along, all of it but what the program absorbs itself. One hold that made
// a period late explains no more lateness than it lasted, so a program that
// stopped for 300 ms by itself is not excused by the machine's 6 ms then.
inline double heldNeededMs(const LatePeriod& p)
{
    if (!p.awayThroughout)
        return 0.0;
    return std::max(0.0, std::chrono::duration<double, std::milli>(p.to - p.from).count() - DueRule::AbsorbMs);
}

// Whether the holds that counts lets count explain a late period.
inline bool explains(const std::vector<Hold>& holds, const LatePeriod& p,
                     const std::function<bool(const Hold&)>& counts = {})
{
    return heldEnough(mostHeldSpan(holds, p, counts)) && heldWithin(holds, p, counts) >= heldNeededMs(p);
}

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
    static constexpr double StallMs = DueRule::StallMs;
    // A wake-up later than this was held; below it, the wake-up's own cost.
    static constexpr double MinHoldMs = 1.0;
    // The share of one processor the program's real-time threads may have
    // taken in the second up to a hold's end for the hold to count; a sound
    // audio thread takes a few per cent.
    static constexpr double OwnShareLimit = 0.5;

    using Hold = machineload::Hold;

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

    // The holds of MinHoldMs or more, in the order each processor saw them.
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
    // fell in: empty unless every late period is explained (the processors
    // held most of a period within two, and all of a stretch away but what
    // the program absorbs; a program late all along is not excused by holds
    // among some of its late periods).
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
        const std::vector<Hold> seen = holds();
        std::string told;
        for (const LatePeriod& p : late) {
            if (!told.empty())
                told += "; ";
            told += tell(*mostHeldSpan(seen, p, counted()), heldWithin(seen, p, counted()), p);
        }
        return told;
    }

    // The first late period that the holds do not explain, and why; empty
    // when they explain each.
    std::string lateWithoutHold(const std::vector<LatePeriod>& late) const
    {
        const std::vector<Hold> seen = holds();
        for (const LatePeriod& p : late) {
            if (explains(seen, p, counted()))
                continue;
            const std::optional<HeldSpan> counts = mostHeldSpan(seen, p, counted());
            const std::optional<HeldSpan> all = mostHeldSpan(seen, p);
            if (explains(seen, p)) {
                // The hold of that span that the program's share ruled out.
                double share = 0.0, ownMs = 0.0;
                for (const Hold& h : seen) {
                    const Clock::time_point end = h.from + msDuration(h.ms);
                    const double s = ownShareBefore(end);
                    if (end > all->from && h.from < all->from + msDuration(DueRule::SpanMs) && s >= share) {
                        share = s;
                        ownMs = h.ms;
                    }
                }
                char text[400];
                std::snprintf(text, sizeof text,
                              "%s held %.1f ms of %.0f ms, but the program's own real-time threads had run %.0f %% "
                              "of a processor in the second up to the end of a %.1f ms hold among them (the kernel "
                              "holds a processor's real-time threads once they used %s), so that excuses nothing, "
                              "while ",
                              processorsText(all->cpus).c_str(), all->ms, DueRule::SpanMs, share * 100.0, ownMs,
                              realtimeLimitText().c_str());
                return text + p.what;
            }
            char text[400];
            if (!heldEnough(counts)) {
                std::snprintf(text, sizeof text,
                              "the processors were not held %.0f ms of any %.0f ms (at most %.1f ms, each hold from "
                              "the watch's wake-up before it) while ",
                              DueRule::StallMs, DueRule::SpanMs, counts ? counts->ms : 0.0);
            } else {
                const double held = heldWithin(seen, p, counted()),
                             away = std::chrono::duration<double, std::milli>(p.to - p.from).count();
                std::snprintf(text, sizeof text,
                              "the processors were held %.1f ms of the %.1f ms in which the program was away (each "
                              "hold from the watch's wake-up before it): %.1f ms that no hold explains, more than "
                              "the %.0f ms a program absorbs by itself, while ",
                              held, away, away - held, DueRule::AbsorbMs);
            }
            return text + p.what;
        }
        return std::string();
    }

    // What the watch saw, for a test's messages.
    std::string text() const
    {
        const std::vector<Hold> seen = holds();
        const CpuTimes end = m_ended.load(std::memory_order_acquire) ? m_end : cpuTimes();
        char text[320];
        const auto stalls = std::count_if(seen.begin(), seen.end(), [](const Hold& h) { return h.ms >= StallMs; });
        std::snprintf(text, sizeof text,
                      "stall watch on processors %s: longest hold %.1f ms, %zu of %.0f ms or more; "
                      "other programs kept those processors %.0f %% busy",
                      qPrintable(processorList(usableProcessors())), worstMs(), std::size_t(stalls), StallMs,
                      othersBusy(m_start, end) * 100.0);
        return realtime() ? std::string(text) : text + ("; " + refusalText());
    }

private:
    // A hold counts unless the program's own real-time threads may have caused it.
    std::function<bool(const Hold&)> counted() const
    {
        return [this](const Hold& h) { return ownShareBefore(h.from + msDuration(h.ms)) < OwnShareLimit; };
    }

    static std::string processorsText(const std::vector<int>& cpus)
    {
        const std::string list = processorList(cpus).toStdString();
        return cpus.size() == 1 ? "processor " + list + " was" : "processors " + list + " were";
    }

    // within: how long the processors were held within the whole period.
    static std::string tell(const HeldSpan& h, double within, const LatePeriod& p)
    {
        const double into = std::chrono::duration<double>(h.from - p.from).count();
        const double length = std::chrono::duration<double>(p.to - p.from).count();
        char text[400];
        std::snprintf(text, sizeof text,
                      "%s held %.1f ms of %.0f ms (%d %s of %.1f ms in all as the watch saw them, the longest "
                      "%.1f ms) from real-time threads, beginning %.*f %s %s the %.3f s in which ",
                      processorsText(h.cpus).c_str(), h.ms, DueRule::SpanMs, h.holds, h.holds == 1 ? "hold" : "holds",
                      h.seenMs, h.longest, into >= 0.0 ? 3 : 1, into >= 0.0 ? into : -into * 1000.0, into >= 0.0 ? "s" : "ms",
                      into >= 0.0 ? "into" : "before", length);
        if (!p.awayThroughout)
            return text + p.what;
        char all[120];
        std::snprintf(all, sizeof all, " (held %.1f ms of the %.1f ms in all)", within, length * 1000.0);
        return text + p.what + all;
    }

    struct Track
    {
        int cpu = -1;
        int refusal = 0;
        std::thread thread;
        std::atomic<pid_t> tid{0};
        std::atomic<int64_t> worstNs{0};
        // Written by the watching thread alone, read up to count: room for
        // more than half a minute of holds.
        std::vector<Hold> holds = std::vector<Hold>(32768);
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
        constexpr long TickNs = long(DueRule::TickMs * 1e6);
        PeriodicWake wake(TickNs);
        while (!m_stop.load()) {
            const long late = wake.wait();
            const Clock::time_point now = Clock::now();
            if (late > track.worstNs.load())
                track.worstNs.store(late);
            const int n = track.count.load(std::memory_order_relaxed);
            if (double(late) >= MinHoldMs * 1e6 && n < int(track.holds.size())) {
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
