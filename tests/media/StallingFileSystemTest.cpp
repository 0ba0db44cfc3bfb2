// The stalling file system the share tests rely on: while stalled, every
// kind of call on it waits, from any thread, and each goes on once answered;
// a program killed or ending meanwhile goes, or, from a server that holds
// dying callers, stays until the stall ends; a stall nobody answers ends by
// the last resort.

#include "tests/support/StallingFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Call
{
    const char* name;
    std::function<bool(const std::string& mount)> run;
};

TEST(StallingFileSystemTest, EveryKindOfCallWaitsWhileStalledAndGoesOnWhenAnswered)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    testsupport::StallingFileSystem share(temp.path() + "/backing", temp.path() + "/share");
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    {
        QFile file(temp.path() + "/backing/track.bin");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const std::string mount = QFile::encodeName(share.path()).toStdString();
    const std::vector<Call> calls = {
        {"stat", [](const std::string& m) { struct stat st; return stat((m + "/track.bin").c_str(), &st) == 0 && st.st_size == 4096; }},
        {"stat of the mount point", [](const std::string& m) { struct stat st; return stat(m.c_str(), &st) == 0; }},
        {"open and read", [](const std::string& m) {
             const int fd = open((m + "/track.bin").c_str(), O_RDONLY);
             char buffer[16];
             const bool read = fd >= 0 && ::read(fd, buffer, sizeof buffer) == ssize_t(sizeof buffer);
             if (fd >= 0)
                 close(fd);
             return read;
         }},
        {"create and write", [](const std::string& m) {
             const int fd = open((m + "/take.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             const bool written = fd >= 0 && ::write(fd, "RIFF", 4) == 4;
             if (fd >= 0)
                 close(fd);
             return written;
         }},
        {"listing", [](const std::string& m) {
             DIR* dir = opendir(m.c_str());
             if (!dir)
                 return false;
             int entries = 0;
             while (readdir(dir))
                 ++entries;
             closedir(dir);
             return entries >= 3;
         }},
    };
    share.stall();
    std::vector<std::thread> threads;
    std::vector<int> results(calls.size(), -1);
    std::atomic<int> finished{0};
    for (size_t i = 0; i < calls.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = calls[i].run(mount) ? 1 : 0;
            ++finished;
        });
    EXPECT_TRUE(share.waitForHeld(int(calls.size()))) << "calls held: " << share.held();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(finished.load(), 0) << "a call answered while the file system was stalled";
    share.answer();
    for (auto& thread : threads)
        thread.join();
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(results[i], 1) << calls[i].name;
    EXPECT_GE(share.waited(), long(calls.size()));
    EXPECT_FALSE(share.lastResortUsed());
    EXPECT_TRUE(QFile::exists(temp.path() + "/backing/take.wav"));
}

// Tests run side by side, and some look at every mount of the machine: a
// program the test did not start is not held by its stall.
TEST(StallingFileSystemTest, AProgramTheTestDidNotStartIsNotHeld)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    testsupport::StallingFileSystem share(temp.path() + "/backing", temp.path() + "/share");
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    const std::string mount = QFile::encodeName(share.path()).toStdString();
    share.stall();
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The grandchild is handed to init once the child ends, so it is
        // no longer one of the test's programs when it makes its call.
        const pid_t handedOver = getpid();
        if (fork() != 0)
            _exit(0);
        while (getppid() == handedOver)
            usleep(1000);
        struct stat st;
        const char answer = stat(mount.c_str(), &st) == 0 ? 'y' : 'n';
        [[maybe_unused]] const ssize_t written = ::write(channel[1], &answer, 1);
        _exit(0);
    }
    close(channel[1]);
    int status = 0;
    waitpid(child, &status, 0);
    char answer = 0;
    pollfd ready = {channel[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 20000), 1) << "the other program was held by the stall";
    ASSERT_EQ(::read(channel[0], &answer, 1), 1);
    close(channel[0]);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(share.waited(), 0);
    share.answer();
}

