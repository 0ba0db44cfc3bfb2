#pragma once
// Renders a short dance-music loop for the beat-analysis tests and the
// benchmark: a kick drum on every beat, a hi-hat half-way between, and a
// little noise, deterministic for a given seed.

#include <cmath>
#include <cstdint>
#include <vector>

struct SyntheticTrack
{
    double bpm = 120.0;
    int sampleRate = 44100;
    double seconds = 45.0;
    double firstBeat = 0.25;  // seconds
    double noise = 0.02;      // amplitude of the background noise
    uint32_t seed = 1;

    std::vector<float> left;
    std::vector<float> right;

    double beatSeconds() const { return 60.0 / bpm; }
    int frames() const { return int(left.size()); }

    // Distance in seconds from t to the nearest true beat (the grid of the
    // kick drum, extended before its first beat).
    double distanceToBeat(double t) const
    {
        const double k = std::round((t - firstBeat) / beatSeconds());
        return std::fabs(t - (firstBeat + k * beatSeconds()));
    }

    void render()
    {
        const int n = int(seconds * sampleRate);
        left.assign(size_t(n), 0.0f);
        right.assign(size_t(n), 0.0f);
        uint32_t state = seed * 2654435761u + 12345u;
        auto random = [&state]() {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return double(state) / 4294967295.0 * 2.0 - 1.0;
        };
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < n; ++i) {
            left[size_t(i)] = float(noise * random());
            right[size_t(i)] = float(noise * random());
        }
        const double beat = beatSeconds();
        for (double t0 = firstBeat; t0 < seconds; t0 += beat) {
            // Kick: a pitch drop from 150 Hz to 50 Hz with a short click.
            const int start = int(std::lround(t0 * sampleRate));
            double phase = 0.0;
            for (int i = 0; i < int(0.3 * sampleRate) && start + i < n; ++i) {
                const double t = double(i) / sampleRate;
                const double f = 50.0 + 100.0 * std::exp(-t / 0.02);
                phase += 2.0 * pi * f / sampleRate;
                double s = 0.8 * std::sin(phase) * std::exp(-t / 0.12);
                if (t < 0.002)
                    s += 0.3 * random();
                left[size_t(start + i)] += float(s);
                right[size_t(start + i)] += float(s);
            }
            // Hi-hat: high-passed noise half a beat later.
            const int hat = int(std::lround((t0 + beat / 2.0) * sampleRate));
            double previous = 0.0;
            for (int i = 0; i < int(0.05 * sampleRate) && hat + i < n; ++i) {
                const double t = double(i) / sampleRate;
                const double w = random();
                const double s = 0.25 * (w - previous) * std::exp(-t / 0.015);
                previous = w;
                left[size_t(hat + i)] += float(s);
                right[size_t(hat + i)] += float(s * 0.9);
            }
        }
    }
};
