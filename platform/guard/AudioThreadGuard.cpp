#include "platform/guard/AudioThreadGuard.h"

#include <atomic>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VESKLIN_GUARD_INTERPOSES 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VESKLIN_GUARD_INTERPOSES 0
#endif
#endif
#ifndef VESKLIN_GUARD_INTERPOSES
#define VESKLIN_GUARD_INTERPOSES 1
#endif

namespace {

// Read inside malloc, so it must need no initialisation and no allocation:
// a constant-initialised flag in the executable's static TLS block.
thread_local bool t_marked __attribute__((tls_model("initial-exec"))) = false;

std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_waits{0};

} // namespace

// Called on every counted event, out of line so that a debugger can stop
// there: "break vesklin_audio_guard_counted" shows who allocated or waited.
extern "C" __attribute__((noinline, used)) void vesklin_audio_guard_counted() noexcept
{
    asm volatile("" ::: "memory");
}

namespace {

inline void countAllocation() noexcept
{
    if (t_marked) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        vesklin_audio_guard_counted();
    }
}

inline void countWait() noexcept
{
    if (t_marked) {
        g_waits.fetch_add(1, std::memory_order_relaxed);
        vesklin_audio_guard_counted();
    }
}

} // namespace

namespace vyr::platform {

bool AudioThreadGuard::available() noexcept
{
    return VESKLIN_GUARD_INTERPOSES != 0;
}

void AudioThreadGuard::markCurrentThread(bool marked) noexcept
{
    t_marked = marked;
}

bool AudioThreadGuard::isCurrentThreadMarked() noexcept
{
    return t_marked;
}

AudioThreadGuard::Counts AudioThreadGuard::counts() noexcept
{
    return {g_allocations.load(std::memory_order_relaxed), g_waits.load(std::memory_order_relaxed)};
}

void AudioThreadGuard::reset() noexcept
{
    g_allocations.store(0, std::memory_order_relaxed);
    g_waits.store(0, std::memory_order_relaxed);
}

} // namespace vyr::platform

#if VESKLIN_GUARD_INTERPOSES

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>

// The allocator's own entry points: forwarding to them keeps every block
// compatible with the C library's free, which stays as it is.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// The next definition of a function (the C library's), looked up on first use:
// shared libraries' constructors may lock before ours run. dlsym takes only
// the loader's internal lock, so the lookup never comes back here.
template <class F>
F nextDefinition(std::atomic<F>& slot, const char* name) noexcept
{
    F f = slot.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        if (!f)
            std::abort();
        slot.store(f, std::memory_order_release);
    }
    return f;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwLockFn = int (*)(pthread_rwlock_t*);
using SemFn = int (*)(sem_t*);
std::atomic<MutexFn> g_mutexLock{nullptr};
std::atomic<RwLockFn> g_readLock{nullptr};
std::atomic<RwLockFn> g_writeLock{nullptr};
std::atomic<SemFn> g_semWait{nullptr};

void* newBlock(std::size_t size)
{
    countAllocation();
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* p = __libc_malloc(size))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* newBlockNoThrow(std::size_t size) noexcept
{
    try {
        return newBlock(size);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

extern "C" {

void* malloc(size_t size) noexcept
{
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) noexcept
{
    countAllocation();
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) noexcept
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) noexcept
{
    countAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *block = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    countWait();
    return nextDefinition(g_mutexLock, "pthread_mutex_lock")(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept
{
    countWait();
    return nextDefinition(g_readLock, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept
{
    countWait();
    return nextDefinition(g_writeLock, "pthread_rwlock_wrlock")(lock);
}

int sem_wait(sem_t* semaphore)
{
    countWait();
    return nextDefinition(g_semWait, "sem_wait")(semaphore);
}

} // extern "C"

void* operator new(std::size_t size)
{
    return newBlock(size);
}

void* operator new[](std::size_t size)
{
    return newBlock(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return newBlockNoThrow(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return newBlockNoThrow(size);
}

#endif
