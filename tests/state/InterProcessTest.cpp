// Named locks, semaphores and the shared-memory slot ring, within one process
// and between two (the second one forked from the test).

#include "StateTestSupport.h"

#include "platform/PosixIpc.h"
#include "state/MessageHandler.h"
#include "state/MessageHandlerRegularProtocol.h"
#include "state/NamedLock.h"
#include "state/NamedLockTimer.h"
#include "state/NamedSemaphore.h"
#include "state/SharedMemoryHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace statetest;
using Zorlet::NamedLock;
using Zorlet::NamedSemaphore;
using Zorlet::SharedMemoryHandler;

namespace {

// Names no other test run can be using.
QString uniqueName(const char* tag)
{
    // The process id separates test runs that overlap, the counter separates names within one run.
    // A forked child has another id, so it must be given the name and cannot build it again.
    static std::atomic<int> counter{0};
    return QString("vesklin-test-%1-%2-%3").arg(getpid()).arg(tag).arg(counter.fetch_add(1));
}

int64_t millisecondsSince(std::chrono::steady_clock::time_point start)
{
    // Measured on the steady clock, which a change of the system time does not move, and cut down
    // to whole milliseconds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

int32_t wordAt(const char* p)
{
    // Copying avoids both the alignment and the aliasing rules that a cast to int32_t* would have
    // to meet. The word is in host byte order, as putWord writes it.
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void putWord(char* p, int32_t v)
{
    std::memcpy(p, &v, 4);
}

// Leaves a named lock unusable for good, as a peer does that takes over the
// lock of a holder that died and lets it go without repairing it. The lock's
// shared object holds two 32-bit words and then the mutex.
void breakForGood(const QString& name)
{
    // The path must match the one under which the lock creates its object. Without O_CREAT the
    // call fails if no such lock exists, so the lock has to be created first.
    const QByteArray path = "/vesklin.mutex." + name.toUtf8();
    const int fd = shm_open(path.constData(), O_RDWR, 0);
    // In a helper, ASSERT leaves just the helper; the calling test goes on.
    ASSERT_GE(fd, 0);
    struct stat info{};
    ASSERT_EQ(fstat(fd, &info), 0);
    // The mapping stays valid after the descriptor is closed.
    void* at = mmap(nullptr, size_t(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(at, MAP_FAILED);
    auto* mutex = reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(at) + 8);
    std::thread([mutex] { pthread_mutex_lock(mutex); }).join(); // ends holding it
    // EOWNERDEAD reports the holder's death but also gives the lock to this thread, so the unlock
    // below is a legal one. Releasing a robust mutex in that state without marking it consistent
    // is what turns later attempts into ENOTRECOVERABLE.
    EXPECT_EQ(pthread_mutex_lock(mutex), EOWNERDEAD);
    pthread_mutex_unlock(mutex); // without pthread_mutex_consistent
    EXPECT_EQ(pthread_mutex_lock(mutex), ENOTRECOVERABLE);
    munmap(at, size_t(info.st_size));
}

// A block of caller memory for one handler pair.
class Block
{
public:
    // Words instead of bytes give the block 4-byte alignment, and zeroes as its first contents.
    // One extra word makes up for the division rounding down: 316 bytes take 79 + 1 words.
    Block(int32_t count, int32_t slotSize)
        : words(size_t(SharedMemoryHandler::memorySize(count, slotSize) / 4 + 1), 0)
    {
    }
    char* data() { return reinterpret_cast<char*>(words.data()); }
    std::vector<int32_t> words;
};

} // namespace

// ---------------------------------------------------------------- SharedMemoryHandler

TEST(SharedMemoryHandlerTest, MemorySizeCountsEverySlotAndItsUseCount)
{
    struct Case { int32_t count; int32_t slotSize; int32_t expected; };
    // The size is 4 bytes for the current index plus (count + 1) slots, each with a 4-byte use
    // count before its payload: 4 + 3 * 104 = 316 for two slots of 100. A count of 0 still has one
    // slot, hence 8. A million slots of 4096 exceed a 32-bit size and give -1, like negative
    // arguments.
    const Case cases[] = {{2, 100, 316}, {0, 0, 8}, {1, 4096, 8204}, {-1, 4, -1}, {2, -4, -1}, {1000000, 4096, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(SharedMemoryHandler::memorySize(c.count, c.slotSize), c.expected) << c.count << " " << c.slotSize;
}

TEST(SharedMemoryHandlerTest, ReadersSeeTheLatestPublishedSlot)
{
    Block block(2, 100);
    std::unique_ptr<SharedMemoryHandler> writer(SharedMemoryHandler::create(2, 100, block.data(), uniqueName("shm")));
    ASSERT_TRUE(writer);
    // Count and slot size have to repeat those of create, as the slot offsets follow from them.
    std::unique_ptr<SharedMemoryHandler> reader(SharedMemoryHandler::attach(2, 100, block.data(), writer->lock()->name()));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->currentSlot(), 0);

    const char* first = reader->beginRead();
    EXPECT_EQ(first, block.data() + 8); // slot 0's payload
    reader->end();

    char* p = writer->beginWrite();
    ASSERT_NE(p, nullptr);
    // Offset 112: slot 1 begins 104 bytes after slot 0, whose payload lies at 8, behind the index
    // and its own use count.
    EXPECT_EQ(p, block.data() + 8 + 104); // the first free slot, 1
    putWord(p, 42);
    EXPECT_EQ(reader->currentSlot(), 0); // not published before end()
    writer->end();
    EXPECT_EQ(reader->currentSlot(), 1);
    // Being the current slot counts as one use, so slot 0 drops to 0 once slot 1 is current and
    // nobody reads.
    EXPECT_EQ(writer->useCount(0), 0);

    // The next writer starts from a copy of the latest data.
    char* q = writer->beginWrite();
    ASSERT_NE(q, nullptr);
    // This write goes to another slot than the last one, so the 42 can be here only because it was
    // copied.
    EXPECT_EQ(wordAt(q), 42);
    putWord(q, 43);
    writer->end();
    const char* r = reader->beginRead();
    EXPECT_EQ(wordAt(r), 43);
    reader->end();
}

TEST(SharedMemoryHandlerTest, AReaderKeepsItsSlotUntilItEnds)
{
    Block block(2, 100);
    const QString name = uniqueName("shm");
    std::unique_ptr<SharedMemoryHandler> writer(SharedMemoryHandler::create(2, 100, block.data(), name));
    std::unique_ptr<SharedMemoryHandler> reader(SharedMemoryHandler::attach(2, 100, block.data(), name));
    const char* held = reader->beginRead(); // slot 0
    ASSERT_TRUE(writer->beginWrite());
    writer->end(); // slot 1 is current now
    // Slot 0 lost the use for being current but keeps the reader's; slot 1 has the one for being
    // current.
    EXPECT_EQ(writer->useCount(0), 1);
    EXPECT_EQ(writer->useCount(1), 1);

    char* next = writer->beginWrite(); // 0 is still read: 2
    EXPECT_EQ(next, block.data() + 8 + 2 * 104);
    writer->end();
    // The reader's pointer still names slot 0's payload after two publications, because a slot
    // with a use count above 0 is not handed to a writer.
    EXPECT_EQ(held, block.data() + 8);
    reader->end();
    EXPECT_EQ(writer->useCount(0), 0);
    EXPECT_EQ(writer->useCount(1), 0);
    EXPECT_EQ(writer->useCount(2), 1);
}

TEST(SharedMemoryHandlerTest, WritingFailsWhileEverySlotIsInUse)
{
    Block block(2, 100);
    const QString name = uniqueName("shm");
    std::unique_ptr<SharedMemoryHandler> writer(SharedMemoryHandler::create(2, 100, block.data(), name));
    std::vector<std::unique_ptr<SharedMemoryHandler>> readers;
    // Slot 0 current and read, then 1 and 2 each published and read.
    for (int i = 0; i < 3; ++i) {
        // end() names no slot, so reads that are held at the same time need a handler each.
        readers.emplace_back(SharedMemoryHandler::attach(2, 100, block.data(), name));
        ASSERT_TRUE(readers.back()->beginRead());
        // The third round publishes nothing: slots 0 and 1 are being read and slot 2 has just
        // become current.
        if (i < 2) {
            ASSERT_TRUE(writer->beginWrite());
            writer->end();
        }
    }
    EXPECT_EQ(writer->beginWrite(), nullptr);
    writer->end(); // harmless after a failed begin
    // Slot 0 is no longer current, so its reader was its last user and the next write can have it.
    readers.front()->end();
    EXPECT_NE(writer->beginWrite(), nullptr);
    writer->end();
}

TEST(SharedMemoryHandlerTest, AFailedWriteGivesItsSlotBack)
{
    Block block(1, 8);
    std::unique_ptr<SharedMemoryHandler> handler(SharedMemoryHandler::create(1, 8, block.data(), uniqueName("shm")));
    // The block's first word is the current index. With a count of 1 there are slots 0 and 1, so 7
    // is out of range and there is nothing to copy from or to read.
    putWord(block.data(), 7); // a peer scribbled over the current index
    EXPECT_EQ(handler->beginWrite(), nullptr);
    EXPECT_EQ(handler->beginRead(), nullptr);
    // Slot 1 was free for the write; had the failed call kept its use, the retry below would find
    // no free slot.
    EXPECT_EQ(handler->useCount(1), 0);
    putWord(block.data(), 0);
    EXPECT_NE(handler->beginWrite(), nullptr);
    handler->end();
}

TEST(SharedMemoryHandlerTest, ALockThatCannotBeTakenFailsTheOperationWithAWarning)
{
    Block block(2, 16);
    const QString name = uniqueName("shm");
    std::unique_ptr<SharedMemoryHandler> writer(SharedMemoryHandler::create(2, 16, block.data(), name));
    std::unique_ptr<SharedMemoryHandler> reader(SharedMemoryHandler::attach(2, 16, block.data(), name));
    ASSERT_TRUE(writer && reader);
    char* p = writer->beginWrite();
    ASSERT_NE(p, nullptr);
    putWord(p, 5);
    // True means published; the same call returns false further down, where the lock can no longer
    // be taken.
    EXPECT_TRUE(writer->end());
    ASSERT_EQ(writer->currentSlot(), 1);
    char* pending = writer->beginWrite(); // slot 0, to be published once the lock is gone
    ASSERT_NE(pending, nullptr);
    putWord(pending, 6);

    breakForGood(name);
    LogCapture capture;
    // The lock is broken for both handlers, since they attached to it by the same name.
    EXPECT_EQ(reader->beginRead(), nullptr);
    EXPECT_EQ(writer->useCount(1), 1); // only its being current
    EXPECT_FALSE(writer->end());       // not published; the slot goes back
    EXPECT_EQ(writer->currentSlot(), 1);
    // The slot of the pending write is given back even though the lock is not available, so a
    // failed end() leaves no use behind.
    EXPECT_EQ(writer->useCount(0), 0);
    EXPECT_EQ(writer->beginWrite(), nullptr);
    // Slots 0 and 2 were both free for the refused write, and neither may keep a use from it.
    EXPECT_EQ(writer->useCount(0), 0);
    EXPECT_EQ(writer->useCount(2), 0);
    EXPECT_TRUE(logContains("SharedMemoryHandler"));
    EXPECT_FALSE(logContains("does not hold it")) << "nothing is released that was not taken";
}

TEST(SharedMemoryHandlerTest, UnusableArgumentsAndMissingLocksAreRefused)
{
    LogCapture capture;
    Block block(1, 100);
    // 6 is not a whole number of 32-bit words. The next two lines try missing memory and a
    // negative count.
    EXPECT_EQ(SharedMemoryHandler::create(1, 6, block.data(), uniqueName("shm")), nullptr);
    EXPECT_EQ(SharedMemoryHandler::create(1, 8, nullptr, uniqueName("shm")), nullptr);
    EXPECT_EQ(SharedMemoryHandler::create(-2, 8, block.data(), uniqueName("shm")), nullptr);
    // attach does not create the lock: a name that nobody has created is refused, even though the
    // memory is usable.
    EXPECT_EQ(SharedMemoryHandler::attach(1, 8, block.data(), uniqueName("missing")), nullptr);
    EXPECT_TRUE(logContains("Cannot attach mutex"));
}

// A writer publishing while readers read, each with its own handler over one
// block: readers only ever see whole slots.
TEST(SharedMemoryHandlerConcurrentTest, ReadersNeverSeeAHalfWrittenSlot)
{
    constexpr int32_t SlotSize = 256;
    const QString name = uniqueName("shm");
    std::unique_ptr<vyr::platform::PosixSharedMemory> memory =
        vyr::platform::PosixSharedMemory::create(name, SharedMemoryHandler::memorySize(3, SlotSize));
    ASSERT_TRUE(memory);
    std::unique_ptr<SharedMemoryHandler> writer(SharedMemoryHandler::create(3, SlotSize, memory->data(), name));
    ASSERT_TRUE(writer);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            // Each thread attaches its own handler, as one handler keeps track of one read at a
            // time.
            std::unique_ptr<SharedMemoryHandler> reader(SharedMemoryHandler::attach(3, SlotSize, memory->data(), name));
            int32_t last = 0;
            while (!done.load()) {
                const char* p = reader->beginRead();
                // A failed read holds no slot, so the loop tries again without calling end().
                if (!p)
                    continue;
                // The writer fills all 64 words of a slot with the same number, so any word that
                // differs from the first one shows a mix of two writes.
                const int32_t first = wordAt(p);
                for (int32_t i = 4; i < SlotSize; i += 4)
                    torn.fetch_add(wordAt(p + i) != first ? 1 : 0, std::memory_order_relaxed);
                // Numbers grow from one publication to the next, so a smaller one than before
                // would mean that the reader was given an older slot.
                torn.fetch_add(first < last ? 1 : 0, std::memory_order_relaxed);
                last = first;
                reader->end();
            }
        });
    }
    for (int32_t n = 1; n <= 3000; ++n) {
        char* p = writer->beginWrite();
        if (!p)
            continue; // every slot read at this moment
        for (int32_t i = 0; i < SlotSize; i += 4)
            putWord(p + i, n);
        writer->end();
    }
    // Set once the writer has finished; the count of torn reads is then read after the joins,
    // which is why relaxed additions are enough.
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
}

// ---------------------------------------------------------------- NamedLock and NamedSemaphore

TEST(NamedLockTest, AttachingToAMissingNameFailsWithAWarning)
{
    LogCapture capture;
    EXPECT_EQ(NamedLock::attach(uniqueName("missing")), nullptr);
    EXPECT_TRUE(logContains("Cannot attach mutex"));
}

TEST(NamedLockTest, TheHolderMayTakeItAgain)
{
    std::unique_ptr<NamedLock> lock(NamedLock::create(uniqueName("lock")));
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->lock());
    // A timeout of 0 does not wait, so this succeeds because the holder may nest the lock. Each
    // successful lock needs its own unlock, hence two below.
    EXPECT_TRUE(lock->lock(0));
    lock->unlock();
    lock->unlock();
}

