#pragma once
// The outgoing byte sink of a state channel: takes one whole framed message
// (length field included) per call. Called on the sending thread; a pipe that
// several threads send through guards itself. Owned outside the channel and
// must outlive it.

#include <cstdint>

class StatePipe
{
public:
    virtual ~StatePipe() = default;
    virtual void write(const char* bytes, int32_t length) = 0;
};
