#pragma once
// The master's tap for recording: the Device hands it the limited master
// bus of every buffer (never the headphones or the metronome), and the
// master section names the file and starts and stops the recording. The
// frames go through a ring to the BackgroundRecorder's writer thread, and
// from there to each take's own thread, which makes, writes and closes its
// file; the engine idle pass reports.
//
//   feed.setFile("/music/sets/take.wav");   // control thread
//   feed.start();                           // control thread
//   feed.process(left, right, n);           // audio thread, every buffer
//   feed.idle();                            // main thread: reports the time and failures
//
// A take begins with the buffer that start reached and ends before the one
// its stop reached: its frames wait in the writer's memory until the take's
// file takes them (a folder that does not answer for longer than that
// memory holds makes the take begin late, or leaves a gap in it, which is
// logged and told). When the writer falls a whole ring behind, the newest
// frames are dropped (never the unread ones) and counted; the idle pass logs
// them. A take that the disk stopped is told to the user with what its file
// keeps. The end waits a bounded time for the takes' files (the
// BackgroundRecorder's destructor); a take's thread left in a file call ends
// by itself.
//
// Threads: process belongs to the audio thread (no lock, no allocation);
// start, stop, setFile and the getters may run on any other thread;
// setBlockSize and idle run on the main thread, setSampleRate on the audio
// thread (Device::prepare).

#include "engine/BackgroundRecorder.h"
#include "engine/ReleaseQueue.h"

#include <juce_core/juce_core.h>

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class EngineListener;

// "3 min 12 s": a recorded length as the user is told it, whole seconds.
QString recordedLengthText(double seconds);

class RecorderFeed
{
public:
    explicit RecorderFeed(EngineListener* listener);
    ~RecorderFeed();
    RecorderFeed(const RecorderFeed&) = delete;
    RecorderFeed& operator=(const RecorderFeed&) = delete;

    void process(const double* left, const double* right, int32_t count) noexcept;
    // False when no file was named (nothing could be opened); a file that
    // cannot be opened is reported by the idle pass (recordingStopped).
    bool start();
    void stop();
    // freeTake: each start records into the first free take of path.
    void setFile(const juce::String& path, bool freeTake = false);
    void setBlockSize(int32_t frames);
    void setSampleRate(double rate) noexcept;
    void idle();
    // Logs the failure and tells the master section the recording stopped.
    void abort();
    // Tells the user that a take stopped before its stop, why, and what its file keeps.
    static void tellStopped(const BackgroundRecorder::WriteFailure& failure);

    bool isRecording() const noexcept { return m_recording.load(std::memory_order_acquire); }
    juce::String file() const { return m_recorder->file(); }
    // Frames recorded since the last start.
    uint64_t recordedFrames() const noexcept { return m_recordedFrames.load(std::memory_order_acquire); }
    // Frames dropped since construction because the writer fell behind.
    uint64_t droppedFrames() const noexcept { return m_droppedTotal; }
    BackgroundRecorder& recorder() noexcept { return *m_recorder; }

private:
    vyr::weak_ref<EngineListener> m_listener;
    ReleaseQueue m_releases;
    std::unique_ptr<BackgroundRecorder> m_recorder;
    std::atomic<bool> m_recording{false};
    std::atomic<uint64_t> m_recordedFrames{0};
    // Main thread.
    uint64_t m_reportedFrames = 0;
    uint64_t m_droppedTotal = 0;
};
