// The program's folder as the build lays it out, copied to a folder outside
// the checkout and started from yet another one: what the program needs
// beside itself is found there, with no look-up of the source tree. And the
// take a recording writes when the program is asked to end.

#include "ProgramRunFixture.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

class ProgramFolderRunTest : public ProgramRunFixture
{
protected:
    // Runs the program at binary with the engine script, from a working
    // folder of its own, until it quits.
    QString run(const QString& binary, const QString& script)
    {
        const QString scriptFile = home.filePath(QStringLiteral("script.txt"));
        QFile file(scriptFile);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        QTemporaryDir working;
        process.setWorkingDirectory(working.path());
        process.start(binary, {QStringLiteral("-d0"), QStringLiteral("--engine-script"), scriptFile});
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(process.waitForFinished(120000));
        return QString::fromLocal8Bit(process.readAll());
    }
};

bool copyFile(const QDir& from, const QDir& to, const QString& name)
{
    QDir().mkpath(QFileInfo(to.filePath(name)).path());
    return QFile::copy(from.filePath(name), to.filePath(name));
}

TEST_F(ProgramFolderRunTest, TheMetronomeClickIsFoundBesideTheProgramWhereverItRuns)
{
    const QDir built = QFileInfo(QStringLiteral(VESKLIN_BINARY)).dir();
    ASSERT_TRUE(built.exists(QStringLiteral("MetronomeSamples/Tiny.wav"))) << "nothing beside the program";

    // A folder outside the checkout holding the program and what lies beside it.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QDir program(outside.path());
    for (const char* name : {"vesklin", "Content/Skins.vfsb", "MetronomeSamples/Tiny.wav"})
        ASSERT_TRUE(copyFile(built, program, QString::fromLatin1(name))) << name;
    QFile::setPermissions(program.filePath(QStringLiteral("vesklin")),
                          QFile::permissions(built.filePath(QStringLiteral("vesklin"))));

    const QString output = run(program.filePath(QStringLiteral("vesklin")),
                               QStringLiteral("0 /Engine/Master/Metronome on\n2 /Engine/Master/Metronome off\n"));
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Engine script: done, 0 of 2 lines failed"))) << output.toStdString();
    // Found in place: neither taken from elsewhere nor missing when it loads.
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("Tiny.wav")))
            continue;
        EXPECT_FALSE(line.contains(QStringLiteral("Remapped"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("failed"))) << line.toStdString();
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> click(wav.createReaderFor(
        juce::File(program.filePath(QStringLiteral("MetronomeSamples/Tiny.wav")).toStdString())
            .createInputStream()
            .release(),
        true));
    ASSERT_TRUE(click);
    EXPECT_GT(click->lengthInSamples, 0);
}

} // namespace
