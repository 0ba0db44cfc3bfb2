#pragma once
// Frames as the deck's integer arithmetic takes them: cut toward zero and
// kept inside int (NaN is 0), so a far-off or broken value can never wrap.
//
//   const int delta = truncToInt(speed / c * position - position);

inline int truncToInt(double value) noexcept
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return int(value);
}
