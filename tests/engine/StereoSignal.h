#pragma once
// Stereo test signals for the mixer's DSP: two channels of doubles with the
// channel-pointer pair the engine's process calls take.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

struct StereoSignal
{
    explicit StereoSignal(int frames = 0) { resize(frames); }

    void resize(int frames)
    {
        left.assign(size_t(frames), 0.0);
        right.assign(size_t(frames), 0.0);
    }
    int frames() const { return int(left.size()); }

    // Channel pointers from frame `from` on.
    double* const* at(int from = 0)
    {
        ptr[0] = left.data() + from;
        ptr[1] = right.data() + from;
        return ptr;
    }

    StereoSignal& dc(double l, double r)
    {
        std::fill(left.begin(), left.end(), l);
        std::fill(right.begin(), right.end(), r);
        return *this;
    }
    StereoSignal& sine(double hz, double rate, double amplitude = 1.0, double rightPhase = 0.0)
    {
        for (int i = 0; i < frames(); ++i) {
            const double w = 2.0 * M_PI * hz * i / rate;
            left[size_t(i)] = amplitude * std::sin(w);
            right[size_t(i)] = amplitude * std::sin(w + rightPhase);
        }
        return *this;
    }
    // Uniform noise in [-amplitude, amplitude], different on each channel.
    StereoSignal& noise(uint32_t seed, double amplitude = 1.0)
    {
        std::mt19937 generator(seed);
        std::uniform_real_distribution<double> d(-amplitude, amplitude);
        for (int i = 0; i < frames(); ++i) {
            left[size_t(i)] = d(generator);
            right[size_t(i)] = d(generator);
        }
        return *this;
    }

    std::vector<double> left, right;
    double* ptr[2] = {nullptr, nullptr};
};
