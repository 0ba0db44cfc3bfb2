// The built program started while a mounted file system does not answer: a
// drive that stopped answering (its server gone quiet) is passed over and
// the start is ready as it is without it; a network share the program never
// uses is never asked at all, so that the program, and the offline
// renderer, are gone as soon as they end.

#include "ProgramRunFixture.h"
#include "tests/support/StallingFileSystem.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

class StalledShareStartTest : public ProgramRunFixture
{
protected:
    // An engine script of one line: the program quits once it has run.
    QString quittingScript()
    {
        const QString path = home.filePath(QStringLiteral("script.txt"));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("0 /Engine/Deck1/Mixer/Volume 0.5\n");
        return path;
    }
};

} // namespace

// The look for iPod databases on every drive waits a second at the most for
// one that does not answer; a start takes a few seconds. The bound is far
// above both, for a busy machine, and far below the drive's last resort,
// which would end a start that waits for it.
TEST_F(StalledShareStartTest, AShareThatDoesNotAnswerHoldsNotTheStart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A drive served through FUSE: the look visits it.
    testsupport::StallingFileSystem share(folder.filePath(QStringLiteral("backing")),
                                          folder.filePath(QStringLiteral("share")), 180,
                                          {"/dev/vesklin-stall", "exfat", true});
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    share.stall();

    process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0")});
    ASSERT_TRUE(process.waitForStarted(10000));
    const QString ready = QStringLiteral("Startup: 1 Complete");
    QString output;
    QElapsedTimer clock;
    clock.start();
    while (!output.contains(ready) && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        output += QString::fromLocal8Bit(process.readAll());
    }
    const qint64 readyAfter = clock.elapsed();
    const bool wasReady = output.contains(ready);
    // A program held by the share goes on, and can end.
    share.answer();
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(60000));
    output += QString::fromLocal8Bit(process.readAll());

    EXPECT_TRUE(wasReady) << "not ready after " << readyAfter << " ms while the share did not answer\n"
                          << output.toStdString();
    EXPECT_TRUE(output.contains(share.path() + QStringLiteral(" did not answer"))) << output.toStdString();
    EXPECT_FALSE(share.lastResortUsed());
}

// A share whose server, like sshfs's, holds every call it was handed until
// it answers, even the call of a program that ends, and that stopped
// answering before the start: the program and the renderer never ask it
// anything, and each is gone within seconds of its last word. A program
// that asked it would stay until the share's last resort ends the stall.
TEST_F(StalledShareStartTest, AStalledNetworkShareNeitherUsedNorAskedLetsTheProgramAndTheRendererEnd)
{
    const QString scriptPath = quittingScript();
    struct Case
    {
        const char* what;
        QString program;
        QStringList arguments;
        QString lastWord;
    };
    const Case cases[] = {
        {"the program", QStringLiteral(VESKLIN_BINARY),
         {QStringLiteral("-d0"), QStringLiteral("--engine-script"), scriptPath}, QStringLiteral("Return code 0")},
        {"the renderer", QStringLiteral(VESKLIN_RENDER_BINARY),
         {QStringLiteral("--length"), QStringLiteral("1"), QStringLiteral("--master"),
          home.filePath(QStringLiteral("master.wav")), QStringLiteral("--cue"),
          home.filePath(QStringLiteral("cue.wav"))},
         QStringLiteral("Rendered ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Not the music folder, which the program reads.
        const QString mount = home.filePath(QStringLiteral("mnt/studio"));
        // Far beyond any end, so that a program the share holds fails.
        constexpr int lastResortSeconds = 90;
        testsupport::StallingFileSystem share(home.filePath(QStringLiteral("backing")), mount, lastResortSeconds,
                                              {"dj@studio:/music", "sshfs", false});
        if (!share.mounted())
            GTEST_SKIP() << "no stalling file system here: " << share.why();
        share.stall();

        output.clear();
        process.start(c.program, c.arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
        const bool spoke = waitForOutput(c.lastWord, 120000);
        QElapsedTimer afterLastWord;
        afterLastWord.start();
        // Once held, the program goes only when the last resort ends the stall.
        const bool gone = process.waitForFinished((lastResortSeconds + 30) * 1000);
        const qint64 goneAfterMs = afterLastWord.elapsed();
        output += QString::fromLocal8Bit(process.readAll());

        ASSERT_TRUE(spoke) << "no \"" << c.lastWord.toStdString() << "\"\n" << output.toStdString();
        EXPECT_TRUE(gone);
        EXPECT_LT(goneAfterMs, 15000) << "the process stayed " << goneAfterMs << " ms after its end";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_EQ(share.waited(), 0) << "the share was asked " << share.waited() << " times";
        EXPECT_FALSE(share.lastResortUsed());
    }
}

// The music folder itself on a share that stopped answering before the
// start: the start asks it nothing on the main thread, so the program is
// ready, and ends on its own quit, while the share is still silent.
TEST_F(StalledShareStartTest, AMusicFolderOnAShareThatDoesNotAnswerHoldsNeitherTheStartNorTheQuit)
{
    const QString scriptPath = quittingScript();
    // Far beyond a start and a quit, so that a program the share holds fails.
    constexpr int lastResortSeconds = 90;
    testsupport::StallingFileSystem share(home.filePath(QStringLiteral("backing")),
                                          home.filePath(QStringLiteral("Music")), lastResortSeconds);
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    share.stall();

    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0"), QStringLiteral("--engine-script"), scriptPath});
    ASSERT_TRUE(process.waitForStarted(10000));
    const bool ended = waitForOutput(QStringLiteral("Return code 0"), 120000);
    const qint64 endedAfter = clock.elapsed();
    const bool gone = process.waitForFinished(60000);
    output += QString::fromLocal8Bit(process.readAll());
    const bool lastResort = share.lastResortUsed();
    share.answer();

    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_TRUE(gone);
    EXPECT_FALSE(lastResort) << "the program waited for the share";
    EXPECT_LT(endedAfter, 45000) << output.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
}
