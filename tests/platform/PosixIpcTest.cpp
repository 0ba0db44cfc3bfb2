/*
 * Exercises named mutexes, semaphores and shared memory, mostly through pairs of handles: one from
 * create() and another that finds the same object by name. The tests pin down how long a name
 * lives, which error codes failed calls report, how a lock left by a dead process comes back and
 * how long waits last. Names are made afresh for each test, so tests do not meet on the same
 * object.
 */
#include "platform/PosixIpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace vyr::platform;

namespace {

// The process id separates test runs going on at once, and the counter separates calls within one
// run. In process 4321 a first call with "sem" gives "vesklin-test-4321-sem-0".
QString uniqueName(const char* tag)
{
    static std::atomic<int> counter{0};
    return QString("vesklin-test-%1-%2-%3").arg(getpid()).arg(tag).arg(counter.fetch_add(1));
}

} // namespace

TEST(PosixIpcTest, EachKindHasItsOwnNameSpace)
{
    // The slash makes create() cope with a character that Linux does not allow inside semaphore
    // and shared memory names.
    const QString name = uniqueName("same/name");
    auto mutex = PosixMutex::create(name);
    auto semaphore = PosixSemaphore::create(name, 0);
    auto memory = PosixSharedMemory::create(name, 64);
    ASSERT_TRUE(mutex);
    ASSERT_TRUE(semaphore);
    ASSERT_TRUE(memory);
    EXPECT_EQ(mutex->lock(0), PosixMutex::Locked);
    EXPECT_TRUE(mutex->unlock());
    EXPECT_EQ(semaphore->value(), 0);
    EXPECT_EQ(memory->size(), 64);
}

TEST(PosixIpcTest, OpeningAMissingNameFails)
{
    int error = 0;
    EXPECT_FALSE(PosixMutex::open(uniqueName("missing"), &error));
    EXPECT_EQ(error, ENOENT);
    // Cleared before each call, so that ENOENT cannot be left over from the call before.
    error = 0;
    EXPECT_FALSE(PosixSemaphore::open(uniqueName("missing"), &error));
    EXPECT_EQ(error, ENOENT);
    error = 0;
    EXPECT_FALSE(PosixSharedMemory::open(uniqueName("missing"), 16, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(errorText(ENOENT).isEmpty());
}

TEST(PosixIpcTest, TheCreatorTakesTheNameAlongButOpenHandlesKeepWorking)
{
    const QString name = uniqueName("shm");
    auto created = PosixSharedMemory::create(name, 128);
    auto opened = PosixSharedMemory::open(name, 128);
    ASSERT_TRUE(created && opened);
    std::strcpy(created->data(), "shared");
    EXPECT_STREQ(opened->data(), "shared");
    // Destroying the creator removes the name but not the memory: the open handle still reads the
    // text, while a new open() fails.
    created.reset();
    EXPECT_STREQ(opened->data(), "shared");
    EXPECT_FALSE(PosixSharedMemory::open(name, 128));

    const QString lockName = uniqueName("mutex");
    auto lockCreated = PosixMutex::create(lockName);
    auto lockOpened = PosixMutex::open(lockName);
    ASSERT_TRUE(lockCreated && lockOpened);
    lockCreated.reset();
    EXPECT_EQ(lockOpened->lock(0), PosixMutex::Locked);
    EXPECT_TRUE(lockOpened->unlock());
    EXPECT_FALSE(PosixMutex::open(lockName));
}

TEST(PosixIpcTest, SharedMemoryOpensOnlyWhatIsThereAndCreateGrowsIt)
{
    const QString name = uniqueName("shm");
    auto small = PosixSharedMemory::create(name, 16);
    ASSERT_TRUE(small);
    int error = 0;
    // open() does not enlarge: asking for 4096 bytes of a 16-byte object is EINVAL.
    EXPECT_FALSE(PosixSharedMemory::open(name, 4096, &error));
    EXPECT_EQ(error, EINVAL);
    // create() on an existing name does enlarge it. Index 4095 is the last byte of the new size,
    // so reading it through another handle shows that the whole range is there.
    auto grown = PosixSharedMemory::create(name, 4096);
    ASSERT_TRUE(grown);
    grown->data()[4095] = 'z';
    auto opened = PosixSharedMemory::open(name, 4096);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->data()[4095], 'z');
    EXPECT_FALSE(PosixSharedMemory::create(name, 0));
}

TEST(PosixIpcTest, AMutexHeldByAProcessThatDiedIsRecovered)
{
    const QString name = uniqueName("mutex");
    auto mutex = PosixMutex::create(name);
    ASSERT_TRUE(mutex);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto theirs = PosixMutex::open(name);
        // _exit() runs no destructors, so the child neither unlocks the mutex nor removes the name
        // through the handle inherited from the parent.
        _exit(theirs && theirs->lock(-1) == PosixMutex::Locked ? 0 : 1); // dies holding it
    }
    int status = 0;
    // The child must be dead before the parent locks, and exit code 0 proves that it did hold the
    // mutex.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Recovered also means that the caller now owns the mutex, so it must unlock as usual. The
    // next lock() is a plain Locked, because the recovery is reported once.
    EXPECT_EQ(mutex->lock(1000), PosixMutex::Recovered);
    EXPECT_TRUE(mutex->unlock());
    EXPECT_EQ(mutex->lock(0), PosixMutex::Locked);
    EXPECT_TRUE(mutex->unlock());
}

TEST(PosixIpcThreadTest, WaitsHonourTheirTimeouts)
{
    const QString name = uniqueName("mutex");
    auto mine = PosixMutex::create(name);
    auto theirs = PosixMutex::open(name);
    ASSERT_TRUE(mine && theirs);
    // Goes to 1 when the holder has the mutex and to 2 when it may let go.
    std::atomic<int> step{0};
    std::thread holder([&] {
        theirs->lock(-1);
        step = 1;
        while (step.load() != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        theirs->unlock();
    });
    // Without this wait the main thread could get the mutex first and never time out.
    while (step.load() != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mine->lock(50), PosixMutex::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    step = 2;
    // After the join the mutex is surely free, so the next lock() does not race with the unlock.
    holder.join();
    EXPECT_EQ(mine->lock(50), PosixMutex::Locked);
    EXPECT_TRUE(mine->unlock());

    auto semaphore = PosixSemaphore::create(uniqueName("sem"), 1);
    ASSERT_TRUE(semaphore);
    EXPECT_EQ(semaphore->wait(0), PosixSemaphore::Taken);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(semaphore->wait(40), PosixSemaphore::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    int error = 0;
    // The wait above took the count from 1 to 0. The first post() brings it back to 1, and the
    // second, which would make 2, is refused with EOVERFLOW.
    EXPECT_TRUE(semaphore->post(1));
    EXPECT_FALSE(semaphore->post(1, &error));
    EXPECT_EQ(error, EOVERFLOW);
}
