// Drop-outs under load: the built program (build/app/vesklin) on the null
// audio device plays four decks for a minute, three of them synced to the
// first, while busy threads of this process spin on the same cores. Run it
// pinned to two cores, so that the program and the busy threads share them:
//
//   taskset -c 2,3 build/bench/vesklin-bench --benchmark_filter=Underruns
//
// Reported: underruns_per_minute (the device's own count, "recovered from N
// underruns", over the minute of play), and how many of the audio threads got
// real-time priority (realtime_granted, realtime_refused, from the program's
// start-up lines). Each case runs with the priority granted (root, or a user
// with an rtprio limit) and refused: the program is started through setpriv
// without CAP_SYS_NICE, so its SCHED_FIFO requests fail as an unprivileged
// user's would.
//
// What the machine itself allows: Underruns_MachineWakeupLateness runs a
// SCHED_FIFO thread that wakes every 10 ms (the null device's period) for
// 30 s and counts the wake-ups that came a whole period late. On a virtual
// machine whose host takes the processor away, those late wake-ups are
// underruns that no priority inside the machine prevents.

#include "BenchApplication.h"
#include "tests/support/PeriodicWake.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace underrun_bench {

constexpr double Rate = 44100.0;
constexpr double PlayFrom = 4.0;   // script seconds: the loads have finished
constexpr double PlayFor = 60.0;

// A track with a kick on every beat and a chord, long enough for the minute.
bool writeTrack(const QString& path, double bpm)
{
    const int frames = int(Rate * (PlayFor + 20.0));
    const double beat = Rate * 60.0 / bpm;
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i) {
        const double inBeat = std::fmod(double(i), beat);
        const double kick = std::exp(-inBeat / (Rate * 0.08)) * std::sin(2.0 * M_PI * 55.0 * inBeat / Rate);
        const double t = double(i) / Rate;
        const double pad = std::sin(2.0 * M_PI * 220.0 * t) + std::sin(2.0 * M_PI * 277.2 * t);
        const float v = float(0.5 * kick + 0.08 * pad);
        buffer.setSample(0, i, v);
        buffer.setSample(1, i, v);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(juce::File(path.toStdString()).createOutputStream().release(), Rate, 2, 16, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

struct Run
{
    bool ran = false;
    uint64_t underruns = 0;  // reported after play began
    uint64_t underrunsBefore = 0;
    int granted = 0, refused = 0;
    QString refusals;
};

// One minute of the four-deck set with busy threads spinning beside it.
Run play(bool realtime, int busyThreads)
{
    Run run;
    const QString program = QStringLiteral(VESKLIN_PROGRAM);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    QTemporaryDir home;
    if (!home.isValid() || !QFile::exists(program) || (!realtime && setpriv.isEmpty()))
        return run;

    QString script;
    const double tempos[4] = {124.0, 122.0, 126.0, 128.0};
    for (int d = 1; d <= 4; ++d) {
        const QString track = home.filePath(QStringLiteral("deck%1.wav").arg(d));
        if (!writeTrack(track, tempos[d - 1]))
            return run;
        script += QStringLiteral("0 /Engine/Deck%1/Deck/TrackName %2\n").arg(d).arg(track);
    }
    for (int d = 2; d <= 4; ++d)
        script += QStringLiteral("%1 /Engine/Deck%2/Deck/Sync on\n").arg(PlayFrom).arg(d);
    for (int d = 1; d <= 4; ++d)
        script += QStringLiteral("%1 /Engine/Deck%2/Deck/Play on\n").arg(PlayFrom).arg(d);
    script += QStringLiteral("%1 @master.setMasterVolume 1\n").arg(PlayFrom + PlayFor);
    const QString scriptPath = home.filePath(QStringLiteral("set.txt"));
    QFile file(scriptPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) != script.toUtf8().size())
        return run;
    file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    QStringList arguments{QStringLiteral("-d0"), QStringLiteral("--engine-script"), scriptPath};
    QString command = program;
    if (!realtime) {
        arguments = QStringList{QStringLiteral("--bounding-set"), QStringLiteral("-sys_nice"),
                                QStringLiteral("--inh-caps"), QStringLiteral("-sys_nice"), program} +
                    arguments;
        command = setpriv;
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < busyThreads; ++i)
        busy.emplace_back([&stop] {
            volatile uint64_t spin = 0;
            while (!stop.load(std::memory_order_relaxed))
                spin = spin + 1;
        });

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command, arguments);
    QElapsedTimer clock;
    clock.start();
    const QRegularExpression underruns(QStringLiteral("recovered from (\\d+) underruns"));
    QByteArray pending;
    if (process.waitForStarted(10000)) {
        run.ran = true;
        while (process.state() != QProcess::NotRunning && clock.elapsed() < qint64((PlayFrom + PlayFor + 60.0) * 1000)) {
            process.waitForReadyRead(200);
            pending += process.readAll();
            // Lines as they arrive: the log is reported once a second, so the
            // arrival time tells whether play had begun.
            int end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromLocal8Bit(pending.left(end));
                pending.remove(0, end + 1);
                const QRegularExpressionMatch m = underruns.match(line);
                if (m.hasMatch())
                    (clock.elapsed() > qint64((PlayFrom + 1.0) * 1000) ? run.underruns : run.underrunsBefore) +=
                        m.captured(1).toULongLong();
                if (line.contains(QLatin1String("Real-time priority: thread"))) {
                    if (line.contains(QLatin1String(" runs at SCHED_FIFO")))
                        ++run.granted;
                    else {
                        ++run.refused;
                        run.refusals += line + QLatin1Char('\n');
                    }
                }
            }
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    stop.store(true);
    for (std::thread& t : busy)
        t.join();
    return run;
}

} // namespace underrun_bench