TEST(NamedLockThreadTest, ATimedLockGivesUpAfterItsTimeout)
{
    const QString name = uniqueName("lock");
    std::unique_ptr<NamedLock> mine(NamedLock::create(name));
    // The lock can be taken again by the thread that has it, so the contention has to come from a
    // second thread.
    std::unique_ptr<NamedLock> theirs(NamedLock::attach(name));
    ASSERT_TRUE(mine && theirs);
    // The hand-over between the threads: 1 when the holder has the lock, 2 when the test lets it
    // release.
    std::atomic<int> step{0};
    std::thread holder([&] {
        EXPECT_TRUE(theirs->lock());
        step = 1;
        while (step.load() != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        theirs->unlock();
    });
    while (step.load() != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(mine->lock(0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mine->lock(80));
    // One millisecond of slack allows for rounding between the wait and the measurement.
    EXPECT_GE(millisecondsSince(start), 79);
    // Has to come before the next lock, because the holder keeps the lock until it sees 2.
    step = 2;
    EXPECT_TRUE(mine->lock(5000));
    mine->unlock();
    holder.join();
}

TEST(NamedLockTest, AHolderThatEndsWithoutReleasingIsTakenOver)
{
    LogCapture capture;
    const QString name = uniqueName("lock");
    std::unique_ptr<NamedLock> lock(NamedLock::create(name));
    // The joined thread has ended without unlocking, which leaves the lock with a dead holder.
    std::thread([&] { EXPECT_TRUE(lock->lock()); }).join(); // ends holding it
    EXPECT_TRUE(lock->lock(1000));
    EXPECT_TRUE(logContains("taken over"));
    lock->unlock();
    // Taking it again after the release shows that the takeover repaired the lock; breakForGood
    // leaves out that repair.
    EXPECT_TRUE(lock->lock(0)); // usable as before
    lock->unlock();
}

TEST(NamedSemaphoreTest, CountsWakesAndTimesOut)
{
    LogCapture capture;
    const QString name = uniqueName("sem");
    std::unique_ptr<NamedSemaphore> semaphore(NamedSemaphore::create(name));
    ASSERT_TRUE(semaphore);
    // A new semaphore starts at 0, so trying without a wait fails and logs the timeout.
    EXPECT_FALSE(semaphore->lock(0));
    EXPECT_TRUE(logContains("Timeout while waiting for semaphore"));
    std::unique_ptr<NamedSemaphore> other(NamedSemaphore::attach(name));
    ASSERT_TRUE(other);
    // The two wakes come before any waiter and are remembered, so both locks below return at once,
    // even the unlimited one with -1.
    other->wake();
    other->wake();
    EXPECT_TRUE(semaphore->lock(0));
    EXPECT_TRUE(semaphore->lock(-1));
    const auto start = std::chrono::steady_clock::now();
    // Both counts have been used up, so this one waits its full time.
    EXPECT_FALSE(semaphore->lock(60));
    EXPECT_GE(millisecondsSince(start), 59);
}

TEST(NamedSemaphoreTest, NeverCountsPastItsMaximum)
{
    LogCapture capture;
    std::unique_ptr<NamedSemaphore> semaphore(NamedSemaphore::create(uniqueName("sem")));
    for (int i = 0; i < NamedSemaphore::MaximumCount; ++i)
        semaphore->wake();
    EXPECT_FALSE(logContains("Couldn't signal semaphore:"));
    // One wake above the maximum is refused with a single warning.
    semaphore->wake();
    EXPECT_EQ(logCount("Couldn't signal semaphore:"), 1);
    int taken = 0;
    // Counts down without waiting until the first timeout. Getting exactly the maximum shows that
    // the refused wake added nothing.
    while (semaphore->lock(0))
        ++taken;
    EXPECT_EQ(taken, NamedSemaphore::MaximumCount);
}

TEST(NamedSemaphoreTest, AttachingToAMissingNameFailsWithAWarning)
{
    LogCapture capture;
    EXPECT_EQ(NamedSemaphore::attach(uniqueName("missing")), nullptr);
    EXPECT_TRUE(logContains("Couldn't open semaphore:"));
}

TEST(NamedSemaphoreThreadTest, AnUnlimitedWaitEndsWhenAnotherThreadWakes)
{
    const QString name = uniqueName("sem");
    std::unique_ptr<NamedSemaphore> semaphore(NamedSemaphore::create(name));
    std::unique_ptr<NamedSemaphore> other(NamedSemaphore::attach(name));
    std::atomic<bool> woke{false};
    std::thread waker([&] {
        // Gives the main thread time to start waiting; the test holds in either order, because an
        // early wake is counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the wake, so that the waiter is sure to see it once its lock returns.
        woke = true;
        other->wake();
    });
    EXPECT_TRUE(semaphore->lock(-1));
    EXPECT_TRUE(woke.load());
    waker.join();
}

// ---------------------------------------------------------------- NamedLockTimer

TEST(NamedLockTimerTest, TheStarterContinuesOnceTheEventLoopRuns)
{
    Zorlet::NamedLockTimer timer(17);
    EXPECT_EQ(timer.value(), 17);
    EXPECT_EQ(timer.current(), nullptr);
    // Returns after the new thread has set up its current object, so current() can be used right
    // away.
    ASSERT_TRUE(timer.startAndWait(5000));
    EXPECT_TRUE(timer.isRunning());
    ASSERT_NE(timer.current(), nullptr);
    // The object belongs to the timer's own thread, not to the one that started it.
    EXPECT_EQ(timer.current()->thread(), &timer);
    // quit ends the event loop and wait lets the thread finish; the check that current() is null
    // again needs both.
    timer.quit();
    ASSERT_TRUE(timer.wait(5000));
    EXPECT_EQ(timer.current(), nullptr);
}

// ---------------------------------------------------------------- two processes

namespace {

constexpr int32_t PeerSlotSize = 4096;
constexpr int32_t PeerChunk = PeerSlotSize - 8; // after a sequence number and a byte count

// The forked writer: sends the stream through the shared block in chunks,
// one at a time, then dies holding the block's lock. Exit codes say where it
// failed; it never returns into the test framework.
[[noreturn]] void runPeerWriter(const QString& name, const QByteArray& stream)
{
    // SIGALRM ends the process by default, which the parent then sees as an end by signal and not
    // as an exit code.
    alarm(30); // a stuck peer must not hang the test run
    const int32_t size = SharedMemoryHandler::memorySize(1, PeerSlotSize);
    std::unique_ptr<vyr::platform::PosixSharedMemory> memory = vyr::platform::PosixSharedMemory::open(name, size);
    if (!memory)
        _exit(10);
    // Plain pointers, because the process leaves through _exit and runs no destructors; the lock
    // has to be still held when it dies.
    SharedMemoryHandler* writer = SharedMemoryHandler::attach(1, PeerSlotSize, memory->data(), name);
    NamedSemaphore* ready = NamedSemaphore::attach(name + ".ready");
    NamedSemaphore* consumed = NamedSemaphore::attach(name + ".consumed");
    if (!writer || !ready || !consumed)
        _exit(11);
    int32_t sequence = 0;
    for (int at = 0; at < stream.size(); at += PeerChunk) {
        // The last chunk is shorter: the test's stream of 138578 bytes makes 33 chunks of 4088 and
        // one of 3674.
        const int32_t n = std::min<int32_t>(PeerChunk, stream.size() - at);
        char* p = writer->beginWrite();
        if (!p)
            _exit(12);
        putWord(p, ++sequence);
        putWord(p + 4, n);
        std::memcpy(p + 8, stream.constData() + at, size_t(n));
        writer->end();
        // Signalled after end(), so that the reader finds the new slot already published.
        ready->wake();
        // Waits until the reader has taken this chunk. A reader sees just the latest slot, so
        // writing on without the wait could replace a chunk before it was read.
        if (!consumed->lock(10000))
            _exit(13);
    }
    if (!writer->lock()->lock())
        _exit(14);
    // _exit also skips the exit handlers and buffers copied from the parent, so the child leaves
    // no traces in the test's output.
    _exit(0); // holding the lock
}

} // namespace

TEST(InterProcessTest, APeerProcessPassesFramedMessagesThroughSharedMemory)
{
    LogCapture capture;
    const QString name = uniqueName("peer");
    const int32_t size = SharedMemoryHandler::memorySize(1, PeerSlotSize);
    std::unique_ptr<vyr::platform::PosixSharedMemory> memory = vyr::platform::PosixSharedMemory::create(name, size);
    ASSERT_TRUE(memory);
    // The parent creates the memory, the lock and both semaphores before the fork, because the
    // child merely opens them by name.
    std::unique_ptr<SharedMemoryHandler> reader(SharedMemoryHandler::create(1, PeerSlotSize, memory->data(), name));
    std::unique_ptr<NamedSemaphore> ready(NamedSemaphore::create(name + ".ready"));
    std::unique_ptr<NamedSemaphore> consumed(NamedSemaphore::create(name + ".consumed"));
    ASSERT_TRUE(reader && ready && consumed);

    // A frame is the payload's length as four bytes in host order, followed by the payload.
    auto frame = [](const QByteArray& payload) {
        const int32_t n = payload.size();
        return QByteArray(reinterpret_cast<const char*>(&n), 4) + payload;
    };
    QList<QByteArray> expected;
    QByteArray stream;
    for (int i = 0; i < 5; ++i) {
        // Payloads of 1, 301, 601, 901 and 1201 bytes, each of its own digit, so a swapped or cut
        // message would show.
        const QByteArray payload = QByteArray::number(i).repeated(300 * i + 1);
        expected << payload;
        stream += frame(payload);
    }
    stream += frame(QByteArray(70000, 'o')); // oversize: dropped whole
    // Exactly 65536 bytes still has to pass. The short message behind it shows that the stream is
    // in step after the large ones.
    const QByteArray limit(65536, 'L');
    expected << limit << "after";
    stream += frame(limit) + frame("after");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        runPeerWriter(name, stream);

    MessageHandler handler;
    handler.setProtocol(new Zorlet::MessageHandlerRegularProtocol);
    QList<QByteArray> received;
    int64_t bytes = 0;
    int32_t sequence = 0;
    bool inOrder = true;
    while (bytes < stream.size()) {
        // Breaks instead of asserting, so that the test still reaches waitpid when the peer has
        // failed and can report how it ended.
        if (!ready->lock(10000))
            break;
        const char* p = reader->beginRead();
        if (!p)
            break;
        // The right side runs only while the order has held, so sequence stops advancing after the
        // first mismatch.
        inOrder = inOrder && wordAt(p) == ++sequence;
        const int32_t n = wordAt(p + 4);
        // Handed over before end(), because p may be read only while this reader holds the slot.
        handler.receive(p + 8, n);
        reader->end();
        // Lets the peer write the next chunk, now that this one has been passed on and its slot
        // released.
        consumed->wake();
        bytes += n;
        handler.collect();
        // Chunks do not follow message borders: the first one holds all five short messages, while
        // the 65536-byte one spans many chunks and leaves rounds with nothing to take.
        received += handler.takeMessages(-1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "peer ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // 10 to 14 name the step at which the peer gave up; see runPeerWriter.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(bytes, stream.size());
    EXPECT_EQ(received, expected);
    // The oversize message arrives over many chunks but is reported once.
    EXPECT_EQ(logCount("Received invalid message size in regular protocol:"), 1);

    // The peer died holding the block's lock: the next user takes it over.
    const char* latest = reader->beginRead();
    ASSERT_NE(latest, nullptr);
    // The data outlives the peer: the current slot still holds the last chunk, whose sequence
    // number is 34.
    EXPECT_EQ(wordAt(latest), sequence);
    reader->end();
    EXPECT_TRUE(logContains("taken over"));
    // Writing works as well after the takeover, so the lock is fully usable again.
    ASSERT_NE(reader->beginWrite(), nullptr);
    reader->end();
}
