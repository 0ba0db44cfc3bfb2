#pragma once
// Bounds-checked little-endian access to packed value layouts. Values are
// read and written only through these helpers, never by casting structs, so
// a short value from a file or a message is refused instead of over-read.
//
//   int32_t index;
//   if (!vyr::readLE(state, 0, index)) { qWarning() << "short value"; return; }

#include "state/State.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vyr {

template <class T>
inline bool readLE(const char* bytes, int64_t size, int64_t offset, T& out) noexcept
{
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    if (!bytes || offset < 0 || size < 0 || offset + int64_t(sizeof(T)) > size)
        return false;
    std::memcpy(&out, bytes + offset, sizeof(T)); // this platform is little-endian
    return true;
}

template <class T>
inline bool readLE(const State& s, int64_t offset, T& out) noexcept
{
    return readLE(s.data(), s.size(), offset, out);
}

template <class T>
inline bool writeLE(char* bytes, int64_t size, int64_t offset, const T& value) noexcept
{
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    if (!bytes || offset < 0 || offset + int64_t(sizeof(T)) > size)
        return false;
    std::memcpy(bytes + offset, &value, sizeof(T));
    return true;
}

template <class T>
inline bool writeLE(State& s, int64_t offset, const T& value) noexcept
{
    return writeLE(s.mutableData(), s.size(), offset, value);
}

// A State of the given code holding one plain value: the layout of most
// change messages. Pass flags as uint8_t, so the byte is 0 or 1.
template <class T>
inline State makeValueState(int32_t type, const T& value)
{
    State s = State::allocate(type, int32_t(sizeof(T)));
    writeLE(s, 0, value);
    return s;
}

} // namespace vyr
