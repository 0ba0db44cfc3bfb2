// Starts the built program as a user would (temporary home folder, no
// display) and ends it the way the session does.
#include "LibraryPlaylists.h"
#include "ProgramRunFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <csignal>

#include <signal.h>

namespace {

const QStringList ApplicationSteps = {
    QStringLiteral("Creating Host"),          QStringLiteral("Creating Client"),
    QStringLiteral("Initializing the File System"), QStringLiteral("Initializing Engine"),
    QStringLiteral("Initializing Content"),   QStringLiteral("Initializing GUI"),
    QStringLiteral("Loading User Interface"), QStringLiteral("Complete"),
};

class ApplicationRunTest : public ProgramRunFixture
{
protected:
    void finish()
    {
        ASSERT_TRUE(process.waitForFinished(60000));
        output += QString::fromLocal8Bit(process.readAll());
    }
};

TEST_F(ApplicationRunTest, StartsThroughEveryStepAndQuitsWithZeroOnTermination)
{
    process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0")});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(waitForOutput(QStringLiteral("Startup: 1 Complete"))) << output.toStdString();

    // The application's steps in their order (the engine's own lie between).
    QStringList steps;
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Startup: ")))
            steps << line.section(QLatin1Char(' '), 2);
    int next = 0;
    for (const QString& step : steps)
        if (next < ApplicationSteps.size() && step == ApplicationSteps.at(next))
            ++next;
    EXPECT_EQ(next, ApplicationSteps.size()) << steps.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(steps.last(), QStringLiteral("Complete"));

    const QDir userData(home.filePath(QStringLiteral(".local/share/BRUSEC/Vesklin")));
    for (const char* folder : {"State", "Plugins", "Content"})
        EXPECT_TRUE(userData.exists(QString::fromLatin1(folder))) << folder;

    // SIGTERM takes the path of the window's close button: "/Client/Quit".
    process.terminate();
    finish();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("quit requested")));
    EXPECT_TRUE(output.contains(QStringLiteral("Return code 0")));
    EXPECT_TRUE(output.indexOf(QStringLiteral("Deleting host ...")) < output.indexOf(QStringLiteral("Deleting gui ...")));
    EXPECT_TRUE(output.indexOf(QStringLiteral("Deleting gui ...")) < output.indexOf(QStringLiteral("Deleting client ...")));
}

TEST_F(ApplicationRunTest, DebugOutputSendsTheStartUpToTheChosenReceiver)
{
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    process.start(QStringLiteral(VESKLIN_BINARY),
                  {QStringLiteral("-d"), QStringLiteral("127.0.0.1:%1").arg(receiver.localPort())});
    ASSERT_TRUE(process.waitForStarted(10000));
    QStringList messages;
    QElapsedTimer timer;
    timer.start();
    while (!messages.contains(QStringLiteral("Startup: 1 Complete")) && timer.elapsed() < 60000
           && process.state() == QProcess::Running) {
        receiver.waitForReadyRead(100);
        while (receiver.hasPendingDatagrams()) {
            const QByteArray d = receiver.receiveDatagram().data();
            int at = 0;
            for (int i = 0; i < 5 && at >= 0; ++i)
                at = d.indexOf('|', at) >= 0 ? d.indexOf('|', at) + 1 : -1;
            ASSERT_GT(at, 0) << d.constData();
            messages << QString::fromUtf8(d.mid(at));
        }
    }
    ASSERT_TRUE(messages.contains(QStringLiteral("Startup: 1 Complete")));
    EXPECT_TRUE(messages.contains(QStringLiteral("Starting Zorlet...")));
    process.terminate();
    finish();
    EXPECT_EQ(process.exitCode(), 0);
    // Everything went to the receiver, nothing to the terminal.
    EXPECT_FALSE(output.contains(QStringLiteral("Startup:"))) << output.toStdString();
}

// Each start makes a session playlist for the tracks it plays; a run that
// played nothing takes its empty one away when it quits, by SIGTERM or by
// Ctrl+C alike, so starts and quits leave the library's playlists as they were.
TEST_F(ApplicationRunTest, QuitsWithoutPlayingLeaveNoSessionPlaylist)
{
    const QString userData = home.filePath(QStringLiteral(".local/share/BRUSEC/Vesklin"));
    for (const int signal : {SIGTERM, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        output.clear();
        process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0")});
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(waitForOutput(QStringLiteral("Startup: 1 Complete"))) << output.toStdString();
        ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
        finish();
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_EQ(libraryPlaylists(userData), QStringList()) << output.toStdString();
    }
    EXPECT_EQ(QDir(userData + QStringLiteral("/Playlists")).entryList(QDir::Files), QStringList());
}

} // namespace
