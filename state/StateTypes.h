#pragma once
// The value-type codes of property values and the message codes that the
// state layer itself acts on. Each value type's byte layout belongs to its
// translator; message codes of 1000 and above are change requests that a
// translator turns into a new value.

#include <cstdint>

namespace StateType {
enum : int32_t {
    NormalizedFloat = 0,
    TwoState = 1,
    HoldAction = 2,
    TriggerAction = 3,
    StringList = 4,
    ChildList = 5,
    DeltaAction = 6,
    String = 7,
    Ping = 8,
    Integer = 9,
    BiLinear = 10,
    Time = 11,
    Meter = 12,
    Double = 13,
    ByteArray = 14,
    Assignment = 15,
    MidiInputAssignment = 16,
    MidiOutputAssignment = 17,
    KeyInputAssignment = 18,
    AssignmentInfo = 19,
    TimeCode = 20,
    TimeCodeLength = 21,
    Buffer = 22,
    WzParam = 23,

    FirstValueType = NormalizedFloat,
    LastValueType = WzParam,
};
} // namespace StateType

namespace StateMessage {
enum : int32_t {
    First = 1000,
    // A property's filter count changed by a signed 32-bit delta (+1 or -1).
    FilterCount = 4001,
};
} // namespace StateMessage

// Filter stages: when a Property::Filter is asked.
namespace FilterStage {
enum : int32_t {
    Set = 1,     // before a value is stored; the filter sees the value
    Message = 2, // before a change message is translated; the filter sees the message
};
} // namespace FilterStage
