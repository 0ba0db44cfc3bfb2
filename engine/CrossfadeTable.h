#pragma once
// The raised-cosine fade curve every splice of the time-stretch readers
// follows: 1024 entries from 0 to 1, looked up with linear interpolation.
//
//   const double in = CrossfadeTable::value(t, fadeLength);          // linear fade
//   const double inPower = std::sqrt(CrossfadeTable::value(t, n));    // equal power
//
// The table is built once for the process, before first use, and never
// changes afterwards, so any thread (the audio thread included) may read it.

class CrossfadeTable
{
public:
    static constexpr int Size = 1024;

    // The fade at t of n samples (n at least 1): 0 before the start, 1 from
    // the end on.
    static double value(double t, int n) noexcept;
    static double entry(int index) noexcept;
};
