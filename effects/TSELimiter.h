#pragma once
// The kernel of the output limiters: a stereo peak limiter with an instant
// attack on a held, exponentially released peak envelope, the envelope's
// level read in decibels from a shared table, and a smoothed gain that pulls
// the signal down to the threshold. It remembers whether its last sample was
// above the threshold; its owner asks for changes of that state on the main
// thread and reports them.
//
//   vyr::ref_ptr<TSELimiter> kernel(new TSELimiter);
//   kernel->setSampleRate(44100.0);                  // before the first process
//   kernel->setParameters(0.0, 10.0, 2.0, -0.3);     // attack, release, hold (ms), threshold (dB)
//   kernel->process(left, right, left, right, n);    // audio thread, in place
//   bool limiting; if (kernel->publishLimitingState(limiting)) report(limiting);   // main thread
//
// Threads: setSampleRate, setParameters and process belong to the audio
// thread (or any one thread before audio runs); publishLimitingState to the
// main thread, which reads the limiting flag without a lock (a change may be
// seen one pass late). The level table is built by the first kernel, on the
// main thread, and lives, unchanged, for the whole process.

#include "state/refcounted.h"

#include <atomic>

class TSELimiter : public virtual vyr::refcounted
{
public:
    // Entries of the level table: log10(i / 1024) for i = 0..10240, so
    // envelopes up to 10 (+20 dB) in steps of 1/1024.
    static constexpr int LevelTableSize = 10241;
    static constexpr double LevelTableTop = 10.0;

    TSELimiter();
    TSELimiter(const TSELimiter&) = delete;
    TSELimiter& operator=(const TSELimiter&) = delete;

    // Recomputes the coefficients for the rate and starts from unity gain
    // with an empty envelope.
    void setSampleRate(double rate) noexcept;
    // Attack and release gain 0.01 ms each; the envelope, hold count and
    // gain keep their values.
    void setParameters(double attackMs, double releaseMs, double holdMs, double thresholdDb) noexcept;
    // The output may be the input.
    void process(const double* inL, const double* inR, double* outL, double* outR, int count) noexcept;
    // True, with the state, when it changed since the last call.
    bool publishLimitingState(bool& limiting) noexcept;

    // The envelope's level in dB as the kernel reads it: the table entry at
    // the envelope truncated to 1/1024 steps, anything above 10 (and any
    // non-finite value) reading the table's top.
    static double levelInDecibels(double envelope) noexcept;
    static const double* levelTable() noexcept;

    double sampleRate() const noexcept { return m_sampleRate; }
    double gain() const noexcept { return m_gain; }
    double envelope() const noexcept { return m_envelope; }
    double attackCoefficient() const noexcept { return m_attackCoefficient; }
    double releaseCoefficient() const noexcept { return m_releaseCoefficient; }
    int holdLength() const noexcept { return m_holdLength; }
    double thresholdDb() const noexcept { return m_threshold; }
    bool isLimiting() const noexcept { return m_limiting.load(std::memory_order_relaxed); }

private:
    void updateCoefficients() noexcept;

    double m_sampleRate = 0.0;
    double m_samplesPerMs = 0.0;
    double m_envelope = 0.0;
    double m_attackCoefficient = 0.0;
    double m_releaseCoefficient = 0.0;
    double m_gain = 1.0;
    int m_holdCounter = 0;
    int m_holdLength = 0;
    double m_releaseMs = 5.0;
    double m_attackMs = 1.0;
    double m_holdMs = 10.0;
    double m_threshold = 0.0;
    std::atomic<bool> m_limiting{false};
    // Main thread.
    bool m_reported = false;
    const double* const m_table;
};
