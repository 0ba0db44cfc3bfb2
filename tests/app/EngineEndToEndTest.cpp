// The whole program on the null audio device: "vesklin -d0 --engine-script"
// plays a four-deck set in real time and records its master through the
// background recorder. The recording lasts, to a buffer, the twenty seconds
// between the moments the program started and stopped it, its level second
// by second matches the offline renderer's for the same set, and the audio
// host reports no late buffer meanwhile (when the machine held a processor
// from real-time threads long enough to make a period late, and as long as
// the audio side was away, while the set was late, those checks are
// skipped, the holds named). With the channels'
// gain lifted into the master limiter, the level matches the renderer's
// once the renderer starts each deck in the buffer in which the program's
// audio thread took its start, as the program's log says.

#include "MachineLoad.h"
#include "ProgramRunFixture.h"
#include "ToneFile.h"
#include "app/tools/OfflineRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double PlayFrom = 5.0;     // script seconds: the loads have finished
constexpr double RecordFrom = 7.0;
constexpr double TrackRate = 44100.0; // the tone tracks'

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// RMS in dB of each whole second of x (rate frames a second).
std::vector<double> levelsPerSecond(const std::vector<float>& x, double rate)
{
    std::vector<double> levels;
    const std::size_t second = std::size_t(rate);
    for (std::size_t at = 0; at + second <= x.size(); at += second) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + second; ++i)
            sum += double(x[i]) * x[i];
        levels.push_back(10.0 * std::log10(sum / double(second) + 1e-20));
    }
    return levels;
}

// Two takes' levels second by second (the first second may hold the start
// of the live take's first buffer): the seconds that differ by more than
// tolerance, and the table of them all.
struct LevelComparison
{
    std::vector<std::size_t> differing;
    QString table;
    bool match() const { return differing.empty(); }
};
LevelComparison compareLevels(const std::vector<float>& live, const std::vector<float>& offline, double rate,
                              double tolerance)
{
    const std::vector<double> a = levelsPerSecond(live, rate), b = levelsPerSecond(offline, rate);
    LevelComparison c;
    for (std::size_t s = 1; s < std::min(a.size(), b.size()); ++s) {
        const bool match = std::abs(a[s] - b[s]) <= tolerance;
        if (!match)
            c.differing.push_back(s);
        c.table += QStringLiteral("%1: %2/%3 dB%4\n")
                       .arg(s)
                       .arg(a[s], 0, 'f', 2)
                       .arg(b[s], 0, 'f', 2)
                       .arg(match ? QString() : QStringLiteral(" <--"));
    }
    return c;
}

// What the program's log tells of each deck: the first frame of the buffer
// in which its audio thread took the deck's start and its stop, and where
// the deck stood at the end (frames of its track).
struct DeckTimes
{
    std::array<int64_t, 4> started{{-1, -1, -1, -1}}, stopped{{-1, -1, -1, -1}}, ended{{-1, -1, -1, -1}};
};

// False, saying what is missing, when the log lacks any of them.
bool readDeckTimes(const QString& output, DeckTimes& times, std::string* missing)
{
    const QRegularExpression reached(
        QStringLiteral("^Engine script: line \\d+ \\(/Engine/Deck([1-4])/Deck/Play (on|off)\\) reached the audio "
                       "side in the buffer from frame (\\d+)$"),
        QRegularExpression::MultilineOption);
    for (auto m = reached.globalMatch(output); m.hasNext();) {
        const QRegularExpressionMatch match = m.next();
        auto& at = match.captured(2) == QLatin1String("on") ? times.started : times.stopped;
        at[std::size_t(match.captured(1).toInt() - 1)] = match.captured(3).toLongLong();
    }
    const QRegularExpression ended(QStringLiteral("^Engine script: deck ([1-4]): .* at frame (\\d+), paused$"),
                                   QRegularExpression::MultilineOption);
    for (auto m = ended.globalMatch(output); m.hasNext();) {
        const QRegularExpressionMatch match = m.next();
        times.ended[std::size_t(match.captured(1).toInt() - 1)] = match.captured(2).toLongLong();
    }
    missing->clear();
    for (std::size_t d = 0; d < 4; ++d) {
        const std::string deck = "deck " + std::to_string(d + 1);
        if (times.started[d] < 0)
            *missing += deck + ": no buffer that took its start; ";
        if (times.stopped[d] < 0)
            *missing += deck + ": no buffer that took its stop; ";
        if (times.ended[d] < 0)
            *missing += deck + ": not where it stood paused at the end; ";
    }
    return missing->empty();
}

