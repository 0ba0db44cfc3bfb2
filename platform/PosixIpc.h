#pragma once
// Named objects shared between processes of one user: a mutex that survives
// the death of its holder, a counting semaphore and a block of shared memory,
// over POSIX shared memory, named semaphores and robust process-shared
// pthread mutexes.
//
//   QString error;
//   auto mutex = vyr::platform::PosixMutex::create("Deck", &error);
//   if (mutex && mutex->lock(100) != vyr::platform::PosixMutex::TimedOut) { ...; mutex->unlock(); }
//
// Names are free texts; each kind gets its own name space ("/vesklin.mutex.",
// "/vesklin.sem.", "/vesklin.shm." followed by the name's UTF-8 bytes with
// '/' replaced by '_'), so one name may be used for a mutex and a memory block
// at once. Objects are private to the user (mode 0600). The handle that
// created a name (create(), as opposed to open()) removes the name when it is
// destroyed; handles opened earlier keep working, later opens fail.
//
// Thread safety: each handle may be used from any thread. A mutex is
// recursive for the thread that holds it, like the named mutexes callers
// were designed against. All handles of one mutex in a process share one
// mapping of it.

#include <QString>

#include <cstdint>
#include <memory>

namespace vyr {
namespace platform {

// The system's text for an errno value.
QString errorText(int error);

class PosixMutex
{
public:
    enum LockResult {
        Locked,    // taken
        Recovered, // taken, but its previous holder ended without releasing it
        TimedOut,
        Failed,
    };

    // Creates the mutex, or opens it when the name exists. Null on failure,
    // with the errno value in *error.
    static std::unique_ptr<PosixMutex> create(const QString& name, int* error = nullptr);
    // Opens an existing mutex; null when there is none.
    static std::unique_ptr<PosixMutex> open(const QString& name, int* error = nullptr);
    // Removes the name; true when it existed.
    static bool remove(const QString& name);

    ~PosixMutex();
    PosixMutex(const PosixMutex&) = delete;
    PosixMutex& operator=(const PosixMutex&) = delete;

    // Waits at most timeoutMs milliseconds (without limit when negative; 0
    // only tries). The limit is measured on the monotonic clock.
    LockResult lock(int timeoutMs);
    // False when the calling thread does not hold the mutex.
    bool unlock();

    const QString& name() const noexcept { return m_name; }

    struct Mapping;

private:
    PosixMutex(const QString& name, std::shared_ptr<Mapping> mapping, bool removesName);

    QString m_name;
    std::shared_ptr<Mapping> m_mapping;
    bool m_removesName;
};

class PosixSemaphore
{
public:
    // Creates the semaphore with the given count, or opens it when the name exists.
    static std::unique_ptr<PosixSemaphore> create(const QString& name, unsigned initialCount, int* error = nullptr);
    static std::unique_ptr<PosixSemaphore> open(const QString& name, int* error = nullptr);
    static bool remove(const QString& name);

    ~PosixSemaphore();
    PosixSemaphore(const PosixSemaphore&) = delete;
    PosixSemaphore& operator=(const PosixSemaphore&) = delete;

    enum WaitResult { Taken, TimedOut, Failed };
    // Waits at most timeoutMs milliseconds (without limit when negative; 0
    // only tries), on the monotonic clock.
    WaitResult wait(int timeoutMs, int* error = nullptr);
    // Raises the count by one unless that would pass maximum; false (errno in
    // *error, EOVERFLOW at the maximum) when it was not raised.
    bool post(int maximum, int* error = nullptr);
    int value() const;

    const QString& name() const noexcept { return m_name; }

private:
    PosixSemaphore(const QString& name, void* handle, bool removesName);

    QString m_name;
    void* m_handle; // sem_t*
    bool m_removesName;
};

class PosixSharedMemory
{
public:
    // Creates a block of at least size bytes (zero-filled when new), or opens
    // and, when shorter, grows an existing one.
    static std::unique_ptr<PosixSharedMemory> create(const QString& name, int64_t size, int* error = nullptr);
    // Opens an existing block that holds at least size bytes.
    static std::unique_ptr<PosixSharedMemory> open(const QString& name, int64_t size, int* error = nullptr);
    static bool remove(const QString& name);

    ~PosixSharedMemory();
    PosixSharedMemory(const PosixSharedMemory&) = delete;
    PosixSharedMemory& operator=(const PosixSharedMemory&) = delete;

    char* data() const noexcept { return m_data; }
    int64_t size() const noexcept { return m_size; }
    const QString& name() const noexcept { return m_name; }

private:
    PosixSharedMemory(const QString& name, char* data, int64_t size, bool removesName);

    QString m_name;
    char* m_data;
    int64_t m_size;
    bool m_removesName;
};

} // namespace platform
} // namespace vyr
