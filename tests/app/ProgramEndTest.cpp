// How the built program's process ends after an ordinary quit: through the C
// library's own end (its streams flushed, the statics' destructors run), as
// any program does, whatever threads Qt and the libraries still keep then
// (under X, the D-Bus connection's; the thread pools'). Only a quit that
// gave a thread up on a share that stopped answering skips it: see
// StalledShareRunTest.

#include "ProgramRunFixture.h"
#include "tests/support/PrivateXServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSize>

#include <memory>

#include <signal.h>

namespace {

using ProgramEndTest = ProgramRunFixture;

TEST_F(ProgramEndTest, AnOrdinaryQuitEndsThroughTheCLibrarysOwnEnd)
{
    enum Quit { BySigterm, AtTheScriptsEnd };
    struct Case
    {
        const char* what;
        bool underX;
        bool debugWindow;
        Quit quit;
    };
    const Case cases[] = {
        {"under X, the log in the debug window's file, by SIGTERM", true, true, BySigterm},
        {"offscreen, the log on the terminal, by SIGTERM", false, false, BySigterm},
        {"offscreen, the log in the debug window's file, at the engine script's end", false, true, AtTheScriptsEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        output.clear();
        std::unique_ptr<PrivateXServer> server;
        QProcessEnvironment env = process.processEnvironment();
        if (c.underX) {
            ASSERT_FALSE(PrivateXServer::program().isEmpty()) << "Xvfb is not installed (scripts/install-deps installs it)";
            server = std::make_unique<PrivateXServer>();
            ASSERT_TRUE(server->start(QSize(1366, 768))) << server->printed(QStringLiteral("Xvfb"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), server->display());
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            // The case before left its own server's display here. Offscreen Qt
            // still opens DISPLAY for its GL contexts, and another test's
            // server that took that number over ends the program with its
            // own end.
            env.remove(QStringLiteral("DISPLAY"));
        }
        process.setProcessEnvironment(env);
        witnessTheProcessEnd();
        ASSERT_NO_FATAL_FAILURE(writeSettings({{QStringLiteral("ShowDebugWindows"), c.debugWindow}}));

        QStringList arguments;
        if (!c.debugWindow)
            arguments << QStringLiteral("-d0");
        if (c.quit == AtTheScriptsEnd) {
            const QString script = home.filePath(QStringLiteral("script.txt"));
            QFile file(script);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("1 /Engine/Master/MasterVolume 0.5\n") > 0);
            file.close();
            arguments << QStringLiteral("--engine-script") << script;
        }
        process.start(QStringLiteral(VESKLIN_BINARY), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
        if (c.quit == BySigterm) {
            const QString started = QStringLiteral("Startup: 1 Complete");
            ASSERT_TRUE(c.debugWindow ? waitForLogFileLine(started) : waitForOutput(started))
                << output.toStdString() << logFileLines().join(QLatin1Char('\n')).toStdString();
            ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);
        }
        ASSERT_TRUE(process.waitForFinished(60000)) << output.toStdString();
        output += QString::fromLocal8Bit(process.readAll());

        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(endedThroughExit())) << output.toStdString();
        const QString log = c.debugWindow ? logFileLines().join(QLatin1Char('\n')) : output;
        EXPECT_TRUE(log.contains(QStringLiteral("Zorlet closed. Return code 0"))) << log.toStdString();
    }
}

} // namespace
