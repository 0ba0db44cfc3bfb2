#pragma once
// The master's tap for recording: the Device hands it the limited master
// bus of every buffer, and the master section starts and stops the
// recording and names its file.
//
// This feed is idle: it keeps the file, the recording switch and the format
// it is given, and passes no audio on. The background recorder replaces
// this file.
//
// Threads: process belongs to the audio thread; start, stop, setFile and
// the getters may run on any other thread; setBlockSize, setSampleRate and
// idle are called by the Device (main thread, or audio thread for the rate).

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class EngineListener;

class RecorderFeed
{
public:
    explicit RecorderFeed(EngineListener* listener);
    RecorderFeed(const RecorderFeed&) = delete;
    RecorderFeed& operator=(const RecorderFeed&) = delete;

    void process(const double* left, const double* right, int32_t count) noexcept;
    // False when recording cannot start.
    bool start();
    void stop();
    void setFile(const juce::String& path);
    void setBlockSize(int32_t frames);
    void setSampleRate(double rate) noexcept;
    void idle();

    bool isRecording() const noexcept { return m_recording.load(std::memory_order_acquire); }
    juce::String file() const;

private:
    std::atomic<bool> m_recording{false};
    std::atomic<double> m_sampleRate{0.0};
    mutable std::mutex m_fileLock;
    juce::String m_file;
};
