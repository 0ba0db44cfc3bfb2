#pragma once
// The deck equaliser's kernel, one mono instance per channel: three bands
// split by fourth-order Linkwitz-Riley filters (two identical Butterworth
// sections each) at a low and a high crossover, weighted by smoothed gains
// and summed. Coefficients and gains glide to new values with a 3 ms time
// constant and take them once within rounding distance, so a settled kernel
// only filters; after 0.2 s of silent input the kernel writes zeros without
// filtering until the input comes back.
//
//   vyr::ref_ptr<TSEEqualizer> eq(new TSEEqualizer);
//   eq->setSampleRate(48000.0);       // audio thread, clears the filters
//   eq->setLowGain(0.5);              // any thread
//   eq->process(buffer, buffer, n);   // audio thread, in place is fine
//
// Threads: the frequency and gain setters may run on any thread at any time:
// they only store atomic targets and raise an atomic flag, so a setter racing
// a block lands in that block or the next. setSampleRate and process run on
// the audio thread (or before audio starts). Until setSampleRate the kernel
// works at 44100 Hz.

#include "state/refcounted.h"

#include <atomic>

class TSEEqualizer : public virtual vyr::refcounted
{
public:
    TSEEqualizer();
    TSEEqualizer(const TSEEqualizer&) = delete;
    TSEEqualizer& operator=(const TSEEqualizer&) = delete;

    // Ignored unless positive. Clears every filter memory and starts the
    // coefficients from identity, from where they glide to their targets.
    void setSampleRate(double rate);

    // Crossovers in Hz; ignored unless positive. The design keeps them
    // below 0.49 of the sample rate.
    void setLowFrequency(double hz);
    void setHighFrequency(double hz);
    // Linear band gains; a band never goes fully silent (1e-8 is added).
    void setLowGain(double gain);
    void setMidGain(double gain);
    void setHighGain(double gain);

    // count samples from input to output (the same buffer is fine). The
    // input gets a tiny offset added that keeps the filters out of
    // denormal numbers.
    void process(double* input, double* output, int count);

    // Audio thread.
    double sampleRate() const noexcept { return m_sampleRate; }
    // True while the input has been silent long enough to skip filtering.
    bool isIdle() const noexcept { return m_idle; }
    // True while every coefficient and gain sits on its target (no setting
    // waits), so the next block only filters.
    bool isSettled() const noexcept;
    // Any thread.
    double lowFrequency() const noexcept { return m_lowFrequency.load(std::memory_order_relaxed); }
    double highFrequency() const noexcept { return m_highFrequency.load(std::memory_order_relaxed); }

private:
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    struct Section
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };
    enum Set { LowPassLow = 0, HighPassLow = 1, HighPassHigh = 2, LowPassHigh = 3, SetCount = 4 };

    void design() noexcept;
    bool settledOn(double lowTarget, double midTarget, double highTarget) const noexcept;
    template <bool Gliding>
    void filter(double* input, double* output, int count, double lowTarget, double midTarget,
                double highTarget) noexcept;
    static Coefficients butterworth(double hz, double rate, bool highPass) noexcept;

    std::atomic<double> m_lowFrequency{100.0};
    std::atomic<double> m_highFrequency{500.0};
    std::atomic<double> m_lowGainTarget{1.0};
    std::atomic<double> m_midGainTarget{1.0};
    std::atomic<double> m_highGainTarget{1.0};
    std::atomic<bool> m_dirty{true};

    // Audio thread.
    double m_sampleRate = 0.0;
    double m_smoothing = 0.0;
    int m_holdLength = 0;
    int m_silenceCounter = 0;
    bool m_idle = false;
    double m_lowGain = 1.0, m_midGain = 1.0, m_highGain = 1.0;
    Coefficients m_target[SetCount];
    Coefficients m_current[SetCount];
    Section m_sections[2 * SetCount]; // two cascaded sections per set
};
