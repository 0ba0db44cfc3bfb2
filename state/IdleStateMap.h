#pragma once
// A state map that belongs to one thread, its owner (the thread that built
// it). Whole values, change messages and value reports that translators and
// properties hand to it on other threads are queued, and so are removals of
// properties; the owner applies them in one batch when it calls runQueued()
// from its idle processing: first every removal, then the value operations
// in the order they were queued. Look-ups, the channel inputs and direct
// Property::setValue calls still run at once on the calling thread, and on
// the owner thread the map behaves like a plain StateMap.
//
//   vyr::ref_ptr<IdleStateMap> map(new IdleStateMap(factory, nullptr));
//   // any thread:  translator->setState(value);   -> queued
//   // owner idle:  map->runQueued();              -> stored, observers told
//
// Queuing allocates nothing and takes no lock: up to OperationSlots
// operations wait between two runs, each holding a reference to its
// property; a change that finds the queue full is refused with a warning.
// Removals allocate one node each and are serialised among their producers
// by a small mutex. runQueued() belongs to the owner thread alone.

#include "state/StateMap.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class IdleStateMap : public StateMap
{
public:
    static constexpr int OperationSlots = 1024;

    IdleStateMap(ITranslatorFactory* factory, StatePipe* pipe);
    ~IdleStateMap() override;

    void setPropertyValue(Property* property, const State& value) override;
    void sendPropertyMessage(Property* property, const State& message) override;
    void propertyChanged(Property* property, const State& value) override;
    void removeProperty(const char* path) override;
    void removePropertyString(const QByteArray& path) override;

    // Runs the queued removals, then applies the queued value operations.
    virtual void runQueued();

    // The thread that built the map; setOwnerThread() does not move it.
    std::thread::id ownerThread() const noexcept { return m_owner; }
    bool isOwnerThread() const noexcept { return std::this_thread::get_id() == m_owner; }

protected:
    enum OperationKind : int32_t { ChangedOperation = 0, SetOperation = 1, ModifyOperation = 2 };
    // Queues an operation for the owner; false (with a warning) when the queue is full.
    bool enqueue(int32_t kind, Property* property, const State& value);

private:
    class OperationRing;
    class CallQueue;

    void applyQueuedOperations();
    void defer(std::function<void()> call);

    std::unique_ptr<OperationRing> m_operations;
    const std::thread::id m_owner;
    std::unique_ptr<CallQueue> m_calls;
    std::mutex m_callsMutex; // serialises the producers of m_calls
};
