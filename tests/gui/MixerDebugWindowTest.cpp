/*
 * Sends messages through Qt's logging calls and compares the two places where the debug window
 * puts them: the rows of its list and the lines of its log file. The tests build a window, emit
 * messages, then read the results back with listed() and fileLines(). Qt's message handler is one
 * per process, so the order in which windows and handler resets come and go matters, and several
 * tests use inner scopes to fix it. Filter words come from QSettings; tests that need them store
 * them before they build the window.
 */
#include "gui/MixerDebugWindow.h"
#include "tests/support/FullFilesystem.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <thread>
#include <vector>

namespace {

// Reads the rows from 0 upwards, so the result has the list's own order, with the number and type
// that the window put in front of each text.
QStringList listed(const MixerDebugWindow& window)
{
    QStringList lines;
    for (int i = 0; i < window.list()->count(); ++i)
        lines << window.list()->item(i)->text();
    return lines;
}

// An absent file gives the same empty list as an empty one, so a test that needs the difference
// asks QFile::exists(). Skipping empty parts drops the piece after the last newline; a blank line
// in the middle would go unnoticed too.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A window's log kept to the process's end takes Qt's output from the
// window's end on: the test gives it back to Qt's own when it is done.
struct OutputGivenBackToQt
{
    ~OutputGivenBackToQt() { qInstallMessageHandler(nullptr); }
};

// Gives the id of the thread that calls it, as a decimal number, so it must be called on the
// thread the window lived on to match the lines of a kept log.
QString threadPrefix()
{
    return QStringLiteral("Thread(%1): ").arg(qulonglong(quintptr(QThread::currentThreadId())));
}

// The filter key lies in the settings, outside the temporary folder, so it is removed before and
// after every test; otherwise one test's words would drop another's messages.
class MixerDebugWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp() keeps the test body from running, so no test writes its log
        // to an unusable folder.
        ASSERT_TRUE(folder.isValid());
        QSettings().remove(QStringLiteral("PanelDebugWindowFilters"));
    }
    void TearDown() override { QSettings().remove(QStringLiteral("PanelDebugWindowFilters")); }

    // GoogleTest builds a new fixture for each test, so each has its own empty folder, which is
    // removed with the fixture.
    QTemporaryDir folder;
};

TEST_F(MixerDebugWindowTest, NumbersPrefixesAndWritesEveryLine)
{
    const QString logPath = folder.filePath(QStringLiteral("PanelLog.log"));
    {
        // The inner scope ends the window before the last message below, which is how the test
        // sees that its end stops the writing.
        MixerDebugWindow window(logPath);
        qDebug().noquote() << "first";
        qWarning().noquote() << "disk slow";
        qCritical().noquote() << "gone";
        // 7 is outside the values of QtMsgType, so the call goes straight to the window. Such a
        // message still takes a number but gets no type word: "[4] odd".
        window.handleMessage(QtMsgType(7), QStringLiteral("odd"));
        const QStringList expected = {QStringLiteral("[1] Debug: first"), QStringLiteral("[2] Warning: disk slow"),
                                      QStringLiteral("[3] Critical: gone"), QStringLiteral("[4] odd")};
        EXPECT_EQ(listed(window), expected);
        EXPECT_EQ(fileLines(logPath), expected);
        // Rows count from 0 and numbers from 1, so row 1 is the warning, shown on yellow, and row
        // 3 is the unknown type, shown on white.
        EXPECT_EQ(window.list()->item(1)->background().color(), QColor(255, 225, 74));
        EXPECT_EQ(window.list()->item(3)->background().color(), QColor(255, 255, 255));
    }
    // The window gave Qt's output back: this line is not in the file.
    qDebug().noquote() << "after";
    EXPECT_EQ(fileLines(logPath).size(), 4);
}

TEST_F(MixerDebugWindowTest, FilteredMessagesAreDroppedWithoutANumber)
{
    // Two words separated by a comma. The word "engine" stops "Engine started", so the match
    // ignores case, and the next message still gets number 1.
    QSettings().setValue(QStringLiteral("PanelDebugWindowFilters"), QStringLiteral("Midi,engine"));
    // The braces matter: with round ones this line would declare a function that returns a window.
    MixerDebugWindow window{QString()};
    qDebug().noquote() << "Engine started";
    qDebug().noquote() << "deck loaded";
    EXPECT_EQ(listed(window), QStringList{QStringLiteral("[1] Debug: deck loaded")});
}

