#pragma once
// The phaser's kernel for both channels: six first-order all-pass stages per
// channel with feedback through five low-passes, their notch frequency set
// manually (20 Hz to 20 kHz) or swept by a triangle oscillator shared by
// both channels (about 159 Hz to 10 kHz, once every 0.2 to 16.2 s). The
// frequency follows its target with a one-pole (0.003 per sample). Feedback
// above 0.8 raises only the peaks around the notches: far below them more
// would bring the loop, closed once more through the previous output, to a
// gain of 1. Nothing below half a hertz is fed back, so no resonance raises
// the music's DC.
//
//   TSEPhaser p(44100.0);
//   p.setParameters(knob, lfoOn, sweep, depth, resonance, knob * 0.1, stereoDepth);
//   p.process(inL, inR, outL, outR, n);
//
// Depth, sweep, rate and stereo depth are kept but do not shape the sound.
// Threads: one thread at a time (the audio thread, or the builder).

#include "state/refcounted.h"

class EffectListener;

class TSEPhaser : public virtual vyr::refcounted
{
public:
    explicit TSEPhaser(double sampleRate, EffectListener* listener = nullptr, bool = true);

    void setParameters(double knob, bool lfoOn, double sweep, double depth, double resonance, double rate,
                       double stereoDepth) noexcept;
    void process(const double* inL, const double* inR, double* outL, double* outR, int count) noexcept;

    double targetFrequency() const noexcept { return m_targetFrequency; }
    double smoothedFrequency() const noexcept { return m_smoothedFrequency; }
    double feedback() const noexcept { return m_feedback; }

    // The oscillator's period in seconds at a knob position.
    static double lfoPeriod(double knob) noexcept { return (1.0 - knob) * (1.0 - knob) * 16.0 + 0.2; }
    // The manual notch frequency at a knob position, Hz.
    static double manualFrequency(double knob) noexcept;

private:
    struct Memory
    {
        double x1 = 0.0, y1 = 0.0;
    };
    struct Channel
    {
        Memory lowPass[5];
        Memory allPass[6];
        Memory highPass;  // the fed-back signal's part above the notch
        Memory floor;     // the fed-back signal above the feedback floor
        double y6 = 0.0;
        double previousOut = 0.0;
    };

    double chain(double x, Channel& c, double k, double r) noexcept;

    const double m_sampleRate;
    double m_knob = 0.0;
    bool m_lfoOn = false;
    double m_resonance = 0.0;
    double m_depth = 0.5;
    double m_sweep = 100.0;
    double m_rate = 0.0;
    double m_stereoDepth = 0.4;
    double m_phase = 0.0;
    double m_targetFrequency = 100.0;
    double m_smoothedFrequency = 100.0;
    double m_feedback = 0.0;
    const double m_twoPiOverRate;
    const double m_rateOverPi;
    const double m_floorK;  // the feedback floor's bilinear constant
    Channel m_left, m_right;
};
