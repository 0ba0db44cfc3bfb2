#pragma once
// One channel of an echo: a ring of 2^17 samples (about 2.97 s at 44.1 kHz)
// read a set time back, with feedback that saturates and turns band-shaped
// above 1 instead of growing without bound. The output is the delayed signal
// alone, clipped to +-1. A new time crossfades from the old read position to
// the new one over a few milliseconds; feedback glides with a 3 ms one-pole.
// A fresh ring starts on silence, so the input it records fades in over its
// first milliseconds: otherwise every echo would repeat the step where the
// recording began.
//
//   TSEDelay d(44100.0);
//   d.setFeedback(0.5); d.setDelayTime(false, 250.0, 0.0);
//   d.process(in, out, n);
//
// Threads: one thread at a time (the audio thread, or the builder).

#include "state/refcounted.h"

#include <memory>

class EffectListener;

class TSEDelay : public virtual vyr::refcounted
{
public:
    static constexpr int RingLength = 131072;

    explicit TSEDelay(double sampleRate, EffectListener* listener = nullptr, bool = true);

    void setFeedback(double feedback) noexcept { m_targetFeedback = feedback; }
    // synced: value is in beats at tempo, else in milliseconds. Limited to
    // the ring's length.
    void setDelayTime(bool synced, double value, double tempo) noexcept;
    // In place is fine.
    void process(const double* input, double* output, int count) noexcept;

    double targetDelayMs() const noexcept { return m_targetDelayMs; }
    double currentDelayMs() const noexcept { return m_currentDelayMs; }
    double targetFeedback() const noexcept { return m_targetFeedback; }
    double maxDelayMs() const noexcept { return m_maxDelayMs; }

private:
    double step(double x, double d, double feedback, double level) noexcept;
    double fadeIn(double x) noexcept;

    const double m_sampleRate;
    const double m_samplesPerMs;
    double m_crossfade = 1.0;
    const double m_glide;
    const double m_level = 1.0;
    double m_currentLevel = 1.0;
    std::unique_ptr<double[]> m_ring;
    int m_previousWrite = 0;
    int m_write = 0;
    double m_currentFeedback = 0.0;
    double m_targetFeedback = 0.0;
    double m_fastState = 0.0;
    double m_slowState = 0.0;
    const double m_fastCoefficient;
    const double m_slowCoefficient;
    const double m_maxDelayMs;
    double m_currentDelayMs = 1000.0;
    double m_targetDelayMs = 1000.0;
    int m_currentDelaySamples;
    int m_targetDelaySamples;
    const int m_fadeInLength;
    int m_fadeInDone = 0;
};
