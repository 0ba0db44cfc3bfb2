#pragma once
// Readings of a stereo block for the audio thread (no allocation, no lock).
//
//   const double level = stereoLevel(left, right, count, useRms);   // a meter's reading
//   if (exactSilence(left, right, count)) ...                       // every sample zero

#include <cmath>
#include <cstddef>

// The level as the channel and master meters read it: the larger
// channel's RMS, or the largest magnitude of either channel, so that a block
// of negative samples reads its peak too. A sample that is not a number is
// passed over.
inline double stereoLevel(const double* left, const double* right, std::size_t count, bool rms) noexcept
{
    if (count == 0)
        return 0.0;
    if (rms) {
        double l = 0.0, r = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            l += left[i] * left[i];
            r += right[i] * right[i];
        }
        return std::sqrt((l < r ? r : l) / double(count));
    }
    // Four running maxima, so that no sample waits for the one before it;
    // the largest is the same whatever the order.
    auto keep = [](double largest, double sample) { return largest < sample ? sample : largest; };
    double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        m0 = keep(m0, std::fabs(left[i]));
        m1 = keep(m1, std::fabs(left[i + 1]));
        m2 = keep(m2, std::fabs(right[i]));
        m3 = keep(m3, std::fabs(right[i + 1]));
    }
    for (; i < count; ++i) {
        m0 = keep(m0, std::fabs(left[i]));
        m2 = keep(m2, std::fabs(right[i]));
    }
    return keep(keep(m0, m1), keep(m2, m3));
}

// True when every sample of both channels is zero (either sign). No early
// exit, so that the loop vectorises: a silent block, the case this serves,
// is read whole anyway.
inline bool exactSilence(const double* left, const double* right, std::size_t count) noexcept
{
    bool sound = false;
    for (std::size_t i = 0; i < count; ++i)
        sound |= (left[i] != 0.0) | (right[i] != 0.0);
    return !sound;
}
