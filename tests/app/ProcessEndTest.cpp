// The program's process ends at once while a thread its quit gave up still
// waits in a C stream on a share that stopped answering (a tag reader's, a
// writer's), with what it wrote to its standard output there: the C
// library's own end would sync that stream too, and wait for the share. An
// end that gave no thread up is the C library's own, whatever other threads
// still run.

#include "app/ProcessEnd.h"
#include "platform/GivenUpThreads.h"
#include "tests/support/StallingFileSystem.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What only the C library's own end does: run what was registered with
// atexit. Written past the streams, which that end flushes after.
const char LibraryEndLine[] = "the C library's own end ran\n";

void sayTheLibrarysEnd()
{
    if (::write(STDOUT_FILENO, LibraryEndLine, sizeof LibraryEndLine - 1) < 0)
        std::abort();
}

} // namespace

TEST(ProcessEndTest, AProcessWhoseGivenUpCallWaitsInAStreamOnAStalledShareEndsAtOnce)
{
    struct Case
    {
        const char* what;
        const char* mode;
        // Before the share stops answering, and then on the thread it holds.
        void (*before)(std::FILE*);
        void (*held)(std::FILE*);
    };
    const Case cases[] = {
        // The seek reads the block it lands in, with what the stream read
        // before still in its buffer: the end's sync would seek back over it.
        {"a stream it reads, in a seek", "rb",
         [](std::FILE* file) {
             char head[100];
             [[maybe_unused]] const size_t read = std::fread(head, 1, sizeof head, file);
         },
         [](std::FILE* file) { std::fseek(file, 10000, SEEK_SET); }},
        // The write waits with more still in the buffer: the end would flush it.
        {"a stream it writes, in a write", "wb",
         [](std::FILE* file) { std::fwrite("RIFF", 1, 4, file); },
         [](std::FILE* file) {
             static char block[100000];
             std::fwrite(block, 1, sizeof block, file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        testsupport::StallingFileSystem share(temp.path() + "/backing", temp.path() + "/share", 60);
        if (!share.mounted())
            GTEST_SKIP() << "no stalling file system here: " << share.why();
        {
            QFile track(temp.path() + "/backing/track.wav");
            ASSERT_TRUE(track.open(QIODevice::WriteOnly));
            track.write(QByteArray(65536, 'x'));
        }
        const std::string path = QFile::encodeName(share.path()).toStdString() + "/track.wav";
        int toChild[2];
        int fromChild[2];
        int childOutput[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(fromChild), 0);
        ASSERT_EQ(pipe(childOutput), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            ::close(childOutput[0]);
            dup2(childOutput[1], STDOUT_FILENO);
            std::FILE* file = std::fopen(path.c_str(), c.mode);
            if (!file)
                _exit(2);
            c.before(file);
            char step = 'o';
            if (::write(fromChild[1], &step, 1) != 1 || ::read(toChild[0], &step, 1) != 1)
                _exit(3);
            std::atexit(&sayTheLibrarysEnd);
            std::thread(c.held, file).detach();
            // As the quit does when it leaves a thread waiting on its file.
            vyr::platform::noteThreadGivenUp();
            if (::read(toChild[0], &step, 1) != 1)
                _exit(3);
            std::printf("said before the end\n");
            endProcess(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        ::close(childOutput[1]);
        char step = 0;
        ASSERT_EQ(::read(fromChild[0], &step, 1), 1) << "the child could not open " << path;
        share.stall();
        step = 'g';
        ASSERT_EQ(::write(toChild[1], &step, 1), 1);
        EXPECT_TRUE(share.waitForHeld(1)) << "the child's call never waited";
        step = 'e';
        ASSERT_EQ(::write(toChild[1], &step, 1), 1);
        const auto told = std::chrono::steady_clock::now();
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(child, &status, WNOHANG)) == 0
               && std::chrono::steady_clock::now() - told < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto endedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - told);
        // A child that stayed goes once the share answers.
        share.answer();
        if (ended == 0)
            ended = waitpid(child, &status, 0);
        std::string said;
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(childOutput[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, size_t(got));
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::close(childOutput[0]);

        EXPECT_LT(endedAfter.count(), 5000) << "the process stayed " << endedAfter.count() << " ms after its end";
        ASSERT_EQ(ended, child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(said, "said before the end\n");
        EXPECT_FALSE(share.lastResortUsed());
    }
}

// The threads that Qt and the libraries keep to the end (a D-Bus
// connection's, a thread pool's) are nobody's given-up calls: the end is the
// C library's own, with its streams flushed and its exit functions run.
// Only an end after a thread was given up skips it.
TEST(ProcessEndTest, OnlyAnEndAfterAGivenUpCallSkipsTheCLibrarysOwnEnd)
{
    struct Case
    {
        const char* what;
        bool otherRunning;
        bool givenUp;
        bool libraryEnd;
    };
    const Case cases[] = {
        {"alone", false, false, true},
        {"beside a library's thread that waits", true, false, true},
        {"after a call was given up", true, true, false},
        {"after a call was given up that has returned since", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int output[2];
        int never[2];
        ASSERT_EQ(pipe(output), 0);
        ASSERT_EQ(pipe(never), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(output[0]);
            ::close(never[1]);
            dup2(output[1], STDOUT_FILENO);
            std::atexit(&sayTheLibrarysEnd);
            // A stream of the program's own, which only the library's end flushes.
            std::FILE* stream = fdopen(dup(output[1]), "w");
            if (!stream)
                _exit(2);
            std::fputs("a stream flushed\n", stream);
            if (c.otherRunning) {
                const int waitsOn = never[0];
                std::thread([waitsOn] {
                    char byte;
                    [[maybe_unused]] const ssize_t got = ::read(waitsOn, &byte, 1);
                }).detach();
            }
            if (c.givenUp)
                vyr::platform::noteThreadGivenUp();
            std::printf("said before the end\n");
            endProcess(0);
        }
        ::close(output[1]);
        ::close(never[0]);
        std::string said;
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(output[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, size_t(got));
        ::close(output[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ::close(never[1]);

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_NE(said.find("said before the end\n"), std::string::npos) << said;
        EXPECT_EQ(said.find(LibraryEndLine) != std::string::npos, c.libraryEnd) << said;
        EXPECT_EQ(said.find("a stream flushed\n") != std::string::npos, c.libraryEnd) << said;
    }
}
