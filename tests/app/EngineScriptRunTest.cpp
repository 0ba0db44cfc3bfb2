// The built program driven by "--engine-script": it starts on the null
// audio device (no sound card here), loads and plays a generated track
// through the deck's properties and quits after the script's last line.

#include "app/tools/EngineScript.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

bool writeSine(const QString& path, double seconds)
{
    const int frames = int(44100.0 * seconds);
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample(c, i, float(0.3 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0)));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        juce::File(path.toStdString()).createOutputStream().release(), 44100.0, 2, 16, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

class EngineScriptRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Runs the program on the script to its end.
    QString run(const QString& script)
    {
        const QString path = home.filePath(QStringLiteral("script.txt"));
        EXPECT_TRUE(writeText(path, script));
        process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0"), QStringLiteral("--engine-script"), path});
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(process.waitForFinished(90000));
        return QString::fromLocal8Bit(process.readAll());
    }

    QTemporaryDir home;
    QProcess process;
};

} // namespace

TEST(EngineScriptTest, OptionNamesTheFileEitherWay)
{
    EXPECT_EQ(EngineScript::pathFromArguments({"vesklin", "--engine-script", "a.txt"}), "a.txt");
    EXPECT_EQ(EngineScript::pathFromArguments({"vesklin", "-d0", "--engine-script=b c.txt"}), "b c.txt");
    EXPECT_EQ(EngineScript::pathFromArguments({"vesklin", "-d0"}), QString());
}

TEST_F(EngineScriptRunTest, LoadsAndPlaysATrackThenQuits)
{
    const QString track = home.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeSine(track, 20.0));
    const QString output = run(QStringLiteral("0 /Engine/Deck1/Deck/TrackName %1\n"
                                              "1 /Engine/Deck1/Deck/Play on\n"
                                              "3 /Engine/Deck1/Mixer/Volume 0.5\n")
                                   .arg(track));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Engine script: done, 0 of 3 lines failed"))) << output.toStdString();
    const QRegularExpressionMatch deck =
        QRegularExpression(QStringLiteral("Engine script: deck 1: (.*) at frame (\\d+), playing")).match(output);
    ASSERT_TRUE(deck.hasMatch()) << output.toStdString();
    EXPECT_EQ(deck.captured(1), track);
    // Two seconds of play on the null device's clock, give or take the load.
    EXPECT_GT(deck.captured(2).toInt(), 44100);
}

TEST_F(EngineScriptRunTest, ScriptWithAMistakeStopsBeforeStartUp)
{
    const QString output = run(QStringLiteral("0 /Engine/Deck1/Deck/Play on\nsoon @deck1.play\n"));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("the engine script cannot be used"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("line 2"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Startup: 1 Complete")));
}
