#pragma once
// The largest step from one sample to the next in a stretch of a rendered
// signal: how the audio tests tell a click from the music's own movement.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace testsupport {

// Steps into samples from..to-1 (each against the sample before it); the
// stretch is clipped to the signal.
inline double largestStep(const std::vector<double>& x, long from, long to = std::numeric_limits<long>::max())
{
    double m = 0.0;
    for (long n = std::max(from, 1L); n < std::min(to, long(x.size())); ++n)
        m = std::max(m, std::fabs(x[std::size_t(n)] - x[std::size_t(n - 1)]));
    return m;
}

} // namespace testsupport