TEST_F(MixerDebugWindowTest, ListKeepsTheLast201WhileTheFileKeepsAll)
{
    const QString logPath = folder.filePath(QStringLiteral("PanelLog.log"));
    MixerDebugWindow window(logPath);
    for (int i = 1; i <= 250; ++i)
        qDebug().noquote() << "line" << i;
    const QStringList lines = listed(window);
    // 250 messages less 201 kept rows leaves 49 dropped from the front, so the first row left is
    // number 50. The file has no such limit.
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines.first(), QStringLiteral("[50] Debug: line 50"));
    EXPECT_EQ(lines.last(), QStringLiteral("[250] Debug: line 250"));
    EXPECT_EQ(fileLines(logPath).size(), 250);
}

TEST_F(MixerDebugWindowTest, OtherThreadsAreListedOnTheWindowsThread)
{
    MixerDebugWindow window{QString()};
    std::thread worker([] { qDebug().noquote() << "from worker"; });
    // After join() the message has surely been sent, so the zero below means that it is waiting
    // and not that the worker was late.
    worker.join();
    EXPECT_EQ(window.list()->count(), 0); // queued until the window's thread runs events
    QCoreApplication::processEvents();
    ASSERT_EQ(window.list()->count(), 1);
    // Only the text on both sides of the thread id is compared here; the kept-log test further
    // down compares the id too.
    EXPECT_TRUE(window.list()->item(0)->text().startsWith(QStringLiteral("[1] Debug: Thread(")));
    EXPECT_TRUE(window.list()->item(0)->text().endsWith(QStringLiteral("): from worker")));
}

TEST_F(MixerDebugWindowTest, MissingLogFolderStillLists)
{
    // Nothing creates the "Logs" folder, so the file cannot be opened. The window must then go on
    // with the list alone, and it must not create the folder itself.
    MixerDebugWindow window(folder.filePath(QStringLiteral("Logs/PanelLog.log")));
    qDebug().noquote() << "hello";
    EXPECT_EQ(window.list()->count(), 1);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("Logs/PanelLog.log"))));
}

TEST_F(MixerDebugWindowTest, RestartKeepsThePreviousLog)
{
    const QString logPath = folder.filePath(QStringLiteral("PanelLog.log"));
    {
        MixerDebugWindow first(logPath);
        qDebug().noquote() << "run one";
    }
    {
        // The second window starts on a path that already has a log. It must move that log aside
        // before it writes, and its own numbers start again at 1.
        MixerDebugWindow second(logPath);
        qDebug().noquote() << "run two";
    }
    // The older log stays in the same folder, with "previous" put in front of the extension. One
    // window run is kept under that name, separate from the current one.
    EXPECT_EQ(MixerDebugWindow::previousLogFile(logPath), folder.filePath(QStringLiteral("PanelLog.previous.log")));
    EXPECT_EQ(fileLines(logPath), QStringList{QStringLiteral("[1] Debug: run two")});
    EXPECT_EQ(fileLines(MixerDebugWindow::previousLogFile(logPath)), QStringList{QStringLiteral("[1] Debug: run one")});
}

TEST_F(MixerDebugWindowTest, DefaultLogFileLiesInTheUserDataFolder)
{
    const QString path = MixerDebugWindow::defaultLogFile();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Vesklin/Logs/PanelLog.log"))) << path.toStdString();
    // absolutePath() is the folder part of the path. No window is built here, so the folder must
    // exist by the time defaultLogFile() has returned.
    EXPECT_TRUE(QFileInfo(QFileInfo(path).absolutePath()).isDir());
}

TEST_F(MixerDebugWindowTest, MessageRaisedWhileAddingIsListedOnceAfterTheLine)
{
    const QString logPath = folder.filePath(QStringLiteral("PanelLog.log"));
    MixerDebugWindow window(logPath);
    // Qt hands a message raised inside its handler to its default output,
    // so a part of the window that reports while a line is being added
    // calls the window itself.
    bool raised = false;
    // The signal is emitted while the window is still inserting the outer line, so the call below
    // enters handleMessage() a second time on the same thread. The inner message must wait its
    // turn: outer is number 1, inner number 2, once each in the list and in the file.
    QObject::connect(window.list()->model(), &QAbstractItemModel::rowsInserted, [&] {
        // The flag is set before the call because the inner line's own insertion emits this signal
        // again; without it the messages would never end.
        if (!raised) {
            raised = true;
            window.handleMessage(QtWarningMsg, QStringLiteral("inner"));
        }
    });
    qDebug().noquote() << "outer";
    const QStringList expected = {QStringLiteral("[1] Debug: outer"), QStringLiteral("[2] Warning: inner")};
    EXPECT_EQ(listed(window), expected);
    EXPECT_EQ(fileLines(logPath), expected);
}

