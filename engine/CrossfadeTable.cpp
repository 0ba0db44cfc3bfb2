/*
 * Computes the fade curve and reads single entries, clamping indexes outside the table to its
 * ends.
 */
#include "engine/CrossfadeTable.h"

#include <cmath>

CrossfadeTable::Table CrossfadeTable::build()
{
    Table t{};
    const double pi = 3.14159265358979323846;
    for (int i = 1; i < Size - 1; ++i)
        t[size_t(i)] = 0.5 - 0.5 * std::cos(pi * i / Size);
    // The formula would leave entry 1023 just under 1, so the ends are set exactly.
    t[0] = 0.0;
    t[Size - 1] = 1.0;
    return t;
}

double CrossfadeTable::entry(int index) noexcept
{
    if (index <= 0)
        return table()[0];
    if (index >= Size - 1)
        return table()[Size - 1];
    return table()[size_t(index)];
}
