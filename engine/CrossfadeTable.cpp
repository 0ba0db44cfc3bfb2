#include "engine/CrossfadeTable.h"

#include <array>
#include <cmath>

namespace {

using Table = std::array<double, CrossfadeTable::Size>;

Table build()
{
    Table t{};
    const double pi = 3.14159265358979323846;
    for (int i = 1; i < CrossfadeTable::Size - 1; ++i)
        t[size_t(i)] = 0.5 - 0.5 * std::cos(pi * i / CrossfadeTable::Size);
    t[0] = 0.0;
    t[CrossfadeTable::Size - 1] = 1.0;
    return t;
}

// Built by the first lookup (thread-safe static initialisation); the engine
// constructs its readers before audio runs, and their constructors look once.
const Table& table() noexcept
{
    static const Table t = build();
    return t;
}

} // namespace

double CrossfadeTable::entry(int index) noexcept
{
    if (index <= 0)
        return table()[0];
    if (index >= Size - 1)
        return table()[Size - 1];
    return table()[size_t(index)];
}

double CrossfadeTable::value(double t, int n) noexcept
{
    const Table& e = table();
    const double c = t / double(n < 1 ? 1 : n) * Size;
    if (!(c >= 0.0))
        return e[0];
    if (c >= Size - 1)
        return e[Size - 1];
    const int index = int(c);
    const double f = c - index;
    return e[size_t(index)] + f * (e[size_t(index) + 1] - e[size_t(index)]);
}
