#pragma once
// MIDI bytes written as a list of ints, so tables of cases read like the wire:
// B({0x90, 0x3C, 0x7F}).

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace miditest {

inline std::vector<uint8_t> B(std::initializer_list<int> v)
{
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(uint8_t(b));
    return out;
}

} // namespace miditest
