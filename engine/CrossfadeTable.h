#pragma once
// The raised-cosine fade curve every splice of the time-stretch readers
// follows: 1024 entries from 0 to 1, looked up with linear interpolation.
//
//   const double in = CrossfadeTable::value(t, fadeLength);          // linear fade
//   const double inPower = std::sqrt(CrossfadeTable::value(t, n));    // equal power
//
// The table is built once for the process, before first use, and never
// changes afterwards, so any thread (the audio thread included) may read it.

#include <array>
#include <cstddef>

class CrossfadeTable
{
public:
    static constexpr int Size = 1024;

    // The fade at t of n samples (n at least 1): 0 before the start, 1 from
    // the end on. Inline: a splice looks it up twice a sample.
    static double value(double t, int n) noexcept
    {
        const Table& e = table();
        const double c = t / double(n < 1 ? 1 : n) * Size;
        if (!(c >= 0.0))
            return e[0];
        if (c >= Size - 1)
            return e[Size - 1];
        const int index = int(c);
        const double f = c - index;
        return e[std::size_t(index)] + f * (e[std::size_t(index) + 1] - e[std::size_t(index)]);
    }
    static double entry(int index) noexcept;

private:
    using Table = std::array<double, Size>;
    static Table build();
    // Built by the first lookup (thread-safe static initialisation); the
    // engine constructs its readers before audio runs, and their
    // constructors look once.
    static const Table& table() noexcept
    {
        static const Table t = build();
        return t;
    }
};
