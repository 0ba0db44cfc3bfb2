#pragma once
// One way of turning the crossfader's two sides (A: the decks assigned left,
// B: the decks assigned right) into one stereo signal: a gain curve, a beat
// cut, a band exchange, ducking, morphing, a stereo cross-over.
//
//   algorithm.prepare(48000.0, 512);
//   algorithm.setPosition(1.0 - x, x, false);   // side gains from the fader
//   algorithm.process(sideA, sideB, out, count, beatPhase, beatsPerSample, triplet);
//
// A CrossfaderHolder owns twelve of them and is their only caller; it calls
// every operation on the audio thread, so an algorithm is never touched by
// two threads at once and holds no atomics of its own. Every algorithm has
// its rate-dependent coefficients for 44100 Hz from construction on.
// The small shapes and filters below are shared by all of them.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Crossfader {

class Algorithm
{
public:
    virtual ~Algorithm() = default;

    // Computes the rate-dependent coefficients and clears filter and
    // envelope states.
    virtual void prepare(double sampleRate, int32_t maxBlockSize) = 0;
    // New side gains (0..1) from the mixer. Without immediate the running
    // values glide towards them; with it they jump.
    virtual void setPosition(double gainA, double gainB, bool immediate) = 0;
    // The style option (for most algorithms: exchange the roles of the two
    // sides). It takes effect at the next setPosition.
    virtual void setOption(int8_t option) = 0;
    // Writes count samples of both output channels (overwriting them). out
    // must not overlap the sides. beatPhase is the position within the
    // current beat at the first sample, beatsPerSample the tempo.
    virtual void process(const double* const sideA[2], const double* const sideB[2], double* const out[2],
                         int32_t count, double beatPhase, double beatsPerSample, bool triplet) = 0;

protected:
    Algorithm() = default;
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
};

// Keeps recursive states away from denormal numbers.
constexpr double kDenormalGuard = 1e-8;
// A running value this close to its target after a buffer takes the target.
constexpr double kSnapDistance = 0.0001;
// The rate every algorithm is prepared for until the device tells its own.
constexpr double kDefaultSampleRate = 44100.0;

// A per-sample coefficient of hz / rate. Limited to 1: beyond it the ramps
// overshoot and the filter sections below become unstable (rates under
// 40 kHz would otherwise blow up the band filters).
inline double perSample(double hz, double sampleRate) noexcept
{
    return std::min(hz / sampleRate, 1.0);
}

// 0 up to the middle, then rising to 1: the far side of a fader.
inline double riseSecondHalf(double x) noexcept { return x <= 0.5 ? 0.0 : 2.0 * x - 1.0; }
// Rising to 1 at the middle, then full.
inline double fullFromMiddle(double x) noexcept { return x <= 0.5 ? 2.0 * x : 1.0; }
// 0 at both ends, 1 in the middle.
inline double triangle(double x) noexcept { return x <= 0.5 ? 2.0 * x : 2.0 - 2.0 * x; }

// A running value that follows its target with a one-pole step per sample.
struct Glide
{
    double target = 0.0;
    double value = 0.0;

    void step(double k) noexcept { value += (target - value) * k; }
    void jump() noexcept { value = target; }
    void snap() noexcept
    {
        if (std::fabs(target - value) < kSnapDistance)
            value = target;
    }
};

// Both channels of a frame side by side, one lane each: a filter written
// for T runs on the pair with one instruction per step, and each lane is
// computed exactly as a lone double would be.
typedef double Stereo __attribute__((vector_size(2 * sizeof(double))));

// A two-pole state-variable low-pass: coefficient c from 0 (closed) to 1
// (open). T is double or Stereo.
template <class T>
struct BasicLowPassSection
{
    T band = T();
    T low = T();

    T process(T x, double c) noexcept
    {
        band += (x - band - low + kDenormalGuard) * c;
        low += c * band;
        return low;
    }
    void reset() noexcept { band = low = T(); }
};
using LowPassSection = BasicLowPassSection<double>;

} // namespace Crossfader