// Each deck's delay to the first one's start, in frames of the output.
std::array<int64_t, 4> startDelays(const DeckTimes& times)
{
    const int64_t first = *std::min_element(times.started.begin(), times.started.end());
    std::array<int64_t, 4> delay{};
    for (std::size_t d = 0; d < 4; ++d)
        delay[d] = times.started[d] - first;
    return delay;
}

class EngineEndToEndTest : public ProgramRunFixture
{
protected:
    // The set after its tracks are on the decks: all four play together (or
    // each deck the given seconds late), each channel's gain is set, its
    // equaliser bent, and the master is recorded for recordFor seconds.
    static QString set(const QString& recording, double gain, double recordFor,
                       const std::array<double, 4>& late = {})
    {
        QString s;
        // The program starts its master section at -1.5 dB with the decks on
        // the crossfader, and its automatic gain lifts these quiet tones as
        // they load: both runs get the same mix explicitly.
        s += QStringLiteral("%1 @master.setMasterVolume 1\n").arg(PlayFrom);
        for (int d = 0; d < 4; ++d)
            s += QStringLiteral("%1 @master.setDeckCrossfaderLeft %2 off\n%1 @master.setDeckCrossfaderRight %2 off\n"
                                "%1 @channel%3.setVolume 1\n%1 @channel%3.setGain %4\n")
                     .arg(PlayFrom)
                     .arg(d)
                     .arg(d + 1)
                     .arg(gain);
        for (int d = 1; d <= 4; ++d)
            s += QStringLiteral("%1 /Engine/Deck%2/Deck/Play on\n")
                     .arg(PlayFrom + late[std::size_t(d - 1)], 0, 'g', 17)
                     .arg(d);
        s += QStringLiteral("%1 @channel2.setEqHigh 0.3\n%1 @channel3.setEqLow 0.7\n").arg(PlayFrom);
        s += QStringLiteral("%1 @master.setRecordingFile %2\n%1 @master.setRecording on\n")
                 .arg(RecordFrom)
                 .arg(recording);
        s += QStringLiteral("%1 @master.setRecording off\n").arg(RecordFrom + recordFor);
        // The decks stop with the take, so that where each stands at the end
        // tells how it played during the take, not in the seconds after it.
        for (int d = 1; d <= 4; ++d)
            s += QStringLiteral("%1 /Engine/Deck%2/Deck/Play off\n").arg(RecordFrom + recordFor).arg(d);
        // Time for the recorder to finish its file before the program quits.
        s += QStringLiteral("%1 @master.setMasterVolume 1\n").arg(RecordFrom + recordFor + 2.0);
        return s;
    }

    // What the program said and recorded for a set.
    struct LiveRun
    {
        QString output;
        std::vector<float> played;
        double rate = 0.0;
        double recordedFor = 0.0;
        // Seconds between the moments the program applied the recording's
        // start and stop, by its own clock.
        double startToStop = 0.0;
        // When the start and stop lines reached the test.
        machineload::Clock::time_point startSeen, stopSeen;
        // The audio host's reports of late buffers while the set was
        // recorded, each with the stretch it covers.
        std::vector<machineload::LatePeriod> lateReports;
        // Watched the processors while the program ran.
        std::unique_ptr<machineload::StallWatch> watch;
        // The recorder's reports of frames a take lost.
        QStringList recorderLosses;
        // The late periods the host counted while the set was recorded.
        int underruns = 0;
    };

    // The program's output until it ends (at most timeoutMs), each line
    // stamped when it reached the test: the lines tell when the program was
    // late, to be held against what the stall watch saw then.
    struct StampedLine
    {
        machineload::Clock::time_point at;
        QString text;
    };
    bool readUntilFinished(int timeoutMs, std::vector<StampedLine>& lines)
    {
        const machineload::Clock::time_point deadline =
            machineload::Clock::now() + std::chrono::milliseconds(timeoutMs);
        QByteArray pending;
        auto take = [&] {
            pending += process.readAll();
            const machineload::Clock::time_point now = machineload::Clock::now();
            for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
                lines.push_back({now, QString::fromLocal8Bit(pending.left(end))});
        };
        while (process.state() != QProcess::NotRunning && machineload::Clock::now() < deadline) {
            // Once the program's output has closed (it closes just before it
            // ends), waiting to read no longer sees it end: that wait does.
            if (!process.waitForReadyRead(100))
                process.waitForFinished(10);
            take();
        }
        if (process.state() != QProcess::NotRunning)
            return false;
        take();
        if (!pending.isEmpty())
            lines.push_back({machineload::Clock::now(), QString::fromLocal8Bit(pending)});
        return true;
    }

