#pragma once
// One crossfader of the mixer: it mixes the two crossfader sides (side A:
// the decks assigned left, side B: the decks assigned right) into one stereo
// signal. The Device owns two, one for the master bus and one for the
// headphone bus while the crossfader is routed to the cue.
//
// This holder mixes with plain side gains, out = A x gainA + B x gainB, for
// every style; the style, option and curve are kept for the crossfader
// algorithms, which replace this file.
//
//   CrossfaderHolder fader;
//   fader.setSideGains(1.0 - x, x);                       // a control thread
//   fader.process(sideA, sideB, out, n, phase, bps, false);   // audio thread
//
// Threads: the setters may run on any thread and store atomics that the
// next buffer reads; prepare and process belong to the audio thread.

#include <atomic>
#include <cstdint>

class CrossfaderHolder
{
public:
    static constexpr int32_t StyleCount = 12;

    CrossfaderHolder();
    CrossfaderHolder(const CrossfaderHolder&) = delete;
    CrossfaderHolder& operator=(const CrossfaderHolder&) = delete;

    // Ignored when either value is 0.
    void prepare(double sampleRate, int32_t maxBlockSize);
    // Ignored for an index above 11 or equal to the current one.
    void setStyle(int32_t index);
    void setSideGains(double gainA, double gainB);
    void setOption(int8_t option);
    void setCurve(double curve);

    double sideAGain() const noexcept { return m_gainA.load(std::memory_order_relaxed); }
    double sideBGain() const noexcept { return m_gainB.load(std::memory_order_relaxed); }
    int32_t style() const noexcept { return m_current.load(std::memory_order_relaxed); }
    int32_t option() const noexcept { return m_option.load(std::memory_order_relaxed); }
    double curve() const noexcept { return m_curve.load(std::memory_order_relaxed); }
    // The running beat phase (within a beat, not wrapped).
    double beatPhase() const noexcept { return m_beatPhase; }

    // Writes count samples of out (overwriting). A phase of 0 or more resets
    // the holder's running beat phase; a negative one lets it run on.
    void process(double* const sideA[2], double* const sideB[2], double* const out[2], int32_t count, double phase,
                 double beatsPerSample, bool triplet) noexcept;

private:
    std::atomic<int32_t> m_current{0};
    std::atomic<double> m_gainA{0.5};
    std::atomic<double> m_gainB{0.5};
    std::atomic<int32_t> m_option{0};
    std::atomic<double> m_curve{0.0};
    // Audio thread.
    double m_beatPhase = 0.0;
    double m_beatsPerSample = 0.0;
};
