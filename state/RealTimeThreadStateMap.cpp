/*
 * Decides on which thread a property change is applied and an outgoing message is sent. Set,
 * modify and assign calls on a registered property made off the owner thread are parked in
 * m_pending until applyPending runs them in order; others apply at once on the caller. Outgoing
 * messages pass through route, which either sends directly or puts them into a queue chosen by the
 * calling thread, where they stay until flushQueues drains it.
 */
#include "state/RealTimeThreadStateMap.h"

#include <QDebug>

#include <algorithm>

RealTimeThreadStateMap::RealTimeThreadStateMap(ITranslatorFactory* factory, StatePipe* pipe,
                                               bool emitTranslatorSignals)
    : StateMap(factory, pipe, emitTranslatorSignals), m_realTimeQueue(new PingPongQueue(this))
{
}

RealTimeThreadStateMap::~RealTimeThreadStateMap()
{
    // The queues were built with a pointer to this map, so they go while its members and base are
    // still intact.
    m_realTimeQueue.reset();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_threadQueues.clear();
    }
    m_realTimeProperties.clear();
    m_pending.clear();
}

// ---------------------------------------------------------------- real-time properties

void RealTimeThreadStateMap::addRealTimeProperty(Property* property)
{
    if (!property)
        return;
    std::unique_lock<std::shared_mutex> lock(m_realTimeMutex);
    m_realTimeProperties.emplace_back(property);
}

bool RealTimeThreadStateMap::isRealTimeProperty(Property* property) const
{
    std::shared_lock<std::shared_mutex> lock(m_realTimeMutex);
    return std::any_of(m_realTimeProperties.begin(), m_realTimeProperties.end(),
                       [property](const vyr::ref_ptr<Property>& p) { return p.get() == property; });
}

// True means the call was taken over and the caller must not apply it as well.
bool RealTimeThreadStateMap::queueForOwner(int32_t kind, Property* property, const State& state)
{
    // The owner itself never reads the list: its changes always apply at once.
    if (std::this_thread::get_id() == ownerThread() || !isRealTimeProperty(property))
        return false;
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending.push_back(QueuedCall{vyr::ref_ptr<Property>(property), state, kind});
    return true;
}

bool RealTimeThreadStateMap::set(const char* path, const State& value)
{
    vyr::ref_ptr<Property> p = property(path);
    // A parked set reports true before any filter has seen it; a veto in applyPending no longer
    // reaches the caller.
    if (queueForOwner(SetCall, p, value))
        return true;
    return p->setValue(value, p->hasLocalFilters());
}

void RealTimeThreadStateMap::modify(const char* path, const State& message)
{
    vyr::ref_ptr<Property> p = property(path);
    if (queueForOwner(ModifyCall, p, message))
        return;
    p->receiveMessage(message, p->hasLocalFilters());
}

void RealTimeThreadStateMap::setQueued(const char* path, const State& value)
{
    vyr::ref_ptr<Property> p = property(path);
    // Stored without asking the filters on both routes, here and in applyPending.
    if (queueForOwner(AssignCall, p, value))
        return;
    p->assignState(value, true);
}

void RealTimeThreadStateMap::applyPending()
{
    std::vector<QueuedCall> taken;
    {
        std::unique_lock<std::mutex> lock(m_pendingMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return; // a writer is at work: its call comes next time
        // The swap leaves an empty list, so calls parked while these are applied wait for the next
        // run instead of extending this one.
        taken.swap(m_pending);
    }
    // Applied outside the lock: writers never wait for the owner's observers.
    for (QueuedCall& call : taken) {
        Property* p = call.property.get();
        switch (call.kind) {
        case AssignCall:
            p->assignState(call.state, true);
            break;
        case SetCall:
            // The flag is read now, not when the call was parked, so it reflects filters added or
            // removed in between.
            p->setValue(call.state, p->hasLocalFilters());
            break;
        case ModifyCall:
            p->receiveMessage(call.state, p->hasLocalFilters());
            break;
        }
    }
}

int RealTimeThreadStateMap::pendingCount() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return int(m_pending.size());
}

// ---------------------------------------------------------------- channel output

void RealTimeThreadStateMap::route(int32_t kind, const char* path, const State& value)
{
    const std::thread::id self = std::this_thread::get_id();
    auto sendNow = [&]() {
        switch (kind) {
        // Qualified, because a plain sendChanged would call this class's own and come back into
        // route without end.
        case PingPongQueue::ChangedMessage: StateMap::sendChanged(path, value); break;
        case PingPongQueue::SetMessage: StateMap::sendSet(path, value); break;
        case PingPongQueue::ModifyMessage: StateMap::sendModify(path, value); break;
        }
    };
    auto pushTo = [&](PingPongQueue& queue) {
        switch (kind) {
        case PingPongQueue::ChangedMessage: queue.pushChanged(path, value); break;
        case PingPongQueue::SetMessage: queue.pushSet(path, value); break;
        case PingPongQueue::ModifyMessage: queue.pushModify(path, value); break;
        }
    };
    // Tested before the owner: a thread that is both sends directly.
    if (self == lastThread()) {
        sendNow();
    } else if (self == ownerThread()) {
        // Reached without m_queueMutex, so the owner does not wait for that lock while flushQueues
        // holds it.
        pushTo(*m_realTimeQueue);
    } else if (isKnownThread(self)) {
        sendNow();
    } else {
        // Held through the push, so removeThreadQueue cannot destroy the queue in the middle of
        // it.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        std::unique_ptr<PingPongQueue>& queue = m_threadQueues[self];
        if (!queue)
            queue.reset(new PingPongQueue(this));
        pushTo(*queue);
    }
}

void RealTimeThreadStateMap::sendChanged(const char* path, const State& value)
{
    route(PingPongQueue::ChangedMessage, path, value);
}

void RealTimeThreadStateMap::sendSet(const char* path, const State& value)
{
    route(PingPongQueue::SetMessage, path, value);
}

void RealTimeThreadStateMap::sendModify(const char* path, const State& message)
{
    route(PingPongQueue::ModifyMessage, path, message);
}

// ---------------------------------------------------------------- queues

void RealTimeThreadStateMap::removeThreadQueue(std::thread::id thread)
{
    // Declared before the lock, so on return the mutex is released first and the queue is
    // destroyed outside it.
    std::unique_ptr<PingPongQueue> removed;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    auto it = m_threadQueues.find(thread);
    if (it == m_threadQueues.end())
        return;
    removed = std::move(it->second);
    m_threadQueues.erase(it);
}

bool RealTimeThreadStateMap::hasThreadQueue(std::thread::id thread) const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_threadQueues.count(thread) != 0;
}

void RealTimeThreadStateMap::flushQueues()
{
    // The drains send through the routing above; from any other thread the
    // messages would go back into a queue, under the lock the drain holds.
    const std::thread::id self = std::this_thread::get_id();
    if (self != lastThread() && !isKnownThread(self)) {
        qWarning() << "RealTimeThreadStateMap::flushQueues: called on a thread that has not registered"
                      " with the map; nothing sent";
        return;
    }
    // Held over all drains, so threads with a queue of their own wait in route meanwhile. No order
    // is kept between queues: the owner's messages go last even if they were queued first.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    for (auto& entry : m_threadQueues)
        entry.second->drain();
    m_realTimeQueue->drain();
}
