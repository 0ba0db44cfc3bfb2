// One script, played by the program on its null device and rendered offline
// by vesklin-render, each with its default rate: the track the script loads
// by its TrackName is in the deck before the script goes on, so the two
// recordings of the master hold the same music, sample for sample once
// aligned.

#include "ProgramRunFixture.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <QFile>
#include <QProcess>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double TrackRate = 44100.0;

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// A chord whose level swells and falls, starting at once: its onset and its
// envelope pin the alignment down.
bool writeTrack(const QString& path, double seconds)
{
    const int frames = int(TrackRate * seconds);
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / TrackRate;
        const double envelope = 0.6 + 0.4 * std::sin(2.0 * M_PI * 1.3 * t);
        const double v = envelope * (0.12 * std::sin(2.0 * M_PI * 220.0 * t) + 0.08 * std::sin(2.0 * M_PI * 331.0 * t)
                                     + 0.05 * std::sin(2.0 * M_PI * 1447.0 * t));
        buffer.setSample(0, i, float(v));
        buffer.setSample(1, i, float(v * 0.8));
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        juce::File(path.toStdString()).createOutputStream().release(), TrackRate, 2, 24, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

struct Take
{
    double rate = 0.0;
    std::vector<float> left;
};

Take readTake(const QString& path)
{
    Take take;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(juce::File(path.toStdString()).createInputStream().release(), true));
    if (!reader)
        return take;
    take.rate = reader->sampleRate;
    const int n = int(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(int(reader->numChannels), n);
    reader->read(&buffer, 0, n, 0, true, true);
    take.left.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    return take;
}

long firstAbove(const std::vector<float>& x, float level)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > level)
            return long(i);
    return -1;
}

// b at position t (frames, fractional): a Hann-windowed sinc over 64 frames.
double sampleAt(const std::vector<float>& b, double t)
{
    const long centre = long(std::floor(t));
    const double frac = t - double(centre);
    double sum = 0.0;
    for (long k = -31; k <= 32; ++k) {
        const long i = centre + k;
        if (i < 0 || i >= long(b.size()))
            continue;
        const double x = double(k) - frac;
        const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double window = 0.5 + 0.5 * std::cos(M_PI * x / 33.0);
        sum += double(b[size_t(i)]) * sinc * window;
    }
    return sum;
}

// The signal-to-difference ratio in dB of b against a over count frames
// from aStart, at the delay of b (around bStart, to a 64th of a frame)
// that gives the best one: a live deck may start between two frames of the
// track's resampled time.
double bestSnr(const std::vector<float>& a, long aStart, const std::vector<float>& b, long bStart, long count,
               double* lagFound)
{
    auto snrAt = [&](double lag, long step) {
        double signal = 0.0, noise = 0.0;
        for (long i = 0; i < count; i += step) {
            const double s = a[size_t(aStart + i)];
            const double d = s - sampleAt(b, double(bStart + i) + lag);
            signal += s * s;
            noise += d * d;
        }
        return 10.0 * std::log10(signal / std::max(noise, 1e-30));
    };
    if (aStart + count > long(a.size()) || bStart - 300 < 0 || bStart + count + 300 > long(b.size()))
        return -1e9;
    // The nearest whole frame first, then the fraction.
    double best = -1e30, bestLag = 0.0;
    for (long lag = -256; lag <= 256; ++lag) {
        double noise = 0.0;
        for (long i = 0; i < count; i += 4) {
            const double d = double(a[size_t(aStart + i)]) - double(b[size_t(bStart + i + lag)]);
            noise += d * d;
        }
        if (-noise > best) {
            best = -noise;
            bestLag = double(lag);
        }
    }
    const double whole = bestLag;
    best = -1e9;
    for (int k = -64; k <= 64; k += 2) {
        const double snr = snrAt(whole + k / 64.0, 8);
        if (snr > best) {
            best = snr;
            bestLag = whole + k / 64.0;
        }
    }
    *lagFound = bestLag;
    return snrAt(bestLag, 1);
}