    // The four tone tracks, one a deck.
    void writeTracks()
    {
        const double freq[4] = {220.0, 330.0, 440.0, 550.0};
        for (int d = 0; d < 4; ++d) {
            tracks[d] = home.filePath(QStringLiteral("deck%1.wav").arg(d + 1));
            ASSERT_TRUE(writeSineWav(tracks[d], freq[d], 40.0, 0.1));
        }
    }

    // Writes the four tone tracks, plays the set in the program and reads its recording.
    void runLive(double gain, double recordFor, LiveRun& run)
    {
        ASSERT_NO_FATAL_FAILURE(writeTracks());
        QString loads;
        for (int d = 0; d < 4; ++d)
            loads += QStringLiteral("0 /Engine/Deck%1/Deck/TrackName %2\n").arg(d + 1).arg(tracks[d]);
        const QString recording = home.filePath(QStringLiteral("set.wav"));
        const QString script = home.filePath(QStringLiteral("set.txt"));
        ASSERT_TRUE(writeText(script, loads + set(recording, gain, recordFor)));

        run.watch = std::make_unique<machineload::StallWatch>();
        process.start(QStringLiteral(VESKLIN_BINARY),
                      {QStringLiteral("-d0"), QStringLiteral("--engine-script"), script});
        ASSERT_TRUE(process.waitForStarted(10000));
        run.watch->follow(pid_t(process.processId()));
        std::vector<StampedLine> lines;
        const bool finished = readUntilFinished(180000, lines);
        run.watch->stop();
        for (const StampedLine& line : lines)
            run.output += line.text + QLatin1Char('\n');
        const std::string output = run.output.toStdString();
        ASSERT_TRUE(finished) << output;
        ASSERT_EQ(process.exitCode(), 0) << output;
        EXPECT_TRUE(run.output.contains(QStringLiteral("lines failed"))
                    && run.output.contains(QStringLiteral("Engine script: done, 0 of")))
            << output;

        // The host's counters, reported at each tenth idle pass, while the
        // set was recorded (the four loads before it may keep a loaded
        // machine busy). A report covers the buffers since the one before,
        // about a third of a second earlier (or later, when the main thread
        // is late too): the second before it arrived. The null device also
        // tells, after its count, when the audio side was away for the
        // periods it played late: a count told whole that way is held
        // against those stretches instead.
        const QRegularExpression applied(QStringLiteral("^Engine script: ([0-9.]+) s master\\.setRecording (on|off)$"));
        const QRegularExpression counted(QStringLiteral("recovered from (\\d+) underruns"));
        const QRegularExpression away(QStringLiteral(
            "played (a period|(\\d+) periods) late: the audio side was away from ([0-9.]+) s to ([0-9.]+) s"));
        auto monotonic = [](const QString& seconds) {
            return machineload::Clock::time_point(std::chrono::duration_cast<machineload::Clock::duration>(
                std::chrono::duration<double>(seconds.toDouble())));
        };
        struct Report
        {
            machineload::LatePeriod second;
            int late = 0;
            int told = 0;
            std::vector<machineload::LatePeriod> away;
        };
        std::vector<Report> reports;
        double onAt = -1.0, offAt = -1.0;
        for (const StampedLine& line : lines) {
            const QRegularExpressionMatch m = applied.match(line.text);
            if (m.hasMatch() && m.captured(2) == QLatin1String("on") && onAt < 0.0) {
                onAt = m.captured(1).toDouble();
                run.startSeen = line.at;
            } else if (m.hasMatch() && m.captured(2) == QLatin1String("off") && onAt >= 0.0 && offAt < 0.0) {
                offAt = m.captured(1).toDouble();
                run.stopSeen = line.at;
            } else if (onAt >= 0.0 && offAt < 0.0) {
                const QRegularExpressionMatch w = away.match(line.text);
                if (w.hasMatch() && !reports.empty()) {
                    reports.back().told += w.captured(2).isEmpty() ? 1 : w.captured(2).toInt();
                    reports.back().away.push_back(machineload::LatePeriod::away(
                        monotonic(w.captured(3)), monotonic(w.captured(4)),
                        "the device played " + w.captured(1).toStdString() + " late (the audio side was away from "
                            + w.captured(3).toStdString() + " s to " + w.captured(4).toStdString() + " s)"));
                    continue;
                }
                for (const char* report : {"underruns", "Lack of buffer space", "Got 0 sized buffer", "came short"})
                    if (line.text.contains(QLatin1String(report))) {
                        const int late = counted.match(line.text).captured(1).toInt();
                        reports.push_back({{line.at - std::chrono::seconds(1), line.at,
                                            "the host reported late buffers (\"" + line.text.trimmed().toStdString()
                                                + "\")"},
                                           late, 0, {}});
                        run.underruns += late;
                    }
            }
        }
        for (const Report& r : reports) {
            if (r.late > 0 && r.told >= r.late)
                run.lateReports.insert(run.lateReports.end(), r.away.begin(), r.away.end());
            else
                run.lateReports.push_back(r.second);
        }
        for (const StampedLine& line : lines)
            for (const char* loss : {"frames were dropped", "the recorder keeps", "were given up",
                                     "was not written before the end"})
                if (line.text.contains(QLatin1String(loss)))
                    run.recorderLosses << line.text.trimmed();
        ASSERT_GE(onAt, 0.0) << output;
        ASSERT_GT(offAt, onAt) << output;
        run.startToStop = offAt - onAt;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(juce::File(recording.toStdString()).createInputStream().release(), true));
        ASSERT_TRUE(reader) << output;
        run.rate = reader->sampleRate;
        run.recordedFor = double(reader->lengthInSamples) / run.rate;
        juce::AudioBuffer<float> recorded(2, int(reader->lengthInSamples));
        ASSERT_TRUE(reader->read(&recorded, 0, int(reader->lengthInSamples), 0, true, true));
        run.played.assign(recorded.getReadPointer(0), recorded.getReadPointer(0) + recorded.getNumSamples());
    }

    // The same set offline, the tracks loaded before the render starts: the
    // master from where the recording began.
    void render(const LiveRun& live, double gain, double recordFor, const std::array<double, 4>& late,
                int32_t blockSize, std::vector<float>& rendered)
    {
        RenderOptions o;
        o.sampleRate = uint32_t(live.rate);
        o.blockSize = blockSize;
        o.seconds = RecordFrom + recordFor;
        o.keepAudio = true;
        for (int d = 0; d < 4; ++d)
            o.deckFiles[std::size_t(d)] = tracks[d];
        o.script = set(home.filePath(QStringLiteral("offline.wav")), gain, recordFor, late);
        o.script.truncate(o.script.indexOf(QStringLiteral("@master.setRecordingFile")));
        o.script.truncate(o.script.lastIndexOf(QLatin1Char('\n')) + 1);
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
        const std::vector<float>& master = renderer.masterLeft();
        rendered.assign(master.begin() + std::ptrdiff_t(RecordFrom * live.rate), master.end());
    }

    // The set offline with each deck started as long after the first one as
    // the program's took, at a block size that lets each start on its frame.
    void renderAsPlayed(const LiveRun& live, const DeckTimes& times, double recordFor, std::vector<float>& rendered)
    {
        const std::array<int64_t, 4> delay = startDelays(times);
        std::array<double, 4> late{};
        int64_t block = std::gcd<int64_t>(256, std::llround(PlayFrom * live.rate));
        for (std::size_t d = 0; d < 4; ++d) {
            late[d] = double(delay[d]) / live.rate;
            block = std::gcd(block, delay[d]);
        }
        render(live, 1.0, recordFor, late, int32_t(block), rendered);
    }

    // Compares the two second by second (the first second may hold the
    // start of the recording's first buffer) and checks the run's timing;
    // skipped when the set fell behind while the machine held a processor.
    void expectLevelsMatch(const LiveRun& run, const std::vector<float>& rendered, double recordFor, double tolerance)
    {
        const std::vector<double> live = levelsPerSecond(run.played, run.rate),
                                  offline = levelsPerSecond(rendered, run.rate);
        ASSERT_GE(live.size(), std::size_t(recordFor) - 1);
        ASSERT_GE(offline.size(), std::size_t(recordFor) - 1);
        EXPECT_GT(live[1], -40.0) << "the set is audible";
        // A period the device played late is one the recorder got late, and
        // a deck whose disk reads a busy machine delays plays a moment of
        // silence: each is a stretch of the run in which the set was late.
        std::vector<machineload::LatePeriod> late = run.lateReports;
        const LevelComparison compared = compareLevels(run.played, rendered, run.rate, tolerance);
        const bool levelsMatch = compared.match();
        QString levels = compared.table;
        for (std::size_t s : compared.differing) {
            const auto second = std::chrono::seconds(static_cast<long long>(s));
            late.push_back({run.startSeen + second - std::chrono::seconds(1), run.startSeen + second + std::chrono::seconds(1),
                            "the level of second " + std::to_string(s) + " of the take differed from the renderer's"});
        }
        // When each line ran and where each deck ended: a deck that started late
        // shows here.
        for (const QString& line : run.output.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Engine script:")))
                levels += line + QLatin1Char('\n');

        // The script's lines run on the main thread's timer, which a busy
        // machine serves late, so the take is held against the time between
        // the moments the program applied its start and stop, not the
        // script's. The take begins with the buffer that the start reached,
        // however late the main thread opens its file, and ends with the one
        // the stop reached: it is within a buffer of that time, either way.
        // The device plays every period that falls due, late or not, and
        // reports each one it played late: only those can move the take's
        // ends (a start or stop taken up by a period played behind time) or
        // take periods out of it (a hold so long that the device started
        // afresh). A take off by more than two buffers and those periods
        // lost or gained frames, however held the machine was.
        constexpr double Period = 0.01, OffBy = 2 * Period;
        const double missing = run.startToStop - run.recordedFor;
        const bool lengthOff = std::abs(missing) > OffBy + double(run.underruns) * Period;
        const std::string taken = QStringLiteral("the take lasted %1 s of the %2 s between its start and stop")
                                      .arg(run.recordedFor, 0, 'f', 3)
                                      .arg(run.startToStop, 0, 'f', 3)
                                      .toStdString();
        EXPECT_FALSE(lengthOff) << taken << ", while the host reported " << run.underruns
                                << " late periods: the recorder lost or gained frames";
        // The recorder's own word that the take lost frames: a gap, or a
        // beginning later than the start.
        EXPECT_TRUE(run.recorderLosses.isEmpty()) << run.recorderLosses.join(QLatin1Char('\n')).toStdString();
        // For a series of runs: how far takes and holds are from their limits.
        RecordProperty("recorded_seconds", QString::number(run.recordedFor, 'f', 3).toStdString());
        RecordProperty("start_to_stop_seconds", QString::number(run.startToStop, 'f', 3).toStdString());
        RecordProperty("longest_hold_ms", QString::number(run.watch->worstMs(), 'f', 1).toStdString());

        const std::string hold = run.watch->holdDuring(late);
        if (!hold.empty())
            GTEST_SKIP() << "the live set fell behind while " << hold << " (" << run.watch->text() << "); "
                         << taken << "; live/offline level by second:\n"
                         << levels.toStdString();
        const std::string watched = run.watch->text() + "; " + run.watch->lateWithoutHold(late);
        EXPECT_TRUE(run.lateReports.empty()) << watched << "\n" << run.output.toStdString();
        EXPECT_TRUE(levelsMatch) << "live/offline level by second:\n" << levels.toStdString() << watched;
    }

    QString tracks[4];
};

} // namespace

