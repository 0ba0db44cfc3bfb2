// The whole program's share of one core as a DJ's laptop would pay it: the
// built program (build/app/vesklin) on a private X server (Xvfb, 1920 x 1080,
// whose OpenGL is Mesa's software rasteriser), a fresh home folder and the
// null audio device, measured from its processor time in /proc over a quiet
// stretch. Two scenes: idle (nothing loaded, nothing playing) and four decks
// playing generated tracks; each with the renderer the program picks as it
// starts (as_started), and with either renderer asked for through
// QT_QUICK_BACKEND (software, opengl). Reported: cpu_percent (user + system
// time of all the program's threads over the wall time), main_thread_percent
// for the GUI thread alone and other_threads_percent for the rest (the audio
// thread, workers), and thread:NAME for each thread alive at the end of the
// measure, summed by name ("main" is the GUI thread). The figures are the
// scheduler's run time of each thread (exact=1); tick_percent is the
// process's clock-tick count beside it, which samples rather than measures.
// Beside them: startup_seconds from the process start to the skin's Ready
// line, rss_mb at the end of the measure, and software_renderer (1 when the
// QML draws with Qt Quick's software renderer). Targets: under 1 % idle, at
// most 40 % with four decks. The machine's load average is reported beside
// them: on a shared machine the program is starved and draws fewer frames,
// and each wake-up of an idle thread costs more.
//   taskset -c 2 build/bench/vesklin-bench --benchmark_filter=ProgramCpu
// (one pinned core: the program then competes with nothing of its own.)

#include "BenchApplication.h"

#include "app/SceneGraphChoice.h"
#include "tests/support/PrivateXServer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

bool writeTone(const QString& path, double freq, double seconds)
{
    constexpr double rate = 44100.0;
    const int frames = int(rate * seconds);
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i) {
        // A tone with a beat, so the waveforms have something to draw.
        const double t = double(i) / rate;
        const double beat = std::fmod(t * 2.0, 1.0) < 0.1 ? 1.0 : 0.4;
        const float v = float(0.5 * beat * std::sin(2.0 * M_PI * freq * t));
        buffer.setSample(0, i, v);
        buffer.setSample(1, i, v);
    }
    juce::WavAudioFormat wav;
    const juce::File file(path.toStdString());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), rate, 2, 16, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