// A program whose thread is killed in a call, or that ends with a file of
// the share open (its end closes the file, a call too), goes at once; the
// calls of a live caller wait on.
TEST(StallingFileSystemTest, AProgramKilledOrEndingWhileTheShareStallsGoesWhileLiveCallsWaitOn)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    testsupport::StallingFileSystem share(temp.path() + "/backing", temp.path() + "/share", 60);
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    {
        QFile file(temp.path() + "/backing/track.bin");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const QString track = share.path() + "/track.bin";
    QProcess killed;
    QProcess ending;
    // Opens the track, says so, and ends when told.
    ending.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; echo open; read line"), track});
    ASSERT_TRUE(ending.waitForReadyRead(10000));
    ASSERT_EQ(ending.readLine().trimmed(), QByteArray("open"));

    share.stall();
    std::atomic<bool> liveDone{false};
    std::thread live([&] {
        struct stat st;
        stat(QFile::encodeName(track).constData(), &st);
        liveDone = true;
    });
    killed.start(QStringLiteral("/bin/cat"), {track});
    ASSERT_TRUE(killed.waitForStarted(10000));
    ASSERT_TRUE(share.waitForHeld(2)) << "calls held: " << share.held();
    killed.kill();
    EXPECT_TRUE(killed.waitForFinished(10000)) << "a program killed in a call stayed until the share answered";
    ending.write("\n");
    EXPECT_TRUE(ending.waitForFinished(10000)) << "a program ending with a file of the share open stayed";
    EXPECT_EQ(ending.exitCode(), 0);
    EXPECT_FALSE(liveDone.load()) << "a live caller's call was answered while the share stalled";
    EXPECT_GE(share.held(), 1);
    share.answer();
    live.join();
    EXPECT_FALSE(share.lastResortUsed());
}

// A server that holds a dying caller, as sshfs does: a program killed while
// its call waits stays (the kernel waits for the server's answer) until the
// test answers, or, unanswered, until the last resort ends the stall, so
// that a program held so still ends its test.
TEST(StallingFileSystemTest, AServerThatHoldsDyingCallersKeepsAKilledProgramUntilTheStallEnds)
{
    struct Case
    {
        const char* what;
        int lastResortSeconds;
        bool testAnswers;
    };
    const Case cases[] = {
        {"answered by the test", 60, true},
        {"ended by the last resort", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        testsupport::StallingFileSystem share(temp.path() + "/backing", temp.path() + "/share", c.lastResortSeconds,
                                              {"dj@studio:/music", "sshfs", false});
        if (!share.mounted())
            GTEST_SKIP() << "no stalling file system here: " << share.why();
        const std::string track = QFile::encodeName(share.path()).toStdString() + "/track.bin";
        share.stall();
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct stat st;
            stat(track.c_str(), &st);
            pause();
            _exit(0);
        }
        ASSERT_TRUE(share.waitForHeld(1)) << "calls held: " << share.held();
        ASSERT_EQ(kill(child, SIGKILL), 0);
        if (c.testAnswers) {
            const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (share.heldDying() < 1 && std::chrono::steady_clock::now() < seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(share.heldDying(), 1) << "the killed program's call was not seen waiting";
            EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the killed program went while its call waited";
            share.answer();
        }
        int status = 0;
        pid_t reaped = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(reaped, child) << "the killed program stayed after the stall ended";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Gone only once the stall ended: never let go by the server before.
        EXPECT_EQ(share.lastResortUsed(), !c.testAnswers);
        EXPECT_EQ(share.heldDying(), 0);
    }
}

TEST(StallingFileSystemTest, AStallNobodyAnswersEndsByTheLastResort)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    testsupport::StallingFileSystem share(temp.path() + "/backing", temp.path() + "/share", 1);
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    share.stall();
    struct stat st;
    EXPECT_EQ(stat(QFile::encodeName(share.path()).constData(), &st), 0);
    EXPECT_TRUE(share.lastResortUsed());
}

} // namespace
