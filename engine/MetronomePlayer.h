#pragma once
// The metronome: a click sample played into the headphones on the master's
// beats. The Device owns it, starts and stops it for the master section,
// updates it with the master tempo and bar phase and lets it add itself to
// the headphone mix.
//
// This player is idle: it keeps its sample path and running switch and adds
// nothing to the headphones. The metronome with its sample player replaces
// this file.
//
// Threads: start, stop and setSamplePath may run on any thread except the
// audio thread; update and process belong to the audio thread; idle and
// setBlockSize to the main thread.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class Device;
class EngineListener;

class MetronomePlayer
{
public:
    MetronomePlayer(EngineListener* listener, Device* device);
    MetronomePlayer(const MetronomePlayer&) = delete;
    MetronomePlayer& operator=(const MetronomePlayer&) = delete;

    void setSamplePath(const juce::String& path);
    juce::String samplePath() const;
    void setBlockSize(int32_t frames);
    void start();
    void stop();
    bool isActive() const noexcept { return m_active.load(std::memory_order_acquire); }
    void update(double tempo, double barPhase, int32_t syncMode) noexcept;
    void process(double* left, double* right, int32_t count, double cueMix) noexcept;
    void idle();

private:
    std::atomic<bool> m_active{false};
    mutable std::mutex m_pathLock;
    juce::String m_samplePath;
};