// Processor time of one thread in nanoseconds, as the scheduler counts it
// (/proc/<pid>/task/<tid>/schedstat, first field); -1 when the kernel does
// not keep it. Exact where clock ticks are samples: an idle program whose
// threads wake briefly a few hundred times a second is under- or
// over-counted by ticks by a fifth or more over twenty seconds.
qint64 schedstatField(const QString& schedstatPath, int field)
{
    QFile file(schedstatPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 value = file.readAll().trimmed().split(' ').value(field).toLongLong(&ok);
    return ok ? value : -1;
}

qint64 runNanoseconds(const QString& schedstatPath)
{
    return schedstatField(schedstatPath, 0);
}

// How many times the thread was given a processor (the third field): for a
// thread that sleeps between short tasks, its wake-ups.
qint64 runCount(const QString& schedstatPath)
{
    return schedstatField(schedstatPath, 2);
}

// Processor time of a process, or of one of its threads, in clock ticks.
qint64 ticks(const QString& statPath)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = file.readAll();
    // Fields after the command name, which sits in parentheses.
    const int close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // utime and stime are the 14th and 15th fields, the 12th and 13th here.
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

struct Figures
{
    double cpuPercent = -1.0;
    double mainPercent = -1.0;
    // The process's clock ticks over the same stretch, for comparison.
    double tickPercent = -1.0;
    bool exact = false;
    // Share of each thread over the measure, summed by thread name.
    QMap<QString, double> threadPercent;
    // Times a thread was given a processor, a second: all threads, the main one.
    double wakeupsPerSecond = 0.0;
    double mainWakeupsPerSecond = 0.0;
    // From the process start to the skin's Ready line; -1 when none came.
    double startupSeconds = -1.0;
    // Resident memory at the end of the measure.
    double rssMegabytes = -1.0;
    bool softwareRenderer = false;
};

// The renderer the program is started with.
enum class Renderer
{
    // No variable: the program's own choice.
    AsStarted,
    Software,
    OpenGL,
};

// A field of /proc/<pid>/status in kB ("VmRSS").
qint64 statusKilobytes(const QString& proc, const QByteArray& field)
{
    QFile file(proc + QStringLiteral("/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Processor ticks of every thread of a process, keyed by thread id, with
// the thread's name.
struct ProgramCpuThreadTicks
{
    QString name;
    qint64 ticks = 0;
    qint64 nanoseconds = -1;
    qint64 runs = -1;
};

QMap<QString, ProgramCpuThreadTicks> programCpuThreads(const QString& proc)
{
    QMap<QString, ProgramCpuThreadTicks> threads;
    const QDir tasks(proc + QStringLiteral("/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const qint64 t = ticks(tasks.filePath(id + QStringLiteral("/stat")));
        const QString schedstat = tasks.filePath(id + QStringLiteral("/schedstat"));
        if (t >= 0)
            threads.insert(id, {QString::fromUtf8(comm.readAll()).trimmed(), t, runNanoseconds(schedstat),
                                runCount(schedstat)});
    }
    return threads;
}

// Runs the program with the engine script (none for idle), waits settle
// seconds from its start, then measures over measure seconds.
Figures measureProgram(const QString& script, Renderer renderer, double settle, double measure)
{
    Figures figures;
    const QString program = QStringLiteral(VESKLIN_PROGRAM);
    QTemporaryDir home;
    PrivateXServer display;
    if (!home.isValid() || !QFile::exists(program) || !display.start(QSize(1920, 1080)))
        return figures;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("DISPLAY"), display.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const char* choice : QtRendererVariables)
        environment.remove(QString::fromLatin1(choice));
    // An empty name is Qt's for OpenGL.
    if (renderer != Renderer::AsStarted)
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"),
                           renderer == Renderer::Software ? QStringLiteral("software") : QString());
    // The log goes to a file, read for the Ready line and the renderer.
    const QString log = home.filePath(QStringLiteral("log.txt"));
    QStringList arguments{QStringLiteral("-d0")};
    if (!script.isEmpty()) {
        const QString scriptPath = home.filePath(QStringLiteral("play.txt"));
        QFile file(scriptPath);
        if (!file.open(QIODevice::WriteOnly))
            return figures;
        file.write(script.toUtf8());
        file.close();
        arguments << QStringLiteral("--engine-script") << scriptPath;
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(log);
    QElapsedTimer sinceStart;
    sinceStart.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return figures;
    QFile logFile(log);
    QByteArray output;
    while (sinceStart.elapsed() < qint64(settle * 1000)) {
        if (!logFile.isOpen())
            logFile.open(QIODevice::ReadOnly);
        if (logFile.isOpen())
            output += logFile.readAll();
        if (figures.startupSeconds < 0 && output.contains("GUI: the skin is ready"))
            figures.startupSeconds = double(sinceStart.nsecsElapsed()) / 1e9;
        QThread::msleep(figures.startupSeconds < 0 ? 5 : 100);
    }
    figures.softwareRenderer = renderer == Renderer::Software || output.contains("Scene graph: software");
    const QString proc = QStringLiteral("/proc/%1").arg(process.processId());
    const qint64 before = ticks(proc + QStringLiteral("/stat"));
    const qint64 mainBefore = ticks(proc + QStringLiteral("/task/%1/stat").arg(process.processId()));
    const QMap<QString, ProgramCpuThreadTicks> threadsBefore = programCpuThreads(proc);
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(qint64(measure * 1000));
    const qint64 after = ticks(proc + QStringLiteral("/stat"));
    const qint64 mainAfter = ticks(proc + QStringLiteral("/task/%1/stat").arg(process.processId()));
    const QMap<QString, ProgramCpuThreadTicks> threadsAfter = programCpuThreads(proc);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 rss = statusKilobytes(proc, "VmRSS");
    if (rss >= 0)
        figures.rssMegabytes = double(rss) / 1024.0;
    const double hz = double(sysconf(_SC_CLK_TCK));
    // The scheduler's own count where every thread has one, else ticks.
    bool exact = true;
    for (const ProgramCpuThreadTicks& t : threadsAfter)
        exact = exact && t.nanoseconds >= 0;
    const QString mainId = QString::number(process.processId());
    double exactTotal = 0.0;
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
        // A thread started during the measure counts from zero.
        const ProgramCpuThreadTicks start = threadsBefore.value(it.key());
        const double percent =
            exact ? 100.0 * double(it->nanoseconds - std::max<qint64>(start.nanoseconds, 0)) / 1e9 / seconds
                  : 100.0 * double(it->ticks - start.ticks) / hz / seconds;
        const QString name = it.key() == mainId ? QStringLiteral("main") : it->name;
        figures.threadPercent[name] += percent;
        exactTotal += percent;
        if (exact && it.key() == mainId)
            figures.mainPercent = percent;
        if (it->runs >= 0) {
            const double perSecond = double(it->runs - std::max<qint64>(start.runs, 0)) / seconds;
            figures.wakeupsPerSecond += perSecond;
            if (it.key() == mainId)
                figures.mainWakeupsPerSecond = perSecond;
        }
    }
    if (before >= 0 && after >= before)
        figures.tickPercent = 100.0 * double(after - before) / hz / seconds;
    figures.exact = exact;
    if (exact) {
        figures.cpuPercent = exactTotal;
    } else {
        figures.cpuPercent = figures.tickPercent;
        if (mainBefore >= 0 && mainAfter >= mainBefore)
            figures.mainPercent = 100.0 * double(mainAfter - mainBefore) / hz / seconds;
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return figures;
}

void report(benchmark::State& state, const Figures& figures)
{
    if (figures.cpuPercent < 0) {
        state.SkipWithError("the program or Xvfb could not run");
        return;
    }
    state.counters["cpu_percent"] = figures.cpuPercent;
    // 1 when the figures come from the scheduler's nanoseconds, 0 from ticks.
    state.counters["exact"] = figures.exact ? 1.0 : 0.0;
    state.counters["tick_percent"] = figures.tickPercent;
    state.counters["main_thread_percent"] = figures.mainPercent;
    state.counters["other_threads_percent"] = figures.cpuPercent - figures.mainPercent;
    // Wake-ups cost more than the work of an idle pass on a virtual machine.
    if (figures.exact) {
        state.counters["wakeups_per_second"] = figures.wakeupsPerSecond;
        state.counters["main_wakeups_per_second"] = figures.mainWakeupsPerSecond;
    }
    state.counters["startup_seconds"] = figures.startupSeconds;
    state.counters["rss_mb"] = figures.rssMegabytes;
    state.counters["software_renderer"] = figures.softwareRenderer ? 1.0 : 0.0;
    double load = 0.0;
    if (getloadavg(&load, 1) == 1)
        state.counters["load_average"] = load;
    // Every thread that took time, by name, so a regression shows where it
    // lives; the names are the ones the program gives its threads.
    for (auto it = figures.threadPercent.cbegin(); it != figures.threadPercent.cend(); ++it) {
        if (it.value() > 0.0)
            state.counters["thread:" + it.key().toStdString()] = it.value();
    }
}

void BM_ProgramCpuIdle(benchmark::State& state, Renderer renderer)
{
    benchApplication();
    Figures figures;
    for (auto _ : state)
        figures = measureProgram(QString(), renderer, 8.0, 20.0);
    report(state, figures);
}
BENCHMARK_CAPTURE(BM_ProgramCpuIdle, as_started, Renderer::AsStarted)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramCpuIdle, software, Renderer::Software)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramCpuIdle, opengl, Renderer::OpenGL)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ProgramCpuFourDecksPlaying(benchmark::State& state, Renderer renderer)
{
    benchApplication();
    QTemporaryDir music;
    QString script;
    for (int deck = 1; deck <= 4; ++deck) {
        const QString track = music.filePath(QStringLiteral("deck%1.wav").arg(deck));
        if (!writeTone(track, 110.0 * deck, 120.0)) {
            state.SkipWithError("the tracks could not be written");
            return;
        }
        script += QStringLiteral("0 /Engine/Deck%1/Deck/TrackName %2\n").arg(deck).arg(track);
        script += QStringLiteral("3 /Engine/Deck%1/Deck/Play 1\n").arg(deck);
    }
    // The script ends the program after its last line: well after the measure.
    script += QStringLiteral("60 /Engine/Master/MasterVolume 0.5\n");
    Figures figures;
    for (auto _ : state)
        figures = measureProgram(script, renderer, 10.0, 20.0);
    report(state, figures);
}
BENCHMARK_CAPTURE(BM_ProgramCpuFourDecksPlaying, as_started, Renderer::AsStarted)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramCpuFourDecksPlaying, software, Renderer::Software)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramCpuFourDecksPlaying, opengl, Renderer::OpenGL)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
