/*
 * Builds States on fresh buffers and compares them by content. deepCopy() goes through
 * fromBytes(), which goes through allocate(), so a copy shares no bytes with its source.
 */
#include "state/State.h"

#include <new>

State State::allocate(int32_t type, int32_t size)
{
    State s;
    // A negative size counts as 0; one byte is still allocated, so data() is not null.
    if (size < 0)
        size = 0;
    // The holder frees the array itself if it cannot allocate its count.
    s._data.reset(new char[size > 0 ? size : 1]());
    s._type = type;
    s._size = size;
    return s;
}

State State::fromBytes(int32_t type, const void* bytes, int32_t size)
{
    State s = allocate(type, size);
    if (size > 0 && bytes)
        std::memcpy(s._data.get(), bytes, size_t(size));
    return s;
}

bool State::operator==(const State& other) const noexcept
{
    if (_type != other._type || _size != other._size)
        return false;
    // Sharing one buffer settles equality without comparing bytes.
    if (_size <= 0 || _data.get() == other._data.get())
        return true;
    if (!_data || !other._data)
        return false;
    return std::memcmp(_data.get(), other._data.get(), size_t(_size)) == 0;
}

State State::deepCopy() const
{
    return fromBytes(_type, _data.get(), _size);
}