class ScriptLiveOfflineMatchTest : public ProgramRunFixture
{
};

} // namespace

TEST_F(ScriptLiveOfflineMatchTest, SameScriptRecordsTheSameMusicLiveAndOffline)
{
    const QString track = home.filePath(QStringLiteral("chord.wav"));
    ASSERT_TRUE(writeTrack(track, 30.0));
    auto script = [&](const QString& take) {
        return QStringLiteral("0 @master.setRecordingFile %1\n"
                              "0 /Engine/Deck1/Deck/TrackName %2\n"
                              "0.3 @master.setRecording 1\n"
                              "0.5 /Engine/Deck1/Deck/Play on\n"
                              "4.5 @master.setRecording 0\n"
                              "5 /Engine/Deck1/Deck/Play off\n")
            .arg(take, track);
    };

    const QString liveTake = home.filePath(QStringLiteral("live.wav"));
    const QString liveScript = home.filePath(QStringLiteral("live.txt"));
    ASSERT_TRUE(writeText(liveScript, script(liveTake)));
    process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0"), QStringLiteral("--engine-script"), liveScript});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(120000));
    const QString liveOutput = QString::fromLocal8Bit(process.readAll());
    ASSERT_EQ(process.exitCode(), 0) << liveOutput.toStdString();
    EXPECT_TRUE(liveOutput.contains(QStringLiteral("done, 0 of 6 lines failed"))) << liveOutput.toStdString();

    const QString offlineTake = home.filePath(QStringLiteral("offline.wav"));
    const QString offlineScript = home.filePath(QStringLiteral("offline.txt"));
    ASSERT_TRUE(writeText(offlineScript, script(offlineTake)));
    QProcess render;
    render.setProcessEnvironment(process.processEnvironment());
    render.setProcessChannelMode(QProcess::MergedChannels);
    render.start(QStringLiteral(VESKLIN_RENDER_BINARY),
                 {QStringLiteral("--length"), QStringLiteral("5.5"), QStringLiteral("--script"), offlineScript,
                  QStringLiteral("--master"), home.filePath(QStringLiteral("master.wav")), QStringLiteral("--cue"),
                  QString()});
    ASSERT_TRUE(render.waitForStarted(10000));
    ASSERT_TRUE(render.waitForFinished(120000));
    const QString renderOutput = QString::fromLocal8Bit(render.readAll());
    ASSERT_EQ(render.exitCode(), 0) << renderOutput.toStdString();

    const Take live = readTake(liveTake);
    const Take offline = readTake(offlineTake);
    ASSERT_FALSE(live.left.empty()) << liveOutput.toStdString();
    ASSERT_FALSE(offline.left.empty()) << renderOutput.toStdString();
    std::printf("default rates: live %.0f Hz, offline %.0f Hz\n", live.rate, offline.rate);
    EXPECT_EQ(live.rate, offline.rate);

    // Both takes start before the deck and hold 4 s of it.
    const long liveOnset = firstAbove(live.left, 0.01f);
    const long offlineOnset = firstAbove(offline.left, 0.01f);
    std::printf("deck heard from %.3f s of the live take, %.3f s of the offline take\n",
                double(liveOnset) / live.rate, double(offlineOnset) / offline.rate);
    ASSERT_GE(liveOnset, 0);
    ASSERT_GE(offlineOnset, 0);
    EXPECT_LT(double(offlineOnset) / offline.rate, 0.4);
    const long count = long(3.0 * offline.rate);
    double lag = 0.0;
    const double snr = bestSnr(offline.left, offlineOnset, live.left, liveOnset, count, &lag);
    std::printf("live against offline, 3 s from the onset: SNR %.1f dB at a lag of %.3f frames\n", snr, lag);
    EXPECT_GE(snr, 40.0);
}
