#pragma once
// One channel of the distortion. Drive mode blends the input (with half of
// its low-passed part removed) into a rational waveshaper limited to +-0.75;
// the master bass-emphasis switch smears the shaper's input. Sample-rate
// mode holds the input for (rate / 100)^crush samples and truncates it to a
// number of levels set by the bit parameter.
//
//   TSEDistortion d(44100.0, listener, true);
//   d.setParameters(drive, crush, bits, sampleRateMode);
//   d.process(in, out, n);
//
// Drive changes ramp over 10 ms, the hold ratio over 100 ms, the crush mix
// over 10 ms. Entering sample-rate mode holds the current input, so the
// held signal starts where the input is; returning to drive mode starts the
// smoothed shaper output on the shaper's value. Threads: one thread at a time (the audio thread, or the
// builder); the constructor reads the bass-emphasis switch from the state map.

#include "state/refcounted.h"

class EffectListener;

class TSEDistortion : public virtual vyr::refcounted
{
public:
    TSEDistortion(double sampleRate, EffectListener* listener, bool);

    void setParameters(double drive, double crush, double bits, bool sampleRateMode) noexcept;
    void setBassEmphasis(bool on) noexcept { m_bassEmphasis = on; }
    // In place is fine.
    void process(const double* in, double* out, int count) noexcept;
    // The rate the hold targets, Hz, truncated.
    int effectiveRate() const noexcept { return static_cast<int>(m_sampleRate / m_holdRatioTarget); }

    double drive() const noexcept { return m_drive; }
    double levels() const noexcept { return m_levels; }
    bool bassEmphasis() const noexcept { return m_bassEmphasis; }
    double holdRatio() const noexcept { return m_holdRatio; }

private:
    void processDrive(const double* in, double* out, int count) noexcept;
    void processSampleRate(const double* in, double* out, int count) noexcept;

    const double m_sampleRate;
    double m_drive = 0.0;
    bool m_rampActive = false;
    double m_rampTarget = 0.0;
    double m_rampStep = 0.0;
    double m_previous = 0.0;
    double m_shaped = 0.0;
    double m_shapeSmoothing;
    double m_low = 0.0;
    double m_lowCoefficient;
    bool m_sampleRateMode = false;
    double m_levels = 32768.0;
    double m_holdRatioTarget = 1.0;
    double m_holdRatio = 1.0;
    double m_holdRatioStep = 0.0;
    double m_lastInput = 0.0;
    double m_holdPhase = 0.0;
    double m_previousHeld = 0.0;
    double m_held = 0.0;
    bool m_bassEmphasis = false;
    double m_crushMixTarget = 0.0;
    double m_crushMixStep = 0.0;
    double m_crushMix = 0.0;
    double m_captured = 0.0;
    bool m_holding = false;  // the last block ran in sample-rate mode
};
