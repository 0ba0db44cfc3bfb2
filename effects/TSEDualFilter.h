#pragma once
// One channel of the dual filter: a fourth-order high-pass (two identical
// biquad sections) followed by a fourth-order low-pass. New coefficients
// glide towards their targets with a 3 ms one-pole, or jump there while the
// snap flag is set. Histories built by the old coefficients do not fit the
// new ones: run on them, a jump rings for tens of milliseconds, far above the
// music. So a jump starts the new sections from rest on the last 50 ms of
// input, which leaves them where they would be had they run all along. They
// run through it a few steps per sample played, while the old filter plays
// on, so that no buffer carries more than a bounded share of it; once they
// have caught up, the old filter's output fades into theirs over a few
// milliseconds. Targets that change meanwhile are followed once the new
// sections have taken over: with a run-in of their own when a jump was asked
// for meanwhile, else by gliding. A fresh kernel passes audio unchanged until
// its first updateCoefficients.
//
//   TSEDualFilter f(48000.0);
//   f.setLowPassFrequency(800.0); f.setHighPassFrequency(20.0); f.setQ(0.0);
//   f.updateCoefficients();
//   f.process(in, out, n);
//
// Frequencies are kept below 0.49 of the sample rate, so a limit of
// 20000 Hz stays stable at 32 and 22.05 kHz. Threads: one thread at a time
// (the audio thread, or the builder before the kernel is handed over).

#include "state/refcounted.h"

#include <memory>

class EffectListener;

class TSEDualFilter : public virtual vyr::refcounted
{
public:
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    explicit TSEDualFilter(double sampleRate, EffectListener* listener = nullptr, bool = true);

    void setLowPassFrequency(double hz) noexcept { m_lowPassFrequency = hz; }
    void setHighPassFrequency(double hz) noexcept { m_highPassFrequency = hz; }
    // 0 selects the stages' own defaults (0.85 low-pass, 0.707 high-pass).
    void setQ(double q) noexcept { m_q = q; }
    void updateCoefficients() noexcept;
    void setSnap(bool on) noexcept { m_snap = on; }
    // In place is fine.
    void process(const double* input, double* output, int count) noexcept;

    double lowPassFrequency() const noexcept { return m_lowPassFrequency; }
    double highPassFrequency() const noexcept { return m_highPassFrequency; }
    double q() const noexcept { return m_q; }
    bool snap() const noexcept { return m_snap; }
    // True while the filter before a jump is still heard: while the new
    // sections run in, and while its output fades into theirs.
    bool fading() const noexcept { return m_priming || m_fadeDone < m_fadeLength; }
    const Coefficients& lowPassCurrent() const noexcept { return m_stages[LowPass].current; }
    const Coefficients& lowPassTarget() const noexcept { return m_stages[LowPass].target; }
    const Coefficients& highPassCurrent() const noexcept { return m_stages[HighPass].current; }
    const Coefficients& highPassTarget() const noexcept { return m_stages[HighPass].target; }
    // The Q a stage designs with (its default when q is 0).
    double lowPassQ() const noexcept { return m_q != 0.0 ? m_q : 0.85; }
    double highPassQ() const noexcept { return m_q != 0.0 ? m_q : 0.707; }
    // Samples run through a set of sections so far: the kernel's work.
    long long steps() const noexcept { return m_steps; }

private:
    enum { HighPass = 0, LowPass = 1 };
    struct Section
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };
    struct Stage
    {
        Coefficients current;
        Coefficients target;
        Section sections[2];
    };

    Coefficients design(double frequency, double q, bool highPass) const noexcept;
    static double run(Stage& highPass, Stage& lowPass, double x) noexcept;
    // heard: the samples of input before this one.
    void startPriming(int heard) noexcept;

    double m_lowPassFrequency = 100.0;
    double m_highPassFrequency = 500.0;
    const double m_sampleRate;
    double m_glide;
    double m_q = 0.707;
    bool m_snap = false;
    Stage m_stages[2];
    Stage m_fadeFrom[2];  // the filter before the last jump, while fading
    Stage m_primed[2];    // the filter a jump goes to, while it runs in
    const int m_fadeLength;
    int m_fadeDone;
    // The latest input, oldest first from m_pastWrite: what a jump runs the
    // new sections over.
    const int m_pastLength;
    std::unique_ptr<double[]> m_past;
    int m_pastWrite = 0;
    int m_heard = 0;  // input samples before this block, up to m_pastLength
    bool m_priming = false;
    bool m_jumpOwed = false;  // a jump asked for while m_primed ran in
    int m_primeRead = 0;      // the next input m_primed runs, in m_past
    int m_primeBacklog = 0;   // inputs m_primed has still to run
    long long m_steps = 0;
};
