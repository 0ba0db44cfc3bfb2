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

// The fewest bytes a value of the type needs for its layout, or -1 for a code
// outside the value-type table. Values that come from outside (state files,
// messages) are refused when they are shorter: the readers of each type
// assume its full layout. Types with a variable tail (lists, texts, paths)
// need their fixed head; the controller assignments of codes 16 to 18 need
// their own block (80, 36 and 40 bytes) and the plain assignment's behind it,
// since every reader and message of theirs assumes both.
constexpr int32_t minimumSize(int32_t type) noexcept
{
    switch (type) {
    case NormalizedFloat: return 76;
    case TwoState:
    case HoldAction:
    case TriggerAction: return 144;
    case StringList: return 29;        // the head, no entries, the end byte
    case ChildList: return 0;          // size 0 is the empty list
    case DeltaAction: return 16;
    case String: return 0;             // size 0 or 1 is the empty text
    case Ping: return 8;
    case Integer: return 12;
    case BiLinear: return 80;
    case Time: return 6;
    case Meter: return 16;
    case Double: return 8;
    case ByteArray: return 0;
    case Assignment: return 217;            // the block and the path's zero byte
    case MidiInputAssignment: return 80 + 217;
    case MidiOutputAssignment: return 36 + 217;
    case KeyInputAssignment: return 40 + 217;
    case AssignmentInfo: return 17;
    case TimeCode:
    case TimeCodeLength: return 12;
    case Buffer: return 4;
    case WzParam: return 20;
    default: return -1;
    }
}

// True when a value of the type may have size bytes: a known type and at
// least its minimum size. (A child list's entries are checked by its parser.)
constexpr bool sizeFits(int32_t type, int32_t size) noexcept
{
    const int32_t needed = minimumSize(type);
    return needed >= 0 && size >= needed;
}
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
