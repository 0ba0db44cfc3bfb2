#pragma once
// Pitch measurement for the time-stretch tests.

#include <cmath>
#include <cstddef>
#include <vector>

// The frequency (Hz) of the strongest component of x[from, to) between low
// and high at the given sample rate: Goertzel powers scanned in steps of
// step Hz, then refined in steps of a fiftieth of that around the best.
inline double dominantFrequency(const std::vector<double>& x, size_t from, size_t to, double rate, double low,
                                double high, double step = 1.0)
{
    auto power = [&](double hz) {
        const double c = 2.0 * std::cos(2.0 * 3.14159265358979323846 * hz / rate);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = from; i < to; ++i) {
            const double s0 = x[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    double best = low, bestPower = -1.0;
    for (double hz = low; hz <= high; hz += step)
        if (const double p = power(hz); p > bestPower) {
            bestPower = p;
            best = hz;
        }
    const double centre = best;
    for (double hz = centre - step; hz <= centre + step; hz += step / 50.0)
        if (const double p = power(hz); p > bestPower) {
            bestPower = p;
            best = hz;
        }
    return best;
}
