#pragma once
// Channel messages (changed, set, modify) that one thread produced and another
// thread sends on later. One producer appends without locking; one consumer
// at a time drains. Draining reduces the messages before they reach the map's
// channel: per path, a changed or set message makes the older ones
// superfluous, and consecutive messages that the property's translator calls
// mergeable shrink to the later one. Paths are sent in ascending byte order.
//
//   PingPongQueue queue(map);
//   queue.pushModify("/Engine/Deck1/Deck/Key", step);   // producer thread
//   queue.drain();                                       // a thread that may send
//
// The producer writes first and last; the consumer writes divider; last and
// divider are handed over atomically, so neither side waits. Nodes the
// consumer has passed are freed by the producer on its next push, never by
// the consumer. Each push allocates one message and one node.

#include "state/State.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>
#include <string>

class StateMap;

class PingPongQueue
{
public:
    enum Kind : int32_t { ChangedMessage = 0, SetMessage = 1, ModifyMessage = 2 };

    explicit PingPongQueue(StateMap* map);
    virtual ~PingPongQueue();
    PingPongQueue(const PingPongQueue&) = delete;
    PingPongQueue& operator=(const PingPongQueue&) = delete;

    // Producer side: one thread only.
    virtual void pushChanged(const char* path, const State& value) { push(ChangedMessage, path, value); }
    virtual void pushSet(const char* path, const State& value) { push(SetMessage, path, value); }
    virtual void pushModify(const char* path, const State& message) { push(ModifyMessage, path, message); }

    // Consumer side: one thread at a time. Sends every message present
    // through the map's sendChanged/sendSet/sendModify; discards them when
    // the map is gone.
    void drain();

private:
    struct Message
    {
        int32_t kind;
        State state;
        std::string path;
    };
    struct Node
    {
        Message* message = nullptr; // owned while the node is after divider
        Node* next = nullptr;
    };

    void push(int32_t kind, const char* path, const State& value);

    const vyr::weak_ref<StateMap> m_map;
    Node* m_first; // producer only
    std::atomic<Node*> m_divider;
    std::atomic<Node*> m_last;
};
