#include "state/IdleStateMap.h"

#include <QDebug>

#include <atomic>
#include <cstddef>
#include <utility>

// ---------------------------------------------------------------- OperationRing

// A bounded queue of value operations with many producers and one consumer.
// Every slot carries a sequence number that says whose turn it is: a producer
// claims the next position with one compare-and-swap only when that slot's
// previous item has been taken, so a full ring refuses at once and never
// leaves a claimed slot behind; the consumer takes items strictly in the
// order their positions were claimed and stops at the first one whose
// producer is still writing (it comes out at the next run).
class IdleStateMap::OperationRing
{
public:
    struct Operation
    {
        int32_t kind = 0;
        State value;
        vyr::ref_ptr<Property> property;
    };

    OperationRing() : m_cells(new Cell[OperationSlots])
    {
        for (size_t i = 0; i < size_t(OperationSlots); ++i)
            m_cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(int32_t kind, Property* property, const State& value)
    {
        size_t position = m_writeIndex.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &m_cells[position % OperationSlots];
            const size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const std::ptrdiff_t lag = std::ptrdiff_t(sequence) - std::ptrdiff_t(position);
            if (lag == 0) {
                if (m_writeIndex.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                    break;
            } else if (lag < 0) {
                return false; // the slot still holds an item from one lap ago
            } else {
                position = m_writeIndex.load(std::memory_order_relaxed);
            }
        }
        cell->operation.kind = kind;
        cell->operation.value = value;
        cell->operation.property = property;
        cell->sequence.store(position + 1, std::memory_order_release);
        return true;
    }

    bool take(Operation& out)
    {
        const size_t position = m_readIndex.load(std::memory_order_relaxed);
        Cell& cell = m_cells[position % OperationSlots];
        if (cell.sequence.load(std::memory_order_acquire) != position + 1)
            return false;
        out.kind = cell.operation.kind;
        out.value = cell.operation.value;
        out.property = std::move(cell.operation.property);
        cell.operation.value = State();
        cell.sequence.store(position + OperationSlots, std::memory_order_release);
        m_readIndex.store(position + 1, std::memory_order_relaxed);
        return true;
    }

private:
    struct Cell
    {
        std::atomic<size_t> sequence{0};
        Operation operation;
    };

    std::unique_ptr<Cell[]> m_cells;
    alignas(64) std::atomic<size_t> m_writeIndex{0};
    alignas(64) std::atomic<size_t> m_readIndex{0};
};

// ---------------------------------------------------------------- CallQueue

// Deferred calls: a linked list whose producers are serialised by the map's
// mutex and whose one consumer takes no lock. The nodes up to and including
// divider have been consumed; the producer frees them on its next push, so
// the consumer never touches freed memory.
class IdleStateMap::CallQueue
{
public:
    CallQueue() : m_first(new Node)
    {
        m_divider.store(m_first, std::memory_order_relaxed);
        m_last.store(m_first, std::memory_order_relaxed);
    }

    ~CallQueue()
    {
        while (m_first) {
            Node* next = m_first->next;
            delete m_first;
            m_first = next;
        }
    }

    // Producer side; the caller holds the map's calls mutex.
    void push(std::function<void()> call)
    {
        Node* node = new Node;
        node->call = std::move(call);
        m_last.load(std::memory_order_relaxed)->next = node;
        m_last.store(node, std::memory_order_release);
        Node* divider = m_divider.load(std::memory_order_acquire);
        while (m_first != divider) {
            Node* passed = m_first;
            m_first = m_first->next;
            delete passed;
        }
    }

    // Consumer side: the next call, or false when none waits.
    bool take(std::function<void()>& call)
    {
        Node* divider = m_divider.load(std::memory_order_relaxed);
        if (divider == m_last.load(std::memory_order_acquire))
            return false;
        Node* next = divider->next;
        call = std::move(next->call);
        next->call = nullptr;
        m_divider.store(next, std::memory_order_release);
        return true;
    }

private:
    struct Node
    {
        std::function<void()> call;
        Node* next = nullptr;
    };

    Node* m_first; // producer only
    std::atomic<Node*> m_divider;
    std::atomic<Node*> m_last;
};

// ---------------------------------------------------------------- IdleStateMap

IdleStateMap::IdleStateMap(ITranslatorFactory* factory, StatePipe* pipe)
    : StateMap(factory, pipe, true)
    , m_operations(new OperationRing)
    , m_owner(std::this_thread::get_id())
    , m_calls(new CallQueue)
{
    setOwnerThread();
}

IdleStateMap::~IdleStateMap() = default;

bool IdleStateMap::enqueue(int32_t kind, Property* property, const State& value)
{
    if (!property)
        return false;
    if (m_operations->push(kind, property, value))
        return true;
    qWarning() << "IdleStateMap: change of" << property->name() << "refused:" << OperationSlots
               << "operations already wait for the owner thread";
    return false;
}

void IdleStateMap::setPropertyValue(Property* property, const State& value)
{
    if (isOwnerThread())
        StateMap::setPropertyValue(property, value);
    else
        enqueue(SetOperation, property, value);
}

void IdleStateMap::sendPropertyMessage(Property* property, const State& message)
{
    if (isOwnerThread())
        StateMap::sendPropertyMessage(property, message);
    else
        enqueue(ModifyOperation, property, message);
}

void IdleStateMap::propertyChanged(Property* property, const State& value)
{
    if (isOwnerThread())
        StateMap::propertyChanged(property, value);
    else
        enqueue(ChangedOperation, property, value);
}

void IdleStateMap::removeProperty(const char* path)
{
    removePropertyString(QByteArray(path ? path : ""));
}

void IdleStateMap::removePropertyString(const QByteArray& path)
{
    if (isOwnerThread()) {
        StateMap::removePropertyString(path);
        return;
    }
    // The path is copied: the caller's bytes may be gone by the time the
    // owner runs the call.
    defer([this, path]() { StateMap::removePropertyString(path); });
}

void IdleStateMap::defer(std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(m_callsMutex);
    m_calls->push(std::move(call));
}

void IdleStateMap::runQueued()
{
    // Until the queue is empty, so that calls queued meanwhile run too.
    std::function<void()> call;
    while (m_calls->take(call)) {
        call();
        call = nullptr;
    }
    applyQueuedOperations();
}

void IdleStateMap::applyQueuedOperations()
{
    OperationRing::Operation operation;
    while (m_operations->take(operation)) {
        switch (operation.kind) {
        case ChangedOperation:
            StateMap::propertyChanged(operation.property, operation.value);
            break;
        case SetOperation:
            StateMap::setPropertyValue(operation.property, operation.value);
            break;
        case ModifyOperation:
            StateMap::sendPropertyMessage(operation.property, operation.value);
            break;
        }
        operation.property.reset();
        operation.value = State();
    }
}