// Arguments: real-time priority granted (1) or refused (0), busy threads.
static void Underruns_FourDecksThreeSyncedBesideBusyThreads(benchmark::State& state)
{
    using namespace underrun_bench;
    benchApplication();
    const bool realtime = state.range(0) != 0;
    Run run;
    for (auto _ : state)
        run = play(realtime, int(state.range(1)));
    if (!run.ran) {
        state.SkipWithError("the program (or setpriv, to refuse real-time priority) could not run");
        return;
    }
    state.counters["underruns_per_minute"] = double(run.underruns) * 60.0 / PlayFor;
    state.counters["underruns_before_play"] = double(run.underrunsBefore);
    state.counters["realtime_granted"] = run.granted;
    state.counters["realtime_refused"] = run.refused;
    if (!run.refusals.isEmpty())
        std::printf("%s", qPrintable(run.refusals));
}
BENCHMARK(Underruns_FourDecksThreeSyncedBesideBusyThreads)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 2})
    ->Args({0, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Arguments: none. Counters: late_by_a_period_per_minute, p99_ms, worst_ms,
// realtime (1 when SCHED_FIFO was granted).
static void Underruns_MachineWakeupLateness(benchmark::State& state)
{
    constexpr long PeriodNs = 10000000;
    constexpr int Periods = 3000;
    std::vector<long> late;
    int realtime = 0;
    for (auto _ : state) {
        std::thread probe([&] {
            sched_param p{};
            p.sched_priority = 70;
            realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
            late.reserve(Periods);
            PeriodicWake wake(PeriodNs);
            for (int i = 0; i < Periods; ++i)
                late.push_back(wake.wait());
        });
        probe.join();
    }
    std::sort(late.begin(), late.end());
    const double minutes = double(late.size()) * PeriodNs / 60e9;
    state.counters["late_by_a_period_per_minute"] =
        double(std::count_if(late.begin(), late.end(), [](long l) { return l > PeriodNs; })) / minutes;
    state.counters["p99_ms"] = double(late[late.size() * 99 / 100]) / 1e6;
    state.counters["worst_ms"] = double(late.back()) / 1e6;
    state.counters["realtime"] = realtime;
}
BENCHMARK(Underruns_MachineWakeupLateness)->Iterations(1)->Unit(benchmark::kSecond);
