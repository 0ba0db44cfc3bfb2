/*
 * Keeps one current payload in a block shared between processes and lets it be replaced while
 * others still read it. The block starts with the index of the current slot, followed by slots
 * that each hold a use count and a payload. A reader raises the count of the current slot; a
 * writer claims a slot whose count is 0, fills it, and end() makes it current. The current slot
 * holds one use of its own, so no writer claims it. The handler remembers a single slot and mode,
 * so each successful begin needs its end() before the next begin.
 */
#include "state/SharedMemoryHandler.h"

#include "state/NamedLock.h"

#include <QDebug>

#include <cstring>

namespace Zorlet {

namespace {

// The block is shared with another process: every word that may change
// outside the named lock is read and written with atomic operations.
int32_t load(const int32_t* word, int order = __ATOMIC_ACQUIRE)
{
    return __atomic_load_n(word, order);
}

void store(int32_t* word, int32_t value)
{
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

} // namespace

// Bytes for count + 1 slots plus the leading index, or -1 when an argument is negative or the size
// exceeds an int32_t. Two slots of 8 bytes give (2 + 1) * (8 + 4) + 4 = 40.
int32_t SharedMemoryHandler::memorySize(int32_t count, int32_t slotSize)
{
    if (count < 0 || slotSize < 0)
        return -1;
    const int64_t size = (int64_t(count) + 1) * (int64_t(slotSize) + 4) + 4;
    return size > INT32_MAX ? -1 : int32_t(size);
}

bool SharedMemoryHandler::checkArguments(const char* function, int32_t count, int32_t slotSize, const char* memory)
{
    if (!memory || memorySize(count, slotSize) < 0) {
        qWarning() << function << "unusable block: count" << count << "slot size" << slotSize
                   << (memory ? "" : "(no memory)");
        return false;
    }
    // Use counts are changed atomically, which needs them 4-byte aligned.
    if (slotSize % 4 != 0 || reinterpret_cast<uintptr_t>(memory) % 4 != 0) {
        qWarning() << function << "slot size" << slotSize << "and block address must be multiples of 4";
        return false;
    }
    return true;
}

SharedMemoryHandler::SharedMemoryHandler(int32_t count, int32_t slotSize, char* memory, NamedLock* lock)
    : m_memory(memory), m_count(count), m_slotCount(count + 1), m_slotSize(slotSize), m_lock(lock)
{
    // As a child, the lock is deleted together with the handler.
    m_lock->setParent(this);
}

SharedMemoryHandler::~SharedMemoryHandler() = default;

SharedMemoryHandler* SharedMemoryHandler::create(int32_t count, int32_t slotSize, char* memory, const QString& name)
{
    if (!checkArguments(Q_FUNC_INFO, count, slotSize, memory))
        return nullptr;
    NamedLock* lock = NamedLock::create(name);
    if (!lock)
        return nullptr;
    auto* handler = new SharedMemoryHandler(count, slotSize, memory, lock);
    for (int32_t i = 0; i < handler->m_slotCount; ++i)
        store(handler->useWord(i), 0);
    store(handler->currentWord(), 0);
    // Slot 0 starts as the current one and gets the use that goes with it; its payload bytes are
    // left as they are.
    store(handler->useWord(0), 1);
    return handler;
}

SharedMemoryHandler* SharedMemoryHandler::attach(int32_t count, int32_t slotSize, char* memory, const QString& name)
{
    if (!checkArguments(Q_FUNC_INFO, count, slotSize, memory))
        return nullptr;
    NamedLock* lock = NamedLock::attach(name);
    if (!lock)
        return nullptr;
    // Attaching writes nothing to the block, so the counts and index already there stay in force.
    return new SharedMemoryHandler(count, slotSize, memory, lock);
}

int32_t* SharedMemoryHandler::currentWord() const
{
    return reinterpret_cast<int32_t*>(m_memory);
}

int32_t* SharedMemoryHandler::useWord(int32_t slot) const
{
    // With 8-byte slots, slot 1 has its count at 4 + 12 = 16 and its payload at 20.
    return reinterpret_cast<int32_t*>(m_memory + 4 + int64_t(slot) * (m_slotSize + 4));
}

char* SharedMemoryHandler::payload(int32_t slot) const
{
    return m_memory + 8 + int64_t(slot) * (m_slotSize + 4);
}

int32_t SharedMemoryHandler::currentSlot() const
{
    return load(currentWord());
}

int32_t SharedMemoryHandler::useCount(int32_t slot) const
{
    return isValidSlot(slot) ? load(useWord(slot)) : 0;
}

bool SharedMemoryHandler::takeLock(const char* operation)
{
    if (m_lock->lock())
        return true;
    qWarning().noquote() << "SharedMemoryHandler:" << operation << "failed: the lock" << m_lock->name()
                         << "could not be taken";
    return false;
}

const char* SharedMemoryHandler::beginRead()
{
    if (!takeLock("reading"))
        return nullptr;
    const int32_t slot = load(currentWord());
    if (!isValidSlot(slot)) {
        m_lock->unlock();
        return nullptr;
    }
    // Counted before the lock is released: otherwise a writer could publish another slot in
    // between and this one could be claimed and overwritten.
    __atomic_add_fetch(useWord(slot), 1, __ATOMIC_ACQ_REL);
    m_lock->unlock();
    m_mode = Reading;
    m_slot = slot;
    return payload(slot);
}

char* SharedMemoryHandler::beginWrite()
{
    if (!takeLock("writing"))
        return nullptr;
    int32_t slot = -1;
    for (int32_t i = 0; i < m_slotCount; ++i) {
        int32_t expected = 0;
        // Test and claim are one atomic step because readers drop their counts without the lock.
        if (__atomic_compare_exchange_n(useWord(i), &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        m_lock->unlock();
        return nullptr;
    }
    const int32_t current = load(currentWord());
    if (!isValidSlot(current)) {
        // Nothing to start from: the slot goes back, or it would stay taken
        // for good.
        store(useWord(slot), 0);
        m_lock->unlock();
        return nullptr;
    }
    __atomic_add_fetch(useWord(current), 1, __ATOMIC_ACQ_REL);
    // The write starts from a copy of the current payload, so a caller that changes only part of
    // it keeps the rest.
    std::memcpy(payload(slot), payload(current), size_t(m_slotSize));
    __atomic_sub_fetch(useWord(current), 1, __ATOMIC_ACQ_REL);
    m_lock->unlock();
    m_mode = Writing;
    m_slot = slot;
    return payload(slot);
}

bool SharedMemoryHandler::end()
{
    const Mode mode = m_mode;
    // Cleared first, so a repeated end() releases nothing twice and returns true.
    m_mode = Idle;
    if (mode == Reading) {
        __atomic_sub_fetch(useWord(m_slot), 1, __ATOMIC_ACQ_REL);
    } else if (mode == Writing) {
        if (!takeLock("publishing a write")) {
            // Unpublished, the slot would stay taken for good: it goes back.
            __atomic_sub_fetch(useWord(m_slot), 1, __ATOMIC_ACQ_REL);
            m_slot = -1;
            return false;
        }
        // The writer's claim becomes the new current slot's own use, and the previous slot loses
        // its own. If slot 0 had one reader, its count goes from 2 to 1 here and reaches 0 at that
        // reader's end().
        const int32_t previous = __atomic_exchange_n(currentWord(), m_slot, __ATOMIC_ACQ_REL);
        if (isValidSlot(previous))
            __atomic_sub_fetch(useWord(previous), 1, __ATOMIC_ACQ_REL);
        m_lock->unlock();
    }
    m_slot = -1;
    return true;
}

} // namespace Zorlet
