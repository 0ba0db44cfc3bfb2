#pragma once
// The recorder's writer: a worker thread that drains the ring of recorded
// master frames into WAV files, 16-bit (or 32-bit float) stereo at the
// output rate. RecorderFeed owns it; the audio thread only copies frames
// into the ring and wakes the worker with a semaphore post (no lock).
//
//   recorder.setFile("/music/sets/take.wav");   // control thread
//   recorder.start();                           // control thread: a take is asked for, returns at once
//   recorder.feed(left, right, n, began);       // audio thread, every buffer
//   recorder.idle();                            // main thread: failures are reported here
//   recorder.stop();                            // the take ends at the next buffer
//
// Every disk operation (making and opening a take's file, writing, keeping
// its header current, closing) runs on the writer thread, so neither start
// nor stop waits on a slow folder or on the writer. The audio thread marks
// in the ring the buffer at which each start or stop took effect, and the
// writer splits the takes there: a take begins with the buffer its start
// reached, and the take before it ends just before that buffer. Frames wait
// in the ring while the file opens; a file that opens later than the ring
// holds makes its take begin at the opening, whole from there on, and the
// log says how late it opened. While a take runs its WAV header is brought
// up to date after each second of audio, so a program killed mid-take leaves
// a file that reads as what it recorded up to that second.
//
// Threads: feed belongs to the audio thread; start, stop, setFile and
// setBlockSize may run on any other thread (they share a lock that neither
// the audio thread nor the writer holds across a disk operation); idle and
// the take...() reports to the main thread.

#include "engine/CircularBuffer.h"
#include "engine/ReleaseQueue.h"
#include "state/ZorletThread.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class RecorderFeed;

class BackgroundRecorder final : public ZorletThread
{
public:
    // Frames the ring holds at least: four seconds at 48 kHz for a folder
    // slow to open the file, or a disk slow to take it.
    static constexpr int32_t RingFrames = 4 * 48000;

    // How a take ended before its stop: what the file keeps, and why.
    struct WriteFailure
    {
        juce::String path;
        juce::String reason;
        bool diskFull = false;
        // Seconds of audio the file keeps; negative when it holds none readable.
        double keptSeconds = -1.0;
    };

    // Replaced rings wait in releases until the audio thread began a later buffer.
    BackgroundRecorder(RecorderFeed* owner, bool floatingPoint, ReleaseQueue& releases);
    ~BackgroundRecorder();
    BackgroundRecorder(const BackgroundRecorder&) = delete;
    BackgroundRecorder& operator=(const BackgroundRecorder&) = delete;

    // Audio thread: applies a start or stop asked for since the last buffer,
    // then passes the frames on while a take runs. Returns how many the ring
    // took (the rest are dropped and counted); began is set when this buffer
    // is the first of a take.
    int32_t feed(const double* left, const double* right, int32_t count, bool& began) noexcept;
    // A take is asked for (from start to stop).
    bool accepting() const noexcept { return (m_wanted.load(std::memory_order_acquire) & 1u) != 0; }

    void start();
    void stop();
    // freeTake: each start records into the first free take of path, which
    // the writer reserves (RecordTakes.h); else into path itself.
    void setFile(const juce::String& path, bool freeTake = false);
    juce::String file() const;
    void setBlockSize(int32_t frames);
    void setSampleRate(double rate) noexcept { m_sampleRate.store(rate, std::memory_order_relaxed); }
    // Main thread: false when a take's file could not be opened since the
    // last call (the failure was logged).
    bool idle();

    // Frames dropped because the ring was full, since the last call.
    uint64_t takeDroppedFrames() noexcept { return m_dropped.exchange(0, std::memory_order_acq_rel); }
    // Frames fed to a take and let go because its file opened later than
    // the ring holds, or could not be opened or written, since the last call.
    uint64_t takeDiscardedFrames() noexcept { return m_discarded.exchange(0, std::memory_order_acq_rel); }
    // The files opened for takes since the last call, oldest first.
    std::vector<juce::String> takeOpenedFiles();
    // A write that failed since the last call (the take then stopped).
    std::optional<WriteFailure> takeWriteFailure();
    int32_t ringCapacity() const noexcept;
    // Waits until the writer has applied every start and stop and written
    // every frame fed so far (offline renders, which run faster than real
    // time, and tests), at most timeoutMs. False on time-out.
    bool waitUntilWritten(int32_t timeoutMs);
    // Makes the RIFF and "data" sizes of the WAV file at path agree with the
    // whole frames it holds (a write that failed part-way leaves a header
    // claiming more). Returns the data bytes the file keeps, -1 when it is
    // no RIFF WAV file or cannot be changed.
    static int64_t fitWavHeaderToFile(const juce::String& path);
    // Tests: run on the writer thread before every chunk it takes, and
    // before it makes or opens a take's file (with the file's path).
    void setBeforeWriteHook(std::function<void()> hook);
    void setBeforeOpenHook(std::function<void(const juce::String&)> hook);

protected:
    void run() override;

private:
    // Where in the ring a start or stop took effect: the audio thread's
    // state from then on, and the frames dropped before an open until then.
    struct Mark
    {
        uint32_t state = 0;
        uint64_t position = 0;
        uint64_t droppedBeforeOpen = 0;
    };
    // A take's file on the writer thread.
    struct Take
    {
        uint32_t generation = 0;
        juce::String path;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        // The writer's file stream (owned by writer), for the reason of a failure.
        juce::FileOutputStream* stream = nullptr;
        // Frames written since the header was last brought up to date.
        int64_t sinceHeader = 0;
    };

