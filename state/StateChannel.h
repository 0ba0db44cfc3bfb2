#pragma once
// The base of every state map: its link to a peer that holds a copy of the
// same tree. Outgoing changes are packed into framed byte messages for the
// pipe; messages that arrive through the channel's handlers are turned back
// into calls of the four channel slots, which the map implements.
//
// Without a pipe nothing is serialised: a set is applied at once to this
// channel's own slot set(), every other kind goes nowhere.
//
// Frame, little-endian, no padding:
//   int32 length (bytes that follow), int32 kind, int32 pathLength, path bytes,
//   then for kinds other than Request: int32 type, int32 size, size bytes.
//
// Thread safety: send() may run on several threads at once (each thread packs
// into its own buffer). processMessageHandler() applies messages on the
// calling thread.

#include "state/State.h"
#include "state/refcounted.h"

#include <cstdint>
#include <mutex>
#include <vector>

class MessageHandler;
class StatePipe;

class StateChannel : public vyr::refcounted
{
public:
    enum Kind : int32_t { Set = 1, Modify = 2, Request = 3, Changed = 4 };
    static constexpr uint32_t MaxPathLength = 65535;
    static constexpr uint32_t MaxValueSize = 1u << 20;

    explicit StateChannel(StatePipe* pipe = nullptr);
    ~StateChannel() override;

    // Channel input, implemented by the map.
    virtual bool set(const char* path, const State& value) = 0;
    virtual void modify(const char* path, const State& message) = 0;
    virtual void get(const char* path, State& value) = 0;
    virtual void changed(const char* path, const State& value) = 0;

    // Channel output.
    void send(int32_t kind, const char* path, const State& value);
    virtual void sendChanged(const char* path, const State& value) { send(Changed, path, value); }
    virtual void sendSet(const char* path, const State& value) { send(Set, path, value); }
    virtual void sendModify(const char* path, const State& message) { send(Modify, path, message); }
    void sendRequest(const char* path) { send(Request, path, State()); }

    StatePipe* pipe() const { return m_pipe; }

    // Handlers are owned elsewhere and must outlive the channel or be removed.
    void addMessageHandler(MessageHandler* handler);
    void removeMessageHandler(MessageHandler* handler);

    // Takes up to max messages (-1: all) from the handler and applies them;
    // returns how many were taken, dropped ones included.
    int32_t processMessageHandler(MessageHandler* handler, int32_t max);
    // collect() and process every handler in turn; returns the sum.
    int32_t processMessages();

private:
    StatePipe* const m_pipe;
    mutable std::mutex m_handlersMutex;
    std::vector<MessageHandler*> m_handlers;
};
