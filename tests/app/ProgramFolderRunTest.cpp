// The program's folder as the build lays it out, copied to a folder outside
// the checkout and started from yet another one: what the program needs
// beside itself (the metronome's click, the keyboard mapping, the defaults a
// learn starts from) is found there, with no look-up of the source tree.

#include "ProgramRunFixture.h"
#include "ToneFile.h"
#include "tests/support/PrivateXServer.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <string>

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

// Copies the program and what the build lays beside it into program; the
// names that could not be copied, empty when all were.
QStringList copyProgramFolder(const QDir& program)
{
    const QDir built = QFileInfo(QStringLiteral(VESKLIN_BINARY)).dir();
    QStringList names{QStringLiteral("vesklin"), QStringLiteral("Content/Skins.vfsb"),
                      QStringLiteral("MetronomeSamples/Tiny.wav")};
    for (QDirIterator it(built.filePath(QStringLiteral("AssignmentFiles")), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        names << built.relativeFilePath(it.next());
    QStringList failed;
    for (const QString& name : names)
        if (!copyFile(built, program, name))
            failed << name;
    QFile::setPermissions(program.filePath(QStringLiteral("vesklin")),
                          QFile::permissions(built.filePath(QStringLiteral("vesklin"))));
    return failed;
}

TEST_F(ProgramFolderRunTest, TheMetronomeClickIsFoundBesideTheProgramWhereverItRuns)
{
    const QDir built = QFileInfo(QStringLiteral(VESKLIN_BINARY)).dir();
    ASSERT_TRUE(built.exists(QStringLiteral("MetronomeSamples/Tiny.wav"))) << "nothing beside the program";

    // A folder outside the checkout holding the program and what lies beside it.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QDir program(outside.path());
    ASSERT_EQ(copyProgramFolder(program), QStringList());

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

// A private X server for the program's window, and keys pressed on it as on
// a keyboard (xdotool's XTEST events reach the window that has the focus).
class PrivateDisplay
{
public:
    static bool available()
    {
        return !PrivateXServer::program().isEmpty()
            && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    }

    // Starts the server; false when it did not (printed() says why).
    bool start() { return m_server.start(QSize(1280, 1024)); }

    // ":N", empty before a successful start().
    QString name() const { return m_server.display(); }

    // What the server printed, for a failure message.
    std::string printed() const { return m_server.printed(QStringLiteral("Xvfb")); }

    // Gives the focus to the process's visible window and presses key there.
    bool press(qint64 pid, const QString& key)
    {
        const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(pid)})
                                   .section(QLatin1Char('\n'), 0, 0);
        return !window.isEmpty()
            && xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) != QStringLiteral("failed")
            && xdotool({QStringLiteral("key"), key}) != QStringLiteral("failed");
    }

private:
    QString xdotool(const QStringList& arguments)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_server.display());
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
            return QStringLiteral("failed");
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }

    PrivateXServer m_server;
};

// Keys reach the program's window from a real X server: Q plays deck 1 by
// the shipped keyboard mapping, and a key pressed while a learn waits takes
// the settings of the learn defaults (without them nothing is learned). The
// keyboard's mapping, the learned key with it, is saved at the end.
TEST_F(ProgramFolderRunTest, KeysActAndALearnTakesItsDefaultsBesideTheProgramWhereverItRuns)
{
    if (!PrivateDisplay::available())
        GTEST_SKIP() << "Xvfb and xdotool are needed to press keys in the program's window";
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QDir program(outside.path());
    ASSERT_EQ(copyProgramFolder(program), QStringList());
    ASSERT_TRUE(program.exists(QStringLiteral("AssignmentFiles/PresetAssignmentFiles/KeyboardAssignments.xml")))
        << "no keyboard mapping beside the program";
    ASSERT_TRUE(program.exists(QStringLiteral("AssignmentFiles/DefaultAssignments.xml"))) << "no learn defaults";

    PrivateDisplay display;
    ASSERT_TRUE(display.start()) << "the X server did not start; " << display.printed();
    QProcessEnvironment env = process.processEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);

    const QString track = home.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeSineWav(track, 440.0, 20.0));
    // The script's clock waits for the load; the keys come as its lines appear.
    // Q must be handled before the learn begins, or the learn takes it: on
    // two busy cores Q, pressed as soon as the load was seen, has been
    // handled more than a second after it, so the learn comes four seconds
    // after the load.
    const QString scriptFile = home.filePath(QStringLiteral("script.txt"));
    QFile script(scriptFile);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("0 /Engine/Deck1/Deck/TrackName %1\n"
                                "4 /Engine/AssignmentLearner/LearnPath /Engine/Deck2/Deck/Sync\n"
                                "9 /Engine/MixerMode 0\n")
                     .arg(track)
                     .toUtf8());
    script.close();
    QTemporaryDir working;
    process.setWorkingDirectory(working.path());
    process.start(program.filePath(QStringLiteral("vesklin")),
                  {QStringLiteral("-d0"), QStringLiteral("--engine-script"), scriptFile});
    ASSERT_TRUE(process.waitForStarted(10000));

    QString output;
    bool played = false, learned = false;
    QElapsedTimer clock;
    clock.start();
    while (process.state() == QProcess::Running && clock.elapsed() < 120000) {
        process.waitForReadyRead(100);
        output += QString::fromLocal8Bit(process.readAll());
        if (!played && output.contains(QStringLiteral("Engine script: track loaded")))
            played = display.press(process.processId(), QStringLiteral("q"));
        if (played && !learned && output.contains(QStringLiteral("/Engine/AssignmentLearner/LearnPath")))
            learned = display.press(process.processId(), QStringLiteral("z"));
    }
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(60000));
    output += QString::fromLocal8Bit(process.readAll());
    EXPECT_TRUE(played && learned) << "keys could not be pressed\n" << output.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();

    EXPECT_TRUE(output.contains(QStringLiteral("Engine script: deck 1: %1 at frame").arg(track))
                && output.contains(QStringLiteral(", playing\n")))
        << "Q did not play deck 1\n" << output.toStdString();
    QFile saved(home.filePath(QStringLiteral(".local/share/BRUSEC/Vesklin/UserAssignmentFiles/KeyboardAssignments.xml")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << output.toStdString();
    const QString mapping = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(mapping.contains(QRegularExpression(
        QStringLiteral("<KeyAssignment DestinationPath=\"/Engine/Deck2/Deck/Sync\" Key=\"\\d+\" "
                       "KeyInteraction=\"ToggleValues\" UseScanCode=\"True\"/>"))))
        << "the learned key is not in the saved mapping:\n" << mapping.toStdString();
}

} // namespace
