#pragma once
// Hands the latest version of a block of data from one process to another
// through shared memory: a writer fills a fresh slot (starting from a copy of
// the latest one) and publishes it; readers always get the latest complete
// slot and never see one being written.
//
//   char* block = ...;                         // mapped by the caller, memorySize(n, size) bytes
//   auto* writer = Zorlet::SharedMemoryHandler::create(2, 4096, block, "DeckView");
//   if (char* p = writer->beginWrite()) { fill(p); writer->end(); }
//   // in the other process, with the same count, slot size and name:
//   auto* reader = Zorlet::SharedMemoryHandler::attach(2, 4096, itsBlock, "DeckView");
//   if (const char* p = reader->beginRead()) { use(p); reader->end(); }
//
// Layout (32-bit values in the machine's byte order): the index of the
// current slot, then per slot its use count and slotSize payload bytes. A
// slot is free at use count 0; being current holds one count and every
// reader or writer working on it one more. Index changes happen under the
// named lock; use counts change atomically, so a reader ends without it.
//
// One handler serves one activity at a time: a process that reads and writes
// at once uses two. Each begin that returned an address is followed by
// exactly one end(). A handler is used by one thread at a time.

#include <QObject>
#include <QString>

#include <cstdint>

namespace Zorlet {

class NamedLock;

class SharedMemoryHandler : public QObject
{
    Q_OBJECT
public:
    // Bytes the block needs: (count + 1) * (slotSize + 4) + 4; -1 when the
    // arguments are negative or the size does not fit 32 bits.
    static int32_t memorySize(int32_t count, int32_t slotSize);

    // The side that owns the block: creates the named lock and sets the
    // block up (no slot in use but slot 0, which is current). Null with a
    // warning when the lock cannot be created or the arguments are unusable.
    static SharedMemoryHandler* create(int32_t count, int32_t slotSize, char* memory, const QString& name);
    // The other side: opens the named lock and leaves the block as it is.
    static SharedMemoryHandler* attach(int32_t count, int32_t slotSize, char* memory, const QString& name);
    ~SharedMemoryHandler() override;

    // The latest complete payload, pinned until end(); null when the block
    // holds no valid current slot.
    const char* beginRead();
    // A free slot holding a copy of the latest payload, published by end();
    // null when every slot is in use or the block holds no valid current slot.
    // Both begins answer null (logged) when the named lock cannot be taken.
    char* beginWrite();
    // Ends a read, or publishes a write; false (logged) when the lock could
    // not be taken to publish, and then the written slot is given back.
    bool end();

    int32_t count() const noexcept { return m_count; }
    int32_t slotSize() const noexcept { return m_slotSize; }
    NamedLock* lock() const noexcept { return m_lock; }

    // For diagnostics and tests: the current slot index and a slot's use count.
    int32_t currentSlot() const;
    int32_t useCount(int32_t slot) const;

private:
    enum Mode : int32_t { Idle = 0, Reading = 1, Writing = 2 };

    SharedMemoryHandler(int32_t count, int32_t slotSize, char* memory, NamedLock* lock);
    bool takeLock(const char* operation);
    static bool checkArguments(const char* function, int32_t count, int32_t slotSize, const char* memory);

    int32_t* currentWord() const;
    int32_t* useWord(int32_t slot) const;
    char* payload(int32_t slot) const;
    bool isValidSlot(int32_t slot) const noexcept { return slot >= 0 && slot < m_slotCount; }

    char* const m_memory;
    const int32_t m_count;
    const int32_t m_slotCount;
    const int32_t m_slotSize;
    NamedLock* const m_lock;
    Mode m_mode = Idle;
    int32_t m_slot = -1;
};

} // namespace Zorlet
