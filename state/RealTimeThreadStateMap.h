#pragma once
// A state map for an engine that runs on a real-time thread, the map's owner
// (StateMap::setOwnerThread, called at every buffer). Three rules keep the
// owner from waiting on anybody:
//  - changes that other threads make to properties registered with
//    addRealTimeProperty() are queued; the owner applies them in
//    applyPending(), in arrival order;
//  - channel output the owner produces goes into its own PingPongQueue;
//  - channel output of a thread that has not registered with the map
//    (StateMap::registerThread) goes into a PingPongQueue of that thread.
// A registered thread empties all queues into the channel with flushQueues().
//
//   map->addRealTimeProperty(map->property("/Engine/Deck1/Deck/ExternalControl"));
//   // audio thread, each buffer:  map->setOwnerThread(); map->applyPending();
//   // a registered worker:        map->flushQueues();
//
// Writers of queued changes take turns on a mutex; applyPending() only tries
// it and skips its turn while a writer is at work.

#include "state/PingPongQueue.h"
#include "state/StateMap.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

class RealTimeThreadStateMap : public StateMap
{
public:
    RealTimeThreadStateMap(ITranslatorFactory* factory, StatePipe* pipe, bool emitTranslatorSignals);
    ~RealTimeThreadStateMap() override;

    // Queued (and true) for a registered property on any thread but the owner.
    bool set(const char* path, const State& value) override;
    void modify(const char* path, const State& message) override;
    // Stores a value without filters and notifies, queued like set().
    virtual void setQueued(const char* path, const State& value);

    // Routed by the calling thread (see above).
    void sendChanged(const char* path, const State& value) override;
    void sendSet(const char* path, const State& value) override;
    void sendModify(const char* path, const State& message) override;

    void addRealTimeProperty(Property* property);
    bool isRealTimeProperty(Property* property) const;
    // Deletes a thread's queue with the messages it still holds.
    void removeThreadQueue(std::thread::id thread);
    bool hasThreadQueue(std::thread::id thread) const;

    // Owner thread: applies the queued changes.
    void applyPending();
    int pendingCount() const;
    // A registered thread: sends what every queue holds, the other threads'
    // queues in ascending order of thread identifier, then the owner's.
    void flushQueues();

private:
    enum CallKind : int32_t { AssignCall = 0, SetCall = 1, ModifyCall = 2 };
    struct QueuedCall
    {
        vyr::ref_ptr<Property> property;
        State state;
        int32_t kind;
    };

    // True when the change was queued for the owner.
    bool queueForOwner(int32_t kind, Property* property, const State& state);
    void route(int32_t kind, const char* path, const State& value);

    mutable std::mutex m_pendingMutex; // writers lock it, the owner only tries
    std::vector<QueuedCall> m_pending;

    mutable std::shared_mutex m_realTimeMutex;
    std::vector<vyr::ref_ptr<Property>> m_realTimeProperties;

    std::unique_ptr<PingPongQueue> m_realTimeQueue;

    mutable std::mutex m_queueMutex; // guards m_threadQueues and every drain
    std::map<std::thread::id, std::unique_ptr<PingPongQueue>> m_threadQueues;
};
