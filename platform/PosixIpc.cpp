/*
 * Builds named mutexes, semaphores and memory blocks for use between processes out of POSIX shared
 * memory and named semaphores. A create() or open() turns the caller's name into a system name,
 * obtains the object and returns an owning handle, or null with an errno value in the optional
 * error argument. Handles from create() remove the name when destroyed, those from open() leave
 * it. A mutex lives in a small shared block that its creator must set up before others use it, and
 * the handles of one process share one mapping of that block through a registry.
 */
#include "platform/PosixIpc.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr {
namespace platform {

namespace {

constexpr mode_t UserOnly = 0600;

// Mutexes and memory blocks both come from shm_open and so share one name space; the kind keeps
// equal names apart. The mutex "a/b" becomes "/vesklin.mutex.a_b".
QByteArray posixName(const char* kind, const QString& name)
{
    QByteArray bytes = name.toUtf8();
    // One leading slash and no other is all POSIX allows; a zero byte would
    // cut the name short.
    bytes.replace('/', '_');
    bytes.replace('\0', '_');
    return QByteArray("/vesklin.") + kind + '.' + bytes;
}

void setError(int* error, int value)
{
    if (error)
        *error = value;
}

using Clock = std::chrono::steady_clock;

// The time-outs are measured on the monotonic clock, but the timed waits of
// pthreads take a wall-clock deadline: each try waits for what is left and a
// wall-clock jump only costs another round.
timespec wallDeadlineIn(Clock::duration remaining)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
    int64_t sec = int64_t(now.tv_sec) + ns / 1000000000;
    int64_t nsec = int64_t(now.tv_nsec) + ns % 1000000000;
    // The timed waits refuse a tv_nsec of a second or more. At 900000000 ns past the second, 250
    // ms more gives 1150000000, so the second goes up by one and 150000000 remain.
    if (nsec >= 1000000000) {
        ++sec;
        nsec -= 1000000000;
    }
    timespec deadline{};
    deadline.tv_sec = time_t(sec);
    deadline.tv_nsec = long(nsec);
    return deadline;
}

// ---------------------------------------------------------------- mutex block

constexpr uint32_t MutexMagic = 0x584d4b56; // "VKMX"

// This layout is common to the processes that map the object, so programs that share a mutex must
// agree on it.
struct MutexBlock
{
    uint32_t magic;
    uint32_t ready; // 1 once the mutex is initialised; read and written atomically
    pthread_mutex_t mutex;
};

// Process-shared lets other processes lock the mutex, robust tells the next locker that a holder
// died, and recursive lets the holding thread lock again, with one unlock() due for each lock().
bool initialiseMutex(MutexBlock* block)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0
        && pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0
        && pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0
        && pthread_mutex_init(&block->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!ok)
        return false;
    // The magic goes in before ready, and the release store pairs with the acquire load in
    // waitUntilInitialised(): whoever reads 1 there also sees the magic and the finished mutex.
    block->magic = MutexMagic;
    __atomic_store_n(&block->ready, 1u, __ATOMIC_RELEASE);
    return true;
}

