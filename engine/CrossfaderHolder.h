#pragma once
// The mixer's crossfader: twelve algorithms (the style picks one) that turn
// the two crossfader sides into one stereo signal. The Device holds two, one
// for the master bus and one for the headphone bus, each with its own
// algorithm instances and so its own filter and envelope states.
//
//   holder.setStyle(5);                       // control thread
//   holder.setSideGains(1.0 - x, x);
//   holder.prepare(48000.0, 512);             // audio thread
//   holder.process(sideA, sideB, master, n, beatPhase, beatsPerSample, triplet);
//
// Threads: setStyle, setSideGains, setOption and setCurve may be called on
// any thread but the audio thread (they serialise on a small lock of their
// own); they leave a request that process applies at the start of its next
// buffer, so a setter racing a buffer lands in that buffer or the next.
// prepare and process run on the audio thread; they take no lock and never
// wait. sideAGain, sideBGain and style may be read on any thread.

#include "engine/CrossfaderAlgorithm.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class Crossfader_Algorithm_Standard;

class CrossfaderHolder
{
public:
    static constexpr int32_t kStyleCount = 12;

    // Builds the twelve algorithms and selects style 0 with option 0 and
    // side gains 0.5, 0.5.
    CrossfaderHolder();
    ~CrossfaderHolder();
    CrossfaderHolder(const CrossfaderHolder&) = delete;
    CrossfaderHolder& operator=(const CrossfaderHolder&) = delete;

    // Audio thread (or before audio runs). Ignored unless both are positive.
    void prepare(double sampleRate, int32_t maxBlockSize);

    // 0..11; another index, or the style already chosen, changes nothing.
    // The newly chosen algorithm starts from its own last state with the
    // stored option and side gains applied at once.
    void setStyle(int32_t index);
    // Side gains 0..1: the chosen algorithm glides to them.
    void setSideGains(double gainA, double gainB);
    // The style option (inversion): applied to the chosen algorithm at once.
    void setOption(int8_t option);
    // The curve 0..1 of style 0, whatever style is chosen.
    void setCurve(double curve);

    double sideAGain() const noexcept { return m_gainA.load(std::memory_order_relaxed); }
    double sideBGain() const noexcept { return m_gainB.load(std::memory_order_relaxed); }
    int32_t style() const noexcept { return m_style.load(std::memory_order_relaxed); }

    // Writes count samples of both output channels. A phase >= 0 (position
    // within the beat) resets the holder's running phase; a negative one lets
    // it run on from the last buffer. Audio thread.
    void process(const double* const sideA[2], const double* const sideB[2], double* const out[2], int32_t count,
                 double phase, double beatsPerSample, bool triplet);

    // The running beat phase (not wrapped) after the last buffer. Audio thread.
    double beatPhase() const noexcept { return m_beatPhase; }

private:
    enum Request : uint32_t { StyleChanged = 1, GainsChanged = 2, OptionChanged = 4, CurveChanged = 8 };
    struct Requested
    {
        int32_t style;
        double gainA, gainB;
        int8_t option;
        double curve;
    };

    // Around a request's writes; the caller holds m_requestLock.
    void beginRequest() noexcept;
    void endRequest(uint32_t what) noexcept;
    bool readRequested(Requested& out) const noexcept;
    void applyRequests() noexcept;

    Crossfader_Algorithm_Standard* standard() const noexcept;

    std::array<std::unique_ptr<Crossfader::Algorithm>, kStyleCount> m_algorithms;

    // Requests, written by the control threads under m_requestLock and read
    // by the audio thread through the sequence count (odd while a writer is
    // inside), so it never waits: a torn read is retried at the next buffer.
    std::mutex m_requestLock;
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<uint32_t> m_pending{0};
    std::atomic<int32_t> m_style{0};
    std::atomic<double> m_gainA{0.5};
    std::atomic<double> m_gainB{0.5};
    std::atomic<int32_t> m_option{0};
    std::atomic<double> m_curve{0.5};

    // What the audio thread has applied.
    int32_t m_current = 0;
    double m_appliedGainA = 0.5;
    double m_appliedGainB = 0.5;
    int8_t m_appliedOption = 0;
    double m_beatPhase = 0.0;
    double m_beatsPerSample = 0.0;
};
