#pragma once
// Small numeric guards shared by the translators. Positions and payloads come
// from files and messages, so NaN and out-of-range numbers must land inside
// the documented range instead of reaching a float-to-int conversion.

#include <cmath>
#include <cstdint>
#include <limits>

namespace vyr {

// x clamped to 0..1; NaN counts as 0.
inline float clampUnit(float x) noexcept
{
    if (!(x > 0.0f))
        return 0.0f;
    return x < 1.0f ? x : 1.0f;
}

// x truncated toward zero into a signed 32-bit integer, saturating at the
// ends of the range; NaN gives 0.
inline int32_t saturatingInt(double x) noexcept
{
    if (std::isnan(x))
        return 0;
    if (x <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (x >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(x);
}

// a + b without wrapping: the result stops at the ends of the int32 range.
inline int32_t saturatingAdd(int32_t a, int32_t b) noexcept
{
    const int64_t sum = int64_t(a) + int64_t(b);
    if (sum > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(sum);
}

} // namespace vyr
