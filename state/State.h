#pragma once
// The typed value of a property: a value-type or message code, a byte count
// and a byte buffer shared by reference count.
//
//   State s = State::allocate(StateType::Float, 4);  // builder: owns fresh bytes
//   State t = s;                                     // shares the bytes, no allocation
//   State u = s.deepCopy();                          // own copy of the bytes
//
// Copies may be made, kept and dropped on any thread. Bytes are never changed
// in place once a State has been stored, sent or handed to observers: derive
// new values in a deep copy or a freshly built State. A State that two
// threads can reach at once (the value inside a Property) is guarded by its
// owner's lock.

#include <boost/shared_array.hpp>

#include <cstdint>
#include <cstring>

class State
{
public:
    // Codes outside the value-type table.
    enum : int32_t {
        Unset = -1,
        FilterCounts = -10,     // internal record of a Property's two filter counts
        FirstMessage = 1000,    // codes from here on are change messages
        FilterCountMessage = 4001,
    };

    State() noexcept = default;
    State(const State& other) noexcept = default;
    State& operator=(const State& other) noexcept
    {
        // shared_array takes the new share before dropping the old one, so
        // self-assignment keeps the buffer alive.
        _type = other._type;
        _size = other._size;
        _data = other._data;
        return *this;
    }

    // Builder: a State of the given code with size fresh, zeroed bytes.
    static State allocate(int32_t type, int32_t size);
    // Builder: a State holding a copy of size bytes at bytes.
    static State fromBytes(int32_t type, const void* bytes, int32_t size);

    bool operator==(const State& other) const noexcept;
    bool operator!=(const State& other) const noexcept { return !(*this == other); }

    State deepCopy() const;
    void releaseData() noexcept { _data.reset(); }

    bool isUnset() const noexcept { return _type == Unset; }
    bool isMessage() const noexcept { return _type >= FirstMessage; }
    int32_t type() const noexcept { return _type; }
    int32_t size() const noexcept { return _size; }
    const char* data() const noexcept { return _data.get(); }
    // Writable bytes, for builders filling a State they have just allocated.
    char* mutableData() noexcept { return _data.get(); }
    // Number of holders of the buffer (diagnostics and tests).
    long shareCount() const noexcept { return _data.use_count(); }

    int32_t _type = Unset;
    int32_t _size = 0;
    boost::shared_array<char> _data;
};

// A change that waits for an answer: the filter stage and the held value.
struct StagedState
{
    StagedState() = default;
    StagedState(int32_t stage, const State& state) : stage(stage), state(state) {}
    int32_t stage = 0;
    State state;
};