// Another process may have created the object a moment ago and still be
// setting it up: give it a second.
bool waitUntilInitialised(int fd, MutexBlock*& block, int* error)
{
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        struct stat info{};
        if (fstat(fd, &info) != 0) {
            setError(error, errno);
            return false;
        }
        // The creator makes the object first and sizes it afterwards, so it can be met at length
        // 0. Reading ready through a mapping beyond the object's end would raise SIGBUS.
        if (info.st_size >= off_t(sizeof(MutexBlock))) {
            // Mapped once and kept for later rounds. The pointer belongs to the caller's Mapping,
            // which unmaps the block even when the wait fails.
            if (!block) {
                void* at = mmap(nullptr, sizeof(MutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (at == MAP_FAILED) {
                    setError(error, errno);
                    return false;
                }
                block = static_cast<MutexBlock*>(at);
            }
            if (__atomic_load_n(&block->ready, __ATOMIC_ACQUIRE) == 1) {
                if (block->magic == MutexMagic)
                    return true;
                setError(error, EINVAL); // something else under our name
                return false;
            }
        }
        if (Clock::now() >= deadline) {
            setError(error, ETIMEDOUT);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

QString errorText(int error)
{
    char buffer[256];
    // The GNU variant returns the text, which may or may not be in buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

// ---------------------------------------------------------------- PosixMutex

struct PosixMutex::Mapping
{
    // Null until a mapping succeeds, so a Mapping given up half-way has nothing to unmap.
    MutexBlock* block = nullptr;
    ~Mapping()
    {
        // The mutex itself stays: other processes may hold or wait for it.
        if (block)
            munmap(block, sizeof(MutexBlock));
    }
};

namespace {

// One mapping per mutex and process: a thread sanitizer (and any reader of a
// core dump) sees one mutex at one address, whichever handle took it.
struct MutexRegistry
{
    std::mutex mutex;
    // Device and inode identify the object itself, where a name may be removed and then given to a
    // new one. The pointers are weak so that the last handle, not the registry, decides when the
    // block is unmapped.
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<PosixMutex::Mapping>> mappings;
};

MutexRegistry& registry()
{
    static MutexRegistry* r = new MutexRegistry; // outlives handles destroyed at exit
    return *r;
}

// Returns this process's live mapping of the object behind fd, or makes one. The creator sizes the
// object and initialises the mutex; an opener waits until that is done. The caller may close fd
// afterwards, as a mapping does not depend on it.
std::shared_ptr<PosixMutex::Mapping> mapMutex(int fd, bool created, int* error)
{
    struct stat info{};
    if (fstat(fd, &info) != 0) {
        setError(error, errno);
        return nullptr;
    }
    MutexRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto key = std::make_pair(info.st_dev, info.st_ino);
    auto it = r.mappings.find(key);
    if (it != r.mappings.end()) {
        // A live mapping keeps its object in existence, so its inode number cannot have passed to
        // another. An expired entry may stem from an earlier object with the same number and is
        // dropped.
        if (std::shared_ptr<PosixMutex::Mapping> existing = it->second.lock())
            return existing;
        r.mappings.erase(it);
    }
    auto mapping = std::make_shared<PosixMutex::Mapping>();
    if (created) {
        // A new object has length 0, and the bytes added here read as zero, so an opener sees
        // ready as 0 until initialiseMutex() sets it.
        if (ftruncate(fd, off_t(sizeof(MutexBlock))) != 0) {
            setError(error, errno);
            return nullptr;
        }
        void* at = mmap(nullptr, sizeof(MutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at == MAP_FAILED) {
            setError(error, errno);
            return nullptr;
        }
        mapping->block = static_cast<MutexBlock*>(at);
        if (!initialiseMutex(mapping->block)) {
            setError(error, EINVAL);
            return nullptr;
        }
    } else if (!waitUntilInitialised(fd, mapping->block, error)) {
        return nullptr;
    }
    // Recorded only after the set-up succeeded, so a failed attempt leaves no entry behind.
    r.mappings[key] = mapping;
    return mapping;
}

} // namespace

PosixMutex::PosixMutex(const QString& name, std::shared_ptr<Mapping> mapping, bool removesName)
    : m_name(name), m_mapping(std::move(mapping)), m_removesName(removesName)
{
}

// Only the name goes here; the mapping goes with the last handle in this process that shares it.
PosixMutex::~PosixMutex()
{
    if (m_removesName)
        remove(m_name);
}

// Creates the mutex or joins an existing one of that name. In both cases the handle removes the
// name when it is destroyed.
std::unique_ptr<PosixMutex> PosixMutex::create(const QString& name, int* error)
{
    const QByteArray path = posixName("mutex", name);
    // Created and opened by another process at the same moment, possibly
    // removed again in between: a few rounds settle it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        bool created = true;
        // O_EXCL lets one caller alone make the object, and that caller initialises the mutex. The
        // rest get EEXIST and open what is there.
        int fd = shm_open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, UserOnly);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = shm_open(path.constData(), O_RDWR | O_CLOEXEC, 0);
            // The name vanished between the two calls, so the next round tries to create it again.
            // Four such rounds end in EAGAIN.
            if (fd < 0 && errno == ENOENT)
                continue;
        }
        if (fd < 0) {
            setError(error, errno);
            return nullptr;
        }
        std::shared_ptr<Mapping> mapping = mapMutex(fd, created, error);
        close(fd);
        if (!mapping) {
            // Without this, later callers would find an object whose mutex was never finished and
            // wait out their second on it.
            if (created)
                shm_unlink(path.constData());
            return nullptr;
        }
        return std::unique_ptr<PosixMutex>(new PosixMutex(name, std::move(mapping), true));
    }
    setError(error, EAGAIN);
    return nullptr;
}

std::unique_ptr<PosixMutex> PosixMutex::open(const QString& name, int* error)
{
    const QByteArray path = posixName("mutex", name);
    const int fd = shm_open(path.constData(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errno);
        return nullptr;
    }
    std::shared_ptr<Mapping> mapping = mapMutex(fd, false, error);
    close(fd);
    if (!mapping)
        return nullptr;
    return std::unique_ptr<PosixMutex>(new PosixMutex(name, std::move(mapping), false));
}

// Handles that are already open go on working with each other, but a later create() of the same
// name makes a separate mutex.
bool PosixMutex::remove(const QString& name)
{
    return shm_unlink(posixName("mutex", name).constData()) == 0;
}

// A negative time-out waits without limit, 0 tries once. Locked and Recovered both leave the
// calling thread holding the mutex, so both call for an unlock(). After Recovered, the data it
// guards may be half changed, as its last holder died while holding it.
PosixMutex::LockResult PosixMutex::lock(int timeoutMs)
{
    pthread_mutex_t* mutex = &m_mapping->block->mutex;
    int rc;
    if (timeoutMs < 0) {
        rc = pthread_mutex_lock(mutex);
    } else if (timeoutMs == 0) {
        rc = pthread_mutex_trylock(mutex);
    } else {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const timespec wall = wallDeadlineIn(deadline - Clock::now());
            rc = pthread_mutex_timedlock(mutex, &wall);
            // If the wall clock is set forward, ETIMEDOUT can come early: with 500 ms asked for
            // and 200 really gone, the next round waits for the other 300.
            if (rc != ETIMEDOUT || Clock::now() >= deadline)
                break;
        }
    }
    switch (rc) {
    case 0:
        return Locked;
    case EOWNERDEAD:
        // The holder died: we own the mutex now, and it stays usable only if
        // we say so before letting it go.
        if (pthread_mutex_consistent(mutex) != 0) {
            // Letting go of a robust mutex that was not marked consistent makes it unusable for
            // good: later lockers get ENOTRECOVERABLE, which ends up as Failed.
            pthread_mutex_unlock(mutex);
            return Failed;
        }
        return Recovered;
    // The timed lock reports ETIMEDOUT and the single try EBUSY; to the caller both mean that
    // another thread holds the mutex.
    case ETIMEDOUT:
    case EBUSY:
        return TimedOut;
    default:
        return Failed;
    }
}

// False when the calling thread does not hold the mutex, since a robust or recursive mutex checks
// its owner.
bool PosixMutex::unlock()
{
    return pthread_mutex_unlock(&m_mapping->block->mutex) == 0;
}

// ---------------------------------------------------------------- PosixSemaphore

PosixSemaphore::PosixSemaphore(const QString& name, void* handle, bool removesName)
    : m_name(name), m_handle(handle), m_removesName(removesName)
{
}

PosixSemaphore::~PosixSemaphore()
{
    sem_close(static_cast<sem_t*>(m_handle));
    if (m_removesName)
        remove(m_name);
}

// Without O_EXCL an existing semaphore is joined with the count it has; initialCount matters only
// when this call makes the semaphore.
std::unique_ptr<PosixSemaphore> PosixSemaphore::create(const QString& name, unsigned initialCount, int* error)
{
    sem_t* handle = sem_open(posixName("sem", name).constData(), O_CREAT, UserOnly, initialCount);
    if (handle == SEM_FAILED) {
        setError(error, errno);
        return nullptr;
    }
    return std::unique_ptr<PosixSemaphore>(new PosixSemaphore(name, handle, true));
}

std::unique_ptr<PosixSemaphore> PosixSemaphore::open(const QString& name, int* error)
{
    sem_t* handle = sem_open(posixName("sem", name).constData(), 0);
    if (handle == SEM_FAILED) {
        setError(error, errno);
        return nullptr;
    }
    return std::unique_ptr<PosixSemaphore>(new PosixSemaphore(name, handle, false));
}

bool PosixSemaphore::remove(const QString& name)
{
    return sem_unlink(posixName("sem", name).constData()) == 0;
}

// A negative time-out waits without limit, 0 tries once. With TimedOut, error holds EAGAIN after a
// single try and ETIMEDOUT after a timed wait; Taken leaves it untouched.
PosixSemaphore::WaitResult PosixSemaphore::wait(int timeoutMs, int* error)
{
    sem_t* sem = static_cast<sem_t*>(m_handle);
    if (timeoutMs == 0) {
        if (sem_trywait(sem) == 0)
            return Taken;
        setError(error, errno);
        return errno == EAGAIN ? TimedOut : Failed;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int rc;
        if (timeoutMs < 0) {
            rc = sem_wait(sem);
        } else {
            const timespec wall = wallDeadlineIn(deadline - Clock::now());
            rc = sem_timedwait(sem, &wall);
        }
        if (rc == 0)
            return Taken;
        const int e = errno;
        // A signal handler cut the wait short, which is no failure. The deadline was fixed before
        // the loop, so trying again does not lengthen the wait as a whole.
        if (e == EINTR)
            continue;
        if (e == ETIMEDOUT) {
            if (Clock::now() < deadline)
                continue;
            setError(error, e);
            return TimedOut;
        }
        setError(error, e);
        return Failed;
    }
}

bool PosixSemaphore::post(int maximum, int* error)
{
    sem_t* sem = static_cast<sem_t*>(m_handle);
    int current = 0;
    if (sem_getvalue(sem, &current) == 0 && current >= maximum) {
        setError(error, EOVERFLOW);
        return false;
    }
    if (sem_post(sem) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

// A snapshot: another process may take or post before the caller acts on it. The result is 0 when
// the count cannot be read.
int PosixSemaphore::value() const
{
    int current = 0;
    sem_getvalue(static_cast<sem_t*>(m_handle), &current);
    return current;
}

// ---------------------------------------------------------------- PosixSharedMemory

PosixSharedMemory::PosixSharedMemory(const QString& name, char* data, int64_t size, bool removesName)
    : m_name(name), m_data(data), m_size(size), m_removesName(removesName)
{
}

// The factories below construct a handle only from a successful mapping of exactly this size,
// which is what munmap relies on here.
PosixSharedMemory::~PosixSharedMemory()
{
    munmap(m_data, size_t(m_size));
    if (m_removesName)
        remove(m_name);
}

namespace {

// MAP_SHARED is what lets other processes see the writes; a private mapping would keep them in
// this one.
char* mapBlock(int fd, int64_t size, int* error)
{
    void* at = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        setError(error, errno);
        return nullptr;
    }
    return static_cast<char*>(at);
}

} // namespace

std::unique_ptr<PosixSharedMemory> PosixSharedMemory::create(const QString& name, int64_t size, int* error)
{
    if (size <= 0) {
        setError(error, EINVAL);
        return nullptr;
    }
    const QByteArray path = posixName("shm", name);
    const int fd = shm_open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, UserOnly);
    if (fd < 0) {
        setError(error, errno);
        return nullptr;
    }
    struct stat info{};
    // The object may grow but is not shrunk, which would leave other processes with mappings past
    // its end. Asked for 4096 bytes, an object of 8192 keeps its length and this handle maps the
    // first 4096; asked for 8192, one of 4096 gains 4096 zero bytes and keeps its contents.
    if (fstat(fd, &info) != 0 || (info.st_size < size && ftruncate(fd, off_t(size)) != 0)) {
        // Stored before close(), which may change errno.
        setError(error, errno);
        close(fd);
        return nullptr;
    }
    char* data = mapBlock(fd, size, error);
    close(fd);
    if (!data)
        return nullptr;
    return std::unique_ptr<PosixSharedMemory>(new PosixSharedMemory(name, data, size, true));
}

// Neither creates nor resizes. A larger object is accepted and mapped in part, a smaller one
// refused with EINVAL; so is one that its creator has not sized yet, as its length is still 0.
std::unique_ptr<PosixSharedMemory> PosixSharedMemory::open(const QString& name, int64_t size, int* error)
{
    if (size <= 0) {
        setError(error, EINVAL);
        return nullptr;
    }
    const int fd = shm_open(posixName("shm", name).constData(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errno);
        return nullptr;
    }
    struct stat info{};
    if (fstat(fd, &info) != 0) {
        setError(error, errno);
        close(fd);
        return nullptr;
    }
    if (info.st_size < size) {
        // Mapping past the end would fault on first touch.
        setError(error, EINVAL);
        close(fd);
        return nullptr;
    }
    char* data = mapBlock(fd, size, error);
    // The mapping holds the object by itself, so the descriptor can go whether or not mapBlock()
    // succeeded.
    close(fd);
    if (!data)
        return nullptr;
    return std::unique_ptr<PosixSharedMemory>(new PosixSharedMemory(name, data, size, false));
}

// Existing mappings stay valid, and the memory is released once the last of them is gone. A
// create() after this starts a new block.
bool PosixSharedMemory::remove(const QString& name)
{
    return shm_unlink(posixName("shm", name).constData()) == 0;
}

} // namespace platform
} // namespace vyr
