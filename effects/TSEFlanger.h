#pragma once
// The flanger's kernel for both channels: a 100 ms stereo ring read at a
// short, gliding delay (0.2 % per sample) with feedback, the delay set by
// the knob (16.7 ms down to 0.125 ms) or swept by a sine oscillator (4 ms
// down to 0.125 ms, once every 0.2 to 16.2 s). In send mode it gives only
// the delayed part.
//
//   TSEFlanger f(44100.0);
//   f.setParameters(false, 0.5, 0.9);
//   f.process(inL, inR, outL, outR, n, sendMode);
//
// Threads: one thread at a time (the audio thread, or the builder).

#include "state/refcounted.h"

#include <memory>

class EffectListener;

class TSEFlanger : public virtual vyr::refcounted
{
public:
    explicit TSEFlanger(double sampleRate, EffectListener* listener = nullptr, bool = true);

    void setParameters(bool lfoOn, double knob, double feedback) noexcept;
    void process(const double* inL, const double* inR, double* outL, double* outR, int count, bool send) noexcept;

    double currentDelay() const noexcept { return m_currentDelay; }
    double targetDelay() const noexcept { return m_targetDelay; }
    double manualDelay() const noexcept { return m_manualDelay; }
    double lfoPeriod() const noexcept { return m_lfoPeriod; }

    // The comb frequency of the manual delay at a knob position (1 / delay), Hz.
    static double manualFrequency(double knob) noexcept;
    static double lfoPeriodAt(double knob) noexcept { return (1.0 - knob) * (1.0 - knob) * 16.0 + 0.2; }

private:
    const double m_sampleRate;
    const int m_ringLength;
    std::unique_ptr<double[]> m_ring;  // left and right interleaved
    int m_write = 0;
    double m_currentDelay = 1.0;
    double m_targetDelay = 1.0;
    double m_lfoPhase = 0.0;
    bool m_lfoOn = false;
    double m_knob = 0.0;
    double m_feedback = 0.0;
    double m_manualDelay = 0.01;
    double m_lfoPeriod = 0.2;
};