TEST_F(MixerDebugWindowTest, FatalMessageOnAWorkerReachesTheFile)
{
    const QString logPath = folder.filePath(QStringLiteral("PanelLog.log"));
    // The child is a fork of this process: it writes where the parent reads.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // "threadsafe" would start the program anew and run this test from its beginning, with a
    // different temporary folder, so the parent would find no file at logPath.
    GTEST_FLAG_SET(death_test_style, "fast");
    // qFatal() aborts the child on the worker thread, so join() does not return and the window's
    // destructor does not run. The line must therefore be written at once by the worker; one
    // queued for the window's thread would be lost.
    EXPECT_DEATH(
        {
            MixerDebugWindow window(logPath);
            qDebug().noquote() << "before";
            std::thread worker([] { qFatal("worker gave up"); });
            worker.join();
        },
        "");
    // A failed EXPECT_DEATH does not leave the test, so the saved style is put back in either
    // case.
    GTEST_FLAG_SET(death_test_style, style);
    const QStringList lines = fileLines(logPath);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("[1] Debug: before"));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("[2] Fatal: Thread("))) << lines.at(1).toStdString();
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("): worker gave up"))) << lines.at(1).toStdString();
}

TEST_F(MixerDebugWindowTest, FiltersNeverDropAFatalMessage)
{
    // The word occurs in "gave up", so an ordinary message with that text would be dropped. The
    // fatal one must be written all the same, and with number 1.
    QSettings().setValue(QStringLiteral("PanelDebugWindowFilters"), QStringLiteral("gave"));
    const QString logPath = folder.filePath(QStringLiteral("PanelLog.log"));
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(
        {
            MixerDebugWindow window(logPath);
            qFatal("gave up");
        },
        "");
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_EQ(fileLines(logPath), QStringList{QStringLiteral("[1] Fatal: gave up")});
}

} // namespace

namespace {

// The start-up's window is the log writer of a run that goes on after it:
// its file takes every message to the end, from any thread, numbered on, as
// the window wrote them (another thread's with the window's thread's id in
// front), the lines other threads handed to the window before it went first,
// and the filter's words still apply.
TEST_F(MixerDebugWindowTest, AKeptLogTakesEveryThreadsMessagesAfterTheWindow)
{
    // The word occurs in one message of this thread and in one of each of the four workers. None
    // of these five may reach the file or use up a number.
    QSettings().setValue(QStringLiteral("PanelDebugWindowFilters"), QStringLiteral("secret"));
    const QString logPath = folder.filePath(QStringLiteral("PanelLog.log"));
    // Declared outside the window's scope, so it resets the handler after the window has gone, and
    // also when an ASSERT below leaves the test early.
    const OutputGivenBackToQt givenBack;
    {
        MixerDebugWindow window(logPath);
        window.keepLogToProcessEnd();
        qDebug().noquote() << "in the window";
        // Handed to the window's thread, which runs no events before the window goes.
        std::thread([] { qWarning().noquote() << "handed over"; }).join();
    }
    qDebug().noquote() << "after the window";
    qDebug().noquote() << "a secret after it";
    constexpr int Threads = 4;
    constexpr int Each = 50;
    std::vector<std::thread> late;
    // Each worker gets its own copy of t, because the loop goes on changing the variable while the
    // threads run.
    for (int t = 0; t < Threads; ++t)
        late.emplace_back([t] {
            for (int i = 0; i < Each; ++i)
                qDebug().noquote() << "late" << t << i;
            qDebug().noquote() << "late secret" << t;
        });
    // All workers must be done before the handler is taken back; otherwise some of their messages
    // would go to Qt's own output and be missing from the file.
    for (std::thread& thread : late)
        thread.join();
    // Resetting here, ahead of the guard, lets the next message show that the file gets nothing
    // more once Qt has its output back.
    qInstallMessageHandler(nullptr);
    qDebug().noquote() << "Qt's own output again";

    const QStringList lines = fileLines(logPath);
    // 3 + 4 * 50 = 203 lines: three from before the workers and 200 of theirs, without the
    // filtered ones and without the message sent after the reset.
    ASSERT_EQ(lines.size(), 3 + Threads * Each) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("[1] Debug: in the window"));
    // No events ran for this message, so it is written when the window goes, ahead of anything
    // sent later and with the window's thread in its prefix.
    EXPECT_EQ(lines.at(1), QStringLiteral("[2] Warning: ") + threadPrefix() + QStringLiteral("handed over"));
    EXPECT_EQ(lines.at(2), QStringLiteral("[3] Debug: after the window"));
    QStringList lateLines;
    // The workers' lines may be mixed in any order, so this loop checks just that the numbers run
    // on without a gap (index 3 has number 4) and cuts the prefix off. The loops after it check
    // that each text is there exactly once.
    for (int i = 3; i < lines.size(); ++i) {
        const QString number = QStringLiteral("[%1] Debug: ").arg(i + 1);
        ASSERT_TRUE(lines.at(i).startsWith(number + threadPrefix())) << lines.at(i).toStdString();
        lateLines << lines.at(i).mid(number.size() + threadPrefix().size());
    }
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < Each; ++i)
            EXPECT_EQ(lateLines.count(QStringLiteral("late %1 %2").arg(t).arg(i)), 1) << t << " " << i;
}

