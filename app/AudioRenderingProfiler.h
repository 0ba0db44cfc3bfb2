#pragma once
// Measures the share of each audio buffer's duration that the engine takes:
// the client marks the engine's start and end on the audio thread, and the
// load of the previous buffer is ready at the start of the next one.
//
//   profiler.beginBuffer(device->getBufferSize(), device->getSampleRate());
//   profiler.processStarted();  engine->processAudio(...);  profiler.processEnded();
//   double cpu = profiler.load();   // main thread, any time
//
// Everything but load() belongs to the audio thread; load() is atomic, so
// the idle step may read it at any time. The clock can be a test's own.

#include "state/HighPerformanceTimer.h"

#include <atomic>
#include <cstdint>

class AudioRenderingProfiler
{
public:
    explicit AudioRenderingProfiler(const HighPerformanceTimer::Clock& clock = HighPerformanceTimer::steadyClock());

    AudioRenderingProfiler(const AudioRenderingProfiler&) = delete;
    AudioRenderingProfiler& operator=(const AudioRenderingProfiler&) = delete;

    // Turns the previous buffer's times into the load, then takes this
    // buffer's size and rate. A zero rate gives a zero duration, and a zero
    // duration leaves the load as it was.
    void beginBuffer(uint32_t blockSize, uint32_t sampleRate) noexcept;
    void processStarted() noexcept { processStart = clock.now(); }
    void processEnded() noexcept { processEnd = clock.now(); }

    // 0 = the engine was idle, 1 = it took the whole buffer.
    double load() const noexcept { return m_load.load(std::memory_order_acquire); }

    uint32_t blockSize = 0;
    uint32_t sampleRate = 0;
    double processStart = 0.0;
    double processEnd = 0.0;
    double bufferDuration = 0.0;

private:
    std::atomic<double> m_load{0.0};
    HighPerformanceTimer clock;
};
