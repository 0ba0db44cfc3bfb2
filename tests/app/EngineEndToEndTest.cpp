// The whole program on the null audio device: "vesklin -d0 --engine-script"
// plays a four-deck set in real time and records its master through the
// background recorder. The recording lasts the twenty seconds the script
// asked for, its level second by second matches the offline renderer's for
// the same set, and the audio host reports no late buffer meanwhile (on a
// machine busier than its cores, late periods skip those two checks).

#include "MachineLoad.h"
#include "ProgramRunFixture.h"
#include "ToneFile.h"
#include "app/tools/OfflineRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double PlayFrom = 5.0;     // script seconds: the loads have finished
constexpr double RecordFrom = 7.0;
constexpr double RecordFor = 20.0;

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

class EngineEndToEndTest : public ProgramRunFixture
{
protected:
    // The set after its tracks are on the decks: all four play together, each
    // channel's equaliser is bent, the master is recorded for twenty seconds.
    static QString set(const QString& recording)
    {
        QString s;
        // The program starts its master section at -1.5 dB with the decks on
        // the crossfader: both runs get the same mix explicitly.
        s += QStringLiteral("%1 @master.setMasterVolume 1\n").arg(PlayFrom);
        for (int d = 0; d < 4; ++d)
            s += QStringLiteral("%1 @master.setDeckCrossfaderLeft %2 off\n%1 @master.setDeckCrossfaderRight %2 off\n"
                                "%1 @channel%3.setVolume 1\n")
                     .arg(PlayFrom)
                     .arg(d)
                     .arg(d + 1);
        for (int d = 1; d <= 4; ++d)
            s += QStringLiteral("%1 /Engine/Deck%2/Deck/Play on\n").arg(PlayFrom).arg(d);
        s += QStringLiteral("%1 @channel2.setEqHigh 0.3\n%1 @channel3.setEqLow 0.7\n").arg(PlayFrom);
        s += QStringLiteral("%1 @master.setRecordingFile %2\n%1 @master.setRecording on\n")
                 .arg(RecordFrom)
                 .arg(recording);
        s += QStringLiteral("%1 @master.setRecording off\n").arg(RecordFrom + RecordFor);
        // Time for the recorder to finish its file before the program quits.
        s += QStringLiteral("%1 @master.setMasterVolume 1\n").arg(RecordFrom + RecordFor + 2.0);
        return s;
    }
};

} // namespace

TEST_F(EngineEndToEndTest, AFourDeckSetOnTheNullDeviceRecordsTwentySecondsAsTheOfflineRendererPlaysThem)
{
    const double freq[4] = {220.0, 330.0, 440.0, 550.0};
    QString tracks[4];
    QString loads;
    for (int d = 0; d < 4; ++d) {
        tracks[d] = home.filePath(QStringLiteral("deck%1.wav").arg(d + 1));
        ASSERT_TRUE(writeSineWav(tracks[d], freq[d], 40.0, 0.1));
        loads += QStringLiteral("0 /Engine/Deck%1/Deck/TrackName %2\n").arg(d + 1).arg(tracks[d]);
    }
    const QString recording = home.filePath(QStringLiteral("set.wav"));
    const QString script = home.filePath(QStringLiteral("set.txt"));
    ASSERT_TRUE(writeText(script, loads + set(recording)));

    process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0"), QStringLiteral("--engine-script"), script});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(180000));
    const QString output = QString::fromLocal8Bit(process.readAll());
    ASSERT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("lines failed"))
                && output.contains(QStringLiteral("Engine script: done, 0 of")))
        << output.toStdString();
    // The host's counters, reported at each idle pass, while the set was
    // recorded (the four loads before it may keep a loaded machine busy).
    const QString started = QStringLiteral("master.setRecording "), stopped = QStringLiteral("master.setRecording off");
    const int from = output.indexOf(started), to = output.indexOf(stopped);
    ASSERT_GE(from, 0) << output.toStdString();
    ASSERT_GT(to, from) << output.toStdString();
    const QString during = output.mid(from, output.indexOf(QLatin1Char('\n'), to + 1) - from);
    bool late = false;
    for (const char* report : {"underruns", "Lack of buffer space", "Got 0 sized buffer", "came short"})
        late = late || during.contains(QLatin1String(report));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(juce::File(recording.toStdString()).createInputStream().release(), true));
    ASSERT_TRUE(reader) << output.toStdString();
    const double rate = reader->sampleRate;
    const double recordedFor = double(reader->lengthInSamples) / rate;
    juce::AudioBuffer<float> recorded(2, int(reader->lengthInSamples));
    ASSERT_TRUE(reader->read(&recorded, 0, int(reader->lengthInSamples), 0, true, true));
    const std::vector<float> played(recorded.getReadPointer(0), recorded.getReadPointer(0) + recorded.getNumSamples());

    // The same set offline: the tracks loaded before the render starts.
    RenderOptions o;
    o.sampleRate = uint32_t(rate);
    o.seconds = RecordFrom + RecordFor;
    o.keepAudio = true;
    for (int d = 0; d < 4; ++d)
        o.deckFiles[std::size_t(d)] = tracks[d];
    o.script = set(home.filePath(QStringLiteral("offline.wav")));
    o.script.truncate(o.script.indexOf(QStringLiteral("@master.setRecordingFile")));
    o.script.truncate(o.script.lastIndexOf(QLatin1Char('\n')) + 1);
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    const std::vector<float>& master = renderer.masterLeft();
    const std::vector<float> rendered(master.begin() + std::ptrdiff_t(RecordFrom * rate), master.end());

    const std::vector<double> live = levelsPerSecond(played, rate), offline = levelsPerSecond(rendered, rate);
    ASSERT_GE(live.size(), 19u);
    ASSERT_GE(offline.size(), 19u);
    EXPECT_GT(live[1], -40.0) << "the set is audible";
    // The first second may hold the start of the recording's first buffer.
    QString levels;
    bool levelsMatch = true;
    for (std::size_t s = 1; s < std::min(live.size(), offline.size()); ++s) {
        const bool match = std::abs(live[s] - offline[s]) <= 1.0;
        levelsMatch = levelsMatch && match;
        levels += QStringLiteral("%1: %2/%3 dB%4\n")
                      .arg(s)
                      .arg(live[s], 0, 'f', 2)
                      .arg(offline[s], 0, 'f', 2)
                      .arg(match ? QString() : QStringLiteral(" <--"));
    }
    // When each line ran and where each deck ended: a deck that started late
    // shows here.
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Engine script:")))
            levels += line + QLatin1Char('\n');

    // A period the device played late is one the recorder never got, and a
    // deck whose disk reads a busy machine delays plays a moment of silence.
    // Both say something about the program only on a machine with time to
    // spare.
    if ((late || !levelsMatch) && machineload::overloaded())
        GTEST_SKIP() << "the live set fell behind on an overloaded machine (" << machineload::text().toStdString()
                     << "); recorded " << recordedFor << " s; live/offline level by second:\n"
                     << levels.toStdString();
    EXPECT_TRUE(levelsMatch) << "live/offline level by second:\n"
                             << levels.toStdString() << "load " << machineload::text().toStdString();
    EXPECT_FALSE(late) << output.toStdString();
    EXPECT_NEAR(recordedFor, RecordFor, 0.1);
}
