// The audio-thread guard counts allocations and blocking locks of marked
// threads only.

#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <semaphore.h>
#include <thread>

using vyr::platform::AudioThreadGuard;

namespace {

// Keeps the compiler from dropping an allocation it can see is unused.
void* volatile g_sink = nullptr;

// Makes two allocations, new and malloc, and two calls that may block, lock and sem_wait. The
// frees, the unlock and the post are expected not to count. Posting first lets the wait return at
// once; it counts all the same.
void allocateAndLock(std::mutex& mutex, sem_t& semaphore)
{
    int* number = new int(7);
    g_sink = number;
    delete number;
    void* block = std::malloc(64);
    g_sink = block;
    std::free(block);
    mutex.lock();
    mutex.unlock();
    sem_post(&semaphore);
    sem_wait(&semaphore);
}

} // namespace

TEST(AudioThreadGuardTest, CountsWhatMarkedThreadsDoAndNothingElse)
{
    if (!AudioThreadGuard::available())
        GTEST_SKIP() << "the allocator and the locks are not interposed in this build";
    std::mutex mutex;
    sem_t semaphore;
    ASSERT_EQ(sem_init(&semaphore, 0, 0), 0);

    // An unmarked thread does the same work first and must leave both counters at zero.
    AudioThreadGuard::reset();
    allocateAndLock(mutex, semaphore);
    EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
    EXPECT_EQ(AudioThreadGuard::counts().blockingWaits, 0u);

    std::thread marked([&] {
        AudioThreadGuard::Scope scope;
        allocateAndLock(mutex, semaphore);
    });
    // Joined before the counts are read, so that the thread's work is complete.
    marked.join();
    EXPECT_EQ(AudioThreadGuard::counts().allocations, 2u);
    EXPECT_EQ(AudioThreadGuard::counts().blockingWaits, 2u);
    // The mark belongs to the thread that opened the scope, so the test's own thread stays
    // unmarked.
    EXPECT_FALSE(AudioThreadGuard::isCurrentThreadMarked());

    {
        AudioThreadGuard::Scope outer;
        {
            AudioThreadGuard::Scope inner;
        }
        EXPECT_TRUE(AudioThreadGuard::isCurrentThreadMarked()) << "an inner scope restores the mark";
    }
    EXPECT_FALSE(AudioThreadGuard::isCurrentThreadMarked());
    AudioThreadGuard::reset();
    EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
    sem_destroy(&semaphore);
}