    // The word the audio thread and the writer hand a start or stop over
    // with: the buffers fed, the state the audio thread follows, and
    // whether it is inside a buffer.
    static constexpr uint64_t Busy = 1;
    static uint32_t stateOf(uint64_t word) noexcept { return uint32_t(word >> 1); }
    static uint64_t fedCount(uint64_t word) noexcept { return word >> 33; }
    static uint64_t fedWord(uint64_t count, uint32_t state) noexcept { return count << 33 | uint64_t(state) << 1; }

    // Writer thread.
    // Works through the ring up to what is there: the takes' frames and marks.
    void drain(bool final);
    void applyMark(const Mark& mark);
    // Opens (or takes the already opened) file of a take; false when it failed.
    bool beginTake(uint32_t generation);
    std::unique_ptr<Take> openTake(uint32_t generation);
    // Opens the file of the newest take asked for before its first buffer.
    void openAhead();
    // Applies a start or stop that the audio thread, no longer running, left waiting.
    void applyWaitingState();
    void closeTake(std::unique_ptr<Take>& take);
    bool writeChunk(const double* left, const double* right, int32_t n);
    // After a failed write: closes the file, fits its header to what it
    // holds, logs the path, the reason and what was kept.
    void abandonTake();
    // Lets go of the frames before the next mark, counting them.
    int64_t discardUpToMark();
    bool settled() const;
    void resizeBuffers();
    void growRing();
    const Mark* nextMark() const;
    void popMark();

    ReleaseQueue& m_releases;
    const bool m_floatingPoint;
    mutable std::mutex m_control;
    juce::WavAudioFormat m_format;
    // Control threads (under m_control): the file, and the takes asked for
    // whose file the writer has not looked at yet.
    struct Request
    {
        uint32_t generation = 0;
        juce::String path;
        bool freeTake = false;
    };
    juce::String m_path;
    bool m_freeTake = false;
    uint32_t m_generation = 0;
    std::deque<Request> m_requests;
    bool m_writerStarted = false;
    std::function<void()> m_beforeWrite;
    std::function<void(const juce::String&)> m_beforeOpen;
    std::atomic<double> m_sampleRate{44100.0};
    std::atomic<int32_t> m_wantedBlockSize{4096};

    // The state the control threads ask for: a take's generation << 1, and 1 while it runs.
    std::atomic<uint32_t> m_wanted{0};
    std::atomic<uint64_t> m_fed{0};
    // Marks, from the audio thread (inside a buffer) to the writer.
    static constexpr int MarkSlots = 64;
    Mark m_marks[MarkSlots];
    std::atomic<uint64_t> m_marksPushed{0};
    std::atomic<uint64_t> m_marksTaken{0};
    // A mark the writer made itself for a stalled audio thread: it comes
    // after the first m_ownMarkAfter marks of the queue.
    std::optional<Mark> m_ownMark;
    uint64_t m_ownMarkAfter = 0;
    // The take whose file is open (its state word), and the one that failed.
    std::atomic<uint32_t> m_openedState{0};
    std::atomic<uint32_t> m_failedGeneration{0};
    std::atomic<uint64_t> m_droppedBeforeOpen{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_discarded{0};
    std::atomic<bool> m_openFailed{false};
    std::mutex m_reportLock;
    std::optional<WriteFailure> m_failure;
    std::vector<juce::String> m_openedFiles;
    std::atomic<bool> m_quit{false};
    // Writer passes, and whether the last one found everything applied and written.
    std::atomic<uint64_t> m_passes{0};
    std::atomic<bool> m_settled{true};

    // Writer thread only (and the destructor once it stopped).
    std::unique_ptr<Take> m_take;
    std::unique_ptr<Take> m_ahead;
    uint32_t m_appliedState = 0;
    uint64_t m_stalledCount = ~uint64_t(0);
    int32_t m_blockSize = 0;
    std::vector<int> m_intLeft, m_intRight;
    std::vector<float> m_floatLeft, m_floatRight;
    std::vector<double> m_left, m_right;
    std::function<void()> m_beforeWriteCopy;
    std::function<void(const juce::String&)> m_beforeOpenCopy;

    // The ring the audio thread writes into, and its owning reference.
    std::atomic<CircularBuffer*> m_ring{nullptr};
    vyr::ref_ptr<CircularBuffer> m_ringHold;
    sem_t m_wake;
};
