#pragma once
// The metronome: a short click sample restarted on every beat of the master
// clock, a fifth higher on the first beat of the bar, heard only in the
// headphones. It is a small file player: its own deck source (deck index -1,
// so it raises no deck events), rendering at the device's rate.
//
//   metronome.setSamplePath("/usr/share/vesklin/MetronomeSamples/Tiny.wav");
//   metronome.start();                          // control thread: loads the sample once
//   metronome.update(tempo, barPhase, mode);    // audio thread, every buffer while active
//   metronome.process(cueLeft, cueRight, n, cueMix);   // audio thread, headphone pair
//   metronome.idle();                           // main thread
//
// Threads: start, stop and setSamplePath run on control threads (serialised
// by a lock the audio thread never takes; the first start reads the sample
// file before taking it); what they change in the source
// (seek, play, pause) reaches it through the source's audio-thread hand-off,
// and the click state is reset by the audio thread at its next update. The
// source and the render buffers are built off the audio thread and read
// there through published pointers; replaced ones wait in the Device's
// release queue. setBlockSize and idle belong to the main thread,
// setSampleRate to the audio thread (Device::prepare), update and process
// to the audio thread.

#include "state/refcounted.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class Device;
class EngineListener;
class TimeStretchableAudioSource;

class MetronomePlayer
{
public:
    MetronomePlayer(EngineListener* listener, Device* device);
    ~MetronomePlayer();
    MetronomePlayer(const MetronomePlayer&) = delete;
    MetronomePlayer& operator=(const MetronomePlayer&) = delete;

    void setSamplePath(const juce::String& path);
    juce::String samplePath() const;
    void setBlockSize(int32_t frames);
    void setSampleRate(double rate) noexcept;
    void start();
    void stop();
    bool isActive() const noexcept { return m_active.load(std::memory_order_acquire); }
    void update(double tempo, double barPhase, int32_t syncMode) noexcept;
    void process(double* left, double* right, int32_t count, double cueMix) noexcept;
    void idle();

    // ---- Tests and tools
    // The loaded source (null before the first start).
    vyr::ref_ptr<TimeStretchableAudioSource> source() const;
    // Runs on every new source before it loads (control thread).
    void setSourceHook(std::function<void(TimeStretchableAudioSource&)> hook);
    // Whether a click has started since the last start (audio thread's view).
    bool hasClicked() const noexcept { return m_clicked.load(std::memory_order_relaxed); }

private:
    struct RenderBuffers;
    // Builds a source at the device's rate with the sample loaded (no lock held).
    vyr::ref_ptr<TimeStretchableAudioSource>
    loadSample(const juce::String& path, const std::function<void(TimeStretchableAudioSource&)>& hook);
    void applySpeedRule(TimeStretchableAudioSource& source);
    void retire(vyr::ref_ptr<vyr::refcounted> object);

    vyr::weak_ref<EngineListener> m_listener;
    vyr::weak_ref<Device> m_device;
    mutable std::mutex m_control;
    // Held by start while it loads the sample (never by the idle pass).
    std::mutex m_loading;
    juce::String m_samplePath;
    juce::String m_currentFile;
    std::function<void(TimeStretchableAudioSource&)> m_sourceHook;
    vyr::ref_ptr<TimeStretchableAudioSource> m_sourceHold;
    std::atomic<TimeStretchableAudioSource*> m_source{nullptr};
    vyr::ref_ptr<vyr::refcounted> m_buffersHold;
    std::atomic<RenderBuffers*> m_buffers{nullptr};
    std::atomic<double> m_sampleRate{0.0};
    std::atomic<bool> m_active{false};
    // Set by start and stop: the audio thread forgets the last phase.
    std::atomic<bool> m_resetPending{false};

    const double m_gain = 1.0;
    const double m_speed = 1.0;
    const bool m_loop = false;
    const bool m_followTempo = true;

    // Audio thread.
    double m_lastPhase = -1.0;
    std::atomic<bool> m_clicked{false};
};