TEST_F(EngineEndToEndTest, AFourDeckSetOnTheNullDeviceRecordsTwentySecondsAsTheOfflineRendererPlaysThem)
{
    constexpr double RecordFor = 20.0;
    LiveRun live;
    ASSERT_NO_FATAL_FAILURE(runLive(0.5, RecordFor, live));
    std::vector<float> rendered;
    ASSERT_NO_FATAL_FAILURE(render(live, 0.5, RecordFor, {}, 256, rendered));
    expectLevelsMatch(live, rendered, RecordFor, 1.0);
}

// At +12 dB on every channel the four tones drive the master into its
// limiter, whose gain follows how the tones' peaks line up. The program
// starts decks told to play at one moment as its audio thread takes each
// change, which may be a buffer or two apart; the renderer starts them on one
// frame, and its limited master may then be 1.5 dB apart. Started in the
// buffers in which the program's audio thread took the decks' starts (its
// log names them), the renderer gives the program's limited master.
TEST_F(EngineEndToEndTest, TheLimitedMasterMatchesTheRendererWhenItsDecksStartAsTheProgramsDid)
{
    constexpr double RecordFor = 4.0;
    LiveRun live;
    ASSERT_NO_FATAL_FAILURE(runLive(1.0, RecordFor, live));
    DeckTimes times;
    std::string missing;
    ASSERT_TRUE(readDeckTimes(live.output, times, &missing)) << missing << "\n" << live.output.toStdString();
    // The buffers named agree with where the decks went: each played from
    // the buffer that took its start to the one that took its stop.
    for (std::size_t d = 0; d < 4; ++d)
        EXPECT_NEAR(double(times.ended[d]), double(times.stopped[d] - times.started[d]) * TrackRate / live.rate, 2.0)
            << "deck " << d + 1 << "\n" << live.output.toStdString();
    // For a series of runs: how far apart the program's buffers took the
    // starts and the stops.
    auto spread = [](const std::array<int64_t, 4>& at) {
        return std::to_string(*std::max_element(at.begin(), at.end()) - *std::min_element(at.begin(), at.end()));
    };
    RecordProperty("starts_spread_frames", spread(times.started));
    RecordProperty("stops_spread_frames", spread(times.stopped));
    std::vector<float> rendered;
    ASSERT_NO_FATAL_FAILURE(renderAsPlayed(live, times, RecordFor, rendered));
    // The limiter held the rendered master at its threshold (-0.3 dB).
    const float peak = std::abs(*std::max_element(rendered.begin(), rendered.end(),
                                                  [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_NEAR(peak, 0.966, 0.01);
    expectLevelsMatch(live, rendered, RecordFor, 0.3);
}

// The render follows the buffers the log names, not the decks' end
// positions: here the second deck's start and stop were each taken a buffer
// after the others', its stop logged 1 ms after theirs, so all four ended on
// one frame. The program's side is played by the renderer itself, in the
// program's buffers.
TEST_F(EngineEndToEndTest, TheRendererStartsEachDeckInTheBufferTheLogSaysTookItsStart)
{
    constexpr double RecordFor = 4.0, Rate = 48000.0;
    constexpr int64_t Buffer = 480, SinceStartUp = 96000; // frames the program mixed before the script's clock began
    ASSERT_NO_FATAL_FAILURE(writeTracks());
    LiveRun played;
    played.rate = Rate;
    ASSERT_NO_FATAL_FAILURE(render(played, 1.0, RecordFor, {0.0, double(Buffer) / Rate, 0.0, 0.0}, int32_t(Buffer),
                                   played.played));

    QString log;
    const int64_t started = SinceStartUp + int64_t(PlayFrom * Rate),
                  stopped = SinceStartUp + int64_t((RecordFrom + RecordFor) * Rate);
    int line = 20;
    auto applied = [&](int deck, const char* play, double seconds, int64_t frame) {
        const QString text = QStringLiteral("/Engine/Deck%1/Deck/Play %2").arg(deck).arg(QLatin1String(play));
        log += QStringLiteral("Engine script: %1 s %2\n").arg(seconds, 0, 'f', 3).arg(text);
        log += QStringLiteral("Engine script: line %1 (%2) reached the audio side in the buffer from frame %3\n")
                   .arg(++line)
                   .arg(text)
                   .arg(frame);
    };
    for (int d = 1; d <= 4; ++d)
        applied(d, "on", PlayFrom, started + (d == 2 ? Buffer : 0));
    for (int d = 1; d <= 4; ++d)
        applied(d, "off", RecordFrom + RecordFor + (d == 2 ? 0.001 : 0.0), stopped + (d == 2 ? Buffer : 0));
    const int64_t position = std::llround(double(stopped - started) * TrackRate / Rate);
    for (int d = 1; d <= 4; ++d)
        log += QStringLiteral("Engine script: deck %1: %2 at frame %3, paused\n").arg(d).arg(tracks[d - 1]).arg(position);

    DeckTimes times;
    std::string missing;
    ASSERT_TRUE(readDeckTimes(log, times, &missing)) << missing;
    EXPECT_EQ(startDelays(times), (std::array<int64_t, 4>{0, Buffer, 0, 0})) << log.toStdString();
    std::vector<float> rendered;
    ASSERT_NO_FATAL_FAILURE(renderAsPlayed(played, times, RecordFor, rendered));
    const LevelComparison compared = compareLevels(played.played, rendered, Rate, 0.3);
    EXPECT_TRUE(compared.match()) << "played/rendered level by second:\n" << compared.table.toStdString();
}
