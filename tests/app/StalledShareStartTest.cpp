// The built program started while a mounted share does not answer (its
// server gone quiet, as a network share's is when the network drops out):
// the start passes the share over and is ready as it is without it.

#include "ProgramRunFixture.h"
#include "tests/support/StallingFileSystem.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

class StalledShareStartTest : public ProgramRunFixture
{
};

} // namespace

// The look for iPod databases on every mount waits a second at the most for
// one that does not answer; a start takes a few seconds. The bound is far
// above both, for a busy machine, and far below the share's last resort,
// which would end a start that waits for it.
TEST_F(StalledShareStartTest, AShareThatDoesNotAnswerHoldsNotTheStart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    testsupport::StallingFileSystem share(folder.filePath(QStringLiteral("backing")),
                                          folder.filePath(QStringLiteral("share")), 180);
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
