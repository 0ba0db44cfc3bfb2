#include "gui/IndexPool.h"

#include <QSharedData>

#include <algorithm>

namespace {

constexpr int32_t TableStep = 1024;

struct Slot
{
    int32_t next = 0;
    int32_t previous = 0;
    bool free = false;
};

} // namespace

class IndexPoolData : public QSharedData
{
public:
    int32_t maximum = -1;
    int32_t firstFree = 0;
    int32_t lastFree = 0;
    int32_t firstUsed = 0;
    int32_t lastUsed = 0;
    int32_t freeCount = 0;
    // Slot 0 ends every list and is never handed out. QVector shares the
    // table between copies until one writes.
    QVector<Slot> slots;

    bool bounded() const { return maximum >= 0; }
    // Makes room for one more slot in steps, so the table is not copied at
    // every growth; a bounded table never grows past maximum + 1.
    void reserveOneMore()
    {
        if (slots.size() < slots.capacity())
            return;
        int capacity = slots.capacity() + TableStep;
        if (bounded())
            capacity = std::min(capacity, maximum + 1);
        slots.reserve(std::max(capacity, slots.size() + 1));
    }
    // Takes id out of the list that first and last bound (the free or the used one).
    void unlink(int32_t id, int32_t& first, int32_t& last)
    {
        Slot& slot = slots[id];
        if (slot.previous)
            slots[slot.previous].next = slot.next;
        else
            first = slot.next;
        if (slot.next)
            slots[slot.next].previous = slot.previous;
        else
            last = slot.previous;
    }
    void append(int32_t id, int32_t& first, int32_t& last)
    {
        Slot& slot = slots[id];
        slot.next = 0;
        slot.previous = last;
        if (last)
            slots[last].next = id;
        else
            first = id;
        last = id;
    }
    void takeFree(int32_t id)
    {
        unlink(id, firstFree, lastFree);
        --freeCount;
    }
    void markUsed(int32_t id)
    {
        slots[id].free = false;
        append(id, firstUsed, lastUsed);
    }
};

IndexPool::IndexPool(int32_t maximum) : d(new IndexPoolData)
{
    d->maximum = maximum < 0 ? -1 : maximum;
    d->slots.reserve(d->bounded() ? std::min(d->maximum + 1, TableStep) : TableStep);
    d->slots.append(Slot{});
}

IndexPool::IndexPool(const IndexPool& other) = default;
IndexPool& IndexPool::operator=(const IndexPool& other) = default;
IndexPool::~IndexPool() = default;

int32_t IndexPool::maximum() const
{
    return d->maximum;
}

int32_t IndexPool::allocate()
{
    int32_t id = d->firstFree;
    if (id) {
        d->takeFree(id);
    } else {
        id = int32_t(d->slots.size());
        if (d->bounded() && id > d->maximum)
            return 0;
        d->reserveOneMore();
        d->slots.append(Slot{});
    }
    d->markUsed(id);
    return id;
}

bool IndexPool::claim(int32_t id)
{
    if (id <= 0 || (d->bounded() ? id > d->maximum : id > MaxUnboundedClaim))
        return false;
    if (id < d->slots.size() && !d->slots.at(id).free)
        return false;
    // One reservation for the whole run of new slots: growing a step at a
    // time would copy the table once per step on the way to a high id.
    if (d->slots.capacity() <= id)
        d->slots.reserve(id + 1);
    while (d->slots.size() <= id) {
        const int32_t added = int32_t(d->slots.size());
        d->slots.append(Slot{});
        d->slots[added].free = true;
        d->append(added, d->firstFree, d->lastFree);
        ++d->freeCount;
    }
    d->takeFree(id);
    d->markUsed(id);
    return true;
}

void IndexPool::release(int32_t id)
{
    if (isFree(id))
        return;
    IndexPoolData& data = *d;
    data.unlink(id, data.firstUsed, data.lastUsed);

    // At the head of the free list: handed out again first.
    Slot& slot = data.slots[id];
    slot.free = true;
    slot.previous = 0;
    slot.next = data.firstFree;
    if (data.firstFree)
        data.slots[data.firstFree].previous = id;
    else
        data.lastFree = id;
    data.firstFree = id;
    ++data.freeCount;
}

bool IndexPool::isFree(int32_t id) const
{
    if (id <= 0 || id >= d->slots.size())
        return true;
    return d->slots.at(id).free;
}

int IndexPool::count() const
{
    return int(d->slots.size()) - d->freeCount - 1;
}

IndexPool::const_iterator& IndexPool::const_iterator::operator++()
{
    m_id = m_data->slots.at(m_id).next;
    return *this;
}

IndexPool::const_iterator IndexPool::begin() const
{
    return const_iterator(d.constData(), d->firstUsed);
}

IndexPool::const_iterator IndexPool::end() const
{
    return const_iterator(d.constData(), 0);
}
