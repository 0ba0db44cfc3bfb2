#pragma once
// A deck's three-band equaliser: one kernel per channel, both always with
// the same crossovers and band gains, which are kept here so that a change
// of sample rate can give them to the fresh kernels again. Its SignalPath
// owns it and turns the mixer channel's EQ commands into its setters.
//
//   equalizer.setLowFrequency(250.0);       // control thread
//   equalizer.setLowGain(-26.0);            // dB
//   equalizer.setSampleRate(48000.0);       // audio thread
//   equalizer.process(left, right, n);      // audio thread, in place
//
// Threads: the frequency and gain setters run on the thread that carried the
// control change and only store atomic values; setSampleRate and process run
// on the audio thread (or before audio starts). A change lands within one
// buffer and the kernels smooth it over about 3 ms.

#include "effects/TSEEqualizer.h"
#include "state/refcounted.h"

#include <atomic>

class DeckEqualizer
{
public:
    DeckEqualizer();
    DeckEqualizer(const DeckEqualizer&) = delete;
    DeckEqualizer& operator=(const DeckEqualizer&) = delete;

    // Each channel in place through its own kernel; a null channel is skipped.
    void process(double* left, double* right, int count);

    // Crossovers in Hz; a value that is not positive is refused.
    void setLowFrequency(double hz);
    void setHighFrequency(double hz);
    // Band gains in dB; a value that is not finite is refused.
    void setLowGain(double decibels);
    void setMidGain(double decibels);
    void setHighGain(double decibels);

    // A new rate gives both kernels fresh filters and re-applies the
    // crossovers set so far and the band gains; the same rate again changes
    // nothing.
    void setSampleRate(double rate);

    double sampleRate() const noexcept { return m_sampleRate; }
    // 0 until set.
    double lowFrequency() const noexcept { return m_lowFrequency.load(); }
    double highFrequency() const noexcept { return m_highFrequency.load(); }
    double lowGain() const noexcept { return m_lowGain.load(); }
    double midGain() const noexcept { return m_midGain.load(); }
    double highGain() const noexcept { return m_highGain.load(); }

private:
    using KernelSetter = void (TSEEqualizer::*)(double);
    void setFrequency(std::atomic<double>& stored, KernelSetter set, double hz);
    void setGain(std::atomic<double>& stored, KernelSetter set, double decibels);
    void applyFrequency(const std::atomic<double>& hz, KernelSetter set);
    void applyGain(const std::atomic<double>& decibels, KernelSetter set);

    vyr::ref_ptr<TSEEqualizer> m_left;
    vyr::ref_ptr<TSEEqualizer> m_right;
    double m_sampleRate = 0.0; // audio thread
    std::atomic<double> m_lowFrequency{0.0};
    std::atomic<double> m_highFrequency{0.0};
    std::atomic<double> m_lowGain{0.0};
    std::atomic<double> m_highGain{0.0};
    std::atomic<double> m_midGain{0.0};
};
