/*
 * Replaces the global operator new and delete with malloc and free plus a running byte count, kept
 * only while a Scope has counting switched on. allocate() adds a block's usable size to current
 * and raises peak, and release() subtracts it. The counters are global and a new Scope zeroes
 * them, so Scopes must not overlap.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> current{0};
std::atomic<int64_t> peak{0};

void* allocate(std::size_t size)
{
    // malloc(0) may return null, which would look like a failure, so one byte is asked for.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed)) {
        const int64_t now = current.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed)
            + int64_t(malloc_usable_size(p));
        int64_t seen = peak.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once peak has reached now.
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    return p;
}

void release(void* p) noexcept
{
    if (!p)
        return;
    // Blocks from before the scope count too: what they free makes room.
    if (counting.load(std::memory_order_relaxed))
        current.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace AllocationCounter {

Scope::Scope()
{
    current.store(0);
    peak.store(0);
    counting.store(true);
}

Scope::~Scope()
{
    counting.store(false);
}

int64_t Scope::peakBytes() const
{
    return peak.load();
}

} // namespace AllocationCounter
