// The tests' one capture of the Qt log: what it keeps, how captures nest,
// and lines logged by other threads while the test reads.

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QLoggingCategory>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A named category lets the test check that an entry keeps the category along with the text.
Q_LOGGING_CATEGORY(lcCaptureTest, "vesklin.test.capture")

QStringList g_seenByPrevious;
// Qt takes a plain function pointer here, with no room for an object, so the lines go to a global
// list.
void previousHandler(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_seenByPrevious << text;
}

// Installs previousHandler for the test's length, as a program's own
// handler would be.
class LogCaptureTest : public ::testing::Test
{
protected:
    // The list is global and outlives each test, so it is emptied before the handler goes in;
    // otherwise one test would see lines from the one before.
    void SetUp() override
    {
        g_seenByPrevious.clear();
        m_before = qInstallMessageHandler(&previousHandler);
    }
    // A capture declared in a test body is destroyed before this runs, so handlers come off in the
    // reverse of the order they went on.
    void TearDown() override { qInstallMessageHandler(m_before); }

    QtMessageHandler m_before = nullptr;
};

TEST_F(LogCaptureTest, KeepsEachLineWithItsKindAndCategory)
{
    LogCapture log;
    qDebug().noquote() << "one debug";
    qWarning().noquote() << "a warning";
    qCWarning(lcCaptureTest).noquote() << "a category's warning";
    qCritical().noquote() << "a critical line";

    EXPECT_EQ(log.lines(), QStringList({"one debug", "a warning", "a category's warning", "a critical line"}));
    EXPECT_EQ(log.of(QtWarningMsg), QStringList({"a warning", "a category's warning"}));
    // warnings() takes in critical lines too, while of() matches exactly one kind.
    EXPECT_EQ(log.warnings(), QStringList({"a warning", "a category's warning", "a critical line"}));
    // Counting by text matches inside a line: two of the four lines contain "warning".
    EXPECT_EQ(log.count(QStringLiteral("warning")), 2);
    EXPECT_EQ(log.count(QtDebugMsg), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("critical")));
    EXPECT_TRUE(log.has(QtCriticalMsg, QStringLiteral("critical")));
    EXPECT_FALSE(log.has(QtDebugMsg, QStringLiteral("critical")));
    ASSERT_EQ(log.entries().size(), 4);
    EXPECT_EQ(log.entries()[2].category, QStringLiteral("vesklin.test.capture"));
    EXPECT_TRUE(g_seenByPrevious.isEmpty()) << "a keeping capture passes nothing on";

    // take() hands over the four entries and empties the capture, which goes on collecting
    // afterwards.
    EXPECT_EQ(log.take().size(), 4);
    EXPECT_TRUE(log.lines().isEmpty());
    qInfo().noquote() << "after the take";
    EXPECT_EQ(log.lines(), QStringList{"after the take"});
}

TEST_F(LogCaptureTest, PassOnHandsEveryLineToTheHandlerBefore)
{
    {
        // The inner block ends the capture before the next line is logged, which shows its
        // destructor putting the earlier handler back.
        LogCapture log(LogCapture::PassOn);
        qWarning().noquote() << "seen twice";
        EXPECT_EQ(log.lines(), QStringList{"seen twice"});
    }
    EXPECT_EQ(g_seenByPrevious, QStringList{"seen twice"});
    qWarning().noquote() << "after the capture";
    EXPECT_EQ(g_seenByPrevious, QStringList({"seen twice", "after the capture"})) << "the handler before is back";
}

TEST_F(LogCaptureTest, TheNewestCaptureCollectsAndTheOuterOneResumesAfterIt)
{
    LogCapture outer;
    EXPECT_EQ(LogCapture::active(), &outer);
    qDebug().noquote() << "to the outer";
    {
        LogCapture inner;
        EXPECT_EQ(LogCapture::active(), &inner);
        qDebug().noquote() << "to the inner";
        EXPECT_EQ(inner.lines(), QStringList{"to the inner"});
    }
    EXPECT_EQ(LogCapture::active(), &outer);
    qDebug().noquote() << "to the outer again";
    // The line logged inside the block is missing here: a nested capture keeps its lines to
    // itself.
    EXPECT_EQ(outer.lines(), QStringList({"to the outer", "to the outer again"}));
}

TEST(LogCaptureThreadTest, LinesOfOtherThreadsAreAllKeptWhileTheTestReads)
{
    constexpr int Threads = 4;
    constexpr int Lines = 200;
    LogCapture log;
    // Holds the writers back until all of them exist, so that their logging overlaps.
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([&go, &finished, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < Lines; ++i)
                qDebug().noquote() << QStringLiteral("writer %1 line %2").arg(t).arg(i);
            // Counted after a writer's last line, so the reading loop ends only when all 800 lines
            // have been logged.
            finished.fetch_add(1);
        });
    }
    go.store(true);
    // The test reads while the writers log, as a test waiting for a line does.
    while (finished.load() < Threads)
        (void)log.count(QStringLiteral("writer 0"));
    // A std::thread that is still joinable when destroyed ends the program, so each one is joined
    // even though its work is done.
    for (std::thread& w : writers)
        w.join();
    EXPECT_EQ(log.lines().size(), Threads * Lines);
    // The space after the number keeps writer 1 from also matching a writer 10, should Threads
    // grow.
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(log.count(QStringLiteral("writer %1 ").arg(t)), Lines) << t;
}

} // namespace
