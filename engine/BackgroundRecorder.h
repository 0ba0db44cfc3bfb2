#pragma once
// The recorder's writer: a worker thread that drains the ring of recorded
// master frames into a WAV file, 16-bit (or 32-bit float) stereo at the
// output rate. RecorderFeed owns it; the audio thread only copies frames
// into the ring and wakes the worker with a semaphore post (no lock).
//
//   recorder.setFile("/music/sets/take.wav");   // control thread
//   recorder.start();                           // control thread: the take begins (the one before is
//                                               // finished), a new file is asked for
//   recorder.feed(left, right, n);              // audio thread, every buffer
//   recorder.idle();                            // main thread: opens the file, starts the writer
//   recorder.stop(); recorder.idle();           // the rest is written, the file closed
//
// A take begins with the first buffer fed after start: its frames wait in
// the ring until the idle pass has opened the file, so a late main thread
// does not shorten it. When the main thread comes later than the ring
// holds, the frames kept so far are let go and the take begins at the
// opening, whole from there on; the idle pass logs it.
//
// Threads: feed belongs to the audio thread; start, stop, setFile and
// setBlockSize may run on any other thread (they are serialised with the
// idle work by a lock the audio thread never takes); idle to the main
// thread. The sample buffers are replaced only while no writer runs, the
// ring only while it is empty and no take passes frames into it; a replaced
// ring waits in the owner's release queue.

#include "engine/CircularBuffer.h"
#include "engine/ReleaseQueue.h"
#include "state/ZorletThread.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class RecorderFeed;

class BackgroundRecorder final : public ZorletThread
{
public:
    // Frames the ring holds at least: four seconds at 48 kHz for a main
    // thread late to open the file, or a disk slow to take it.
    static constexpr int32_t RingFrames = 4 * 48000;

    // Replaced rings wait in releases until the audio thread began a later buffer.
    BackgroundRecorder(RecorderFeed* owner, bool floatingPoint, ReleaseQueue& releases);
    ~BackgroundRecorder();
    BackgroundRecorder(const BackgroundRecorder&) = delete;
    BackgroundRecorder& operator=(const BackgroundRecorder&) = delete;

    // Audio thread: passes frames on while the writer runs; returns how
    // many the ring took (the rest are dropped and counted).
    int32_t feed(const double* left, const double* right, int32_t count) noexcept;
    bool accepting() const noexcept { return m_accepting.load(std::memory_order_acquire); }

    void start();
    void stop();
    void setFile(const juce::String& path);
    juce::String file() const;
    void setBlockSize(int32_t frames);
    void setSampleRate(double rate) noexcept { m_sampleRate.store(rate, std::memory_order_relaxed); }
    // Main thread: closes and opens the file as asked. Returns false when
    // the file could not be opened (the failure is logged).
    bool idle();

    // Frames dropped because the ring was full, since the last call.
    uint64_t takeDroppedFrames() noexcept { return m_dropped.exchange(0, std::memory_order_acq_rel); }
    // Frames fed to a take and let go because its file opened later than
    // the ring holds, since the last call (main thread).
    uint64_t takeDiscardedFrames() noexcept;
    // Whether a write failed since the last call (the writer then stopped).
    bool takeWriteFailure() noexcept { return m_writeFailed.exchange(false, std::memory_order_acq_rel); }
    int32_t ringCapacity() const noexcept;
    // Offline renders (faster than real time): waits until the writer has
    // taken every frame from the ring, at most timeoutMs. False on time-out.
    bool waitUntilWritten(int32_t timeoutMs) const;
    // Makes the RIFF and "data" sizes of the WAV file at path agree with the
    // whole frames it holds (a write that failed part-way leaves a header
    // claiming more). Returns the data bytes the file keeps, -1 when it is
    // no RIFF WAV file or cannot be changed.
    static int64_t fitWavHeaderToFile(const juce::String& path);
    // Tests: runs on the writer thread before every chunk it takes.
    void setBeforeWriteHook(std::function<void()> hook);

protected:
    void run() override;

private:
    // Takes up to a block from the ring and writes it; false on a failed write.
    bool writeChunk(int32_t& written);
    // Writes what the ring still holds (writer stopped), then closes the file.
    void closeFile();
    // After the file opened: a ring that overflowed meanwhile is let go.
    void beginWithoutOverflow();
    bool openFile();
    // After a failed write: closes the file, fits its header to what it
    // holds and logs the path, the reason and what was kept.
    void abandonFile();
    void resizeBuffers();
    // A larger ring, when one is needed and nothing is in the old one.
    void growRing();

    ReleaseQueue& m_releases;
    const bool m_floatingPoint;
    mutable std::mutex m_control;
    juce::WavAudioFormat m_format;
    std::unique_ptr<juce::AudioFormatWriter> m_writer;
    // The writer's file stream (owned by m_writer), for the reason of a failure.
    juce::FileOutputStream* m_stream = nullptr;
    juce::String m_path;
    std::atomic<double> m_sampleRate{44100.0};
    int32_t m_blockSize = 4096;
    int32_t m_wantedBlockSize = 4096;
    std::vector<int> m_intLeft, m_intRight;
    std::vector<float> m_floatLeft, m_floatRight;
    std::vector<double> m_left, m_right;
    std::atomic<bool> m_startRequest{false};
    std::atomic<bool> m_stopRequest{false};
    // The audio thread passes frames on: from start to stop.
    std::atomic<bool> m_accepting{false};
    // The take's file is open and the writer runs.
    std::atomic<bool> m_writing{false};
    std::atomic<bool> m_writeFailed{false};
    std::atomic<uint64_t> m_dropped{0};
    // Frames that found the ring full before the take's file was open.
    std::atomic<uint64_t> m_droppedBeforeOpen{0};
    // Frames of a take let go for a late opening, not yet told.
    uint64_t m_discarded = 0;
    // The ring the audio thread writes into, and its owning reference.
    std::atomic<CircularBuffer*> m_ring{nullptr};
    vyr::ref_ptr<CircularBuffer> m_ringHold;
    sem_t m_wake;
    std::function<void()> m_beforeWrite;
};