// Without a file to keep, a window gives the output back to Qt as ever.
TEST_F(MixerDebugWindowTest, AKeptLogWithoutAFileGivesTheOutputBack)
{
    // The "Logs" folder is missing, so no file is opened and the request to keep the log has
    // nothing to work on.
    const QString logPath = folder.filePath(QStringLiteral("Logs/PanelLog.log"));
    const OutputGivenBackToQt givenBack;
    qInstallMessageHandler(nullptr);
    // qInstallMessageHandler() returns the handler it replaces. The call before this one put Qt's
    // own in place, so this one returns it for the comparison below.
    const QtMessageHandler qtsOwn = qInstallMessageHandler(nullptr);
    {
        MixerDebugWindow window(logPath);
        window.keepLogToProcessEnd();
        qDebug().noquote() << "in the window";
    }
    // Returns whatever handler the window left behind and resets it in the same step.
    EXPECT_EQ(qInstallMessageHandler(nullptr), qtsOwn);
    EXPECT_FALSE(QFile::exists(logPath));
}

// A log kept on a disk that filled up neither holds a message up nor ends
// the process: the run goes on to its end.
TEST_F(MixerDebugWindowTest, AKeptLogOnAFullDiskHoldsNoMessageUp)
{
    const std::string place = folder.filePath(QStringLiteral("full")).toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(place)));
    const QString logPath = QString::fromStdString(place) + QStringLiteral("/PanelLog.log");
    // Created in the first callback and deleted in the second, so that it lives through the change
    // from a disk with room to a full one.
    MixerDebugWindow* window = nullptr;
    const std::string failed = testsupport::runOnFullFilesystem(
        place,
        [&] {
            window = new MixerDebugWindow(logPath);
            window->keepLogToProcessEnd();
            qDebug().noquote() << "before the disk filled up";
        },
        [&]() -> std::string {
            // Lives inside the callback, so the handler is reset as soon as the callback ends, on
            // its early return too.
            const OutputGivenBackToQt givenBack;
            const QString line(100, QLatin1Char('x'));
            // 1000 lines of 100 characters make over 100,000 characters while the window still
            // exists. The two threads below then send twice as many after it has gone, so both
            // ways of writing meet the full disk.
            for (int i = 0; i < 1000; ++i)
                qDebug().noquote() << line;
            delete window;
            std::vector<std::thread> late;
            for (int t = 0; t < 2; ++t)
                late.emplace_back([&] {
                    for (int i = 0; i < 1000; ++i)
                        qDebug().noquote() << line;
                });
            for (std::thread& thread : late)
                thread.join();
            // Later lines may be lost. What must survive is the first line, written while there
            // was still room.
            const QStringList lines = fileLines(logPath);
            if (lines.isEmpty() || lines.first() != QStringLiteral("[1] Debug: before the disk filled up"))
                return "the file lost its first line: " + lines.join(QLatin1Char('\n')).left(200).toStdString();
            return {};
        });
    EXPECT_EQ(failed, "");
}

} // namespace
