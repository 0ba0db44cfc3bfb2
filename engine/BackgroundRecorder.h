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
//   if (!recorder.finish()) keepUntilExit(...); // the end: a writer stuck in a file is left
//
// Neither start nor stop waits on a slow folder or on the writer. The audio
// thread marks in the ring the buffer at which each start or stop took
// effect, and the writer splits the takes there: a take begins with the
// buffer its start reached, and the take before it ends just before that
// buffer. Each take's file is made and opened, with one open of its folder,
// on a thread of its own that start begins, so a folder slow to answer (a
// share asleep or dropped out) holds neither REC nor the writer: the writer
// goes on taking the frames from the ring, and those of a take whose file
// is not open yet wait in its memory, up to WaitingSeconds of audio for all
// such takes together. Once the file opens they are written, and the take is
// whole from its start. Past the bound the oldest of what waits goes: its
// take begins as late as it must, or, when it ended and lost all it had, is
// lost and leaves no file; the log and a message to the user say so. The
// log gives the time from REC to the opening of every file slower than
// SlowOpenSeconds. While a take runs its WAV header is brought up to date
// after each second of audio, so a program killed mid-take leaves a file
// that reads as what it recorded up to that second.
//
// The end (finish) writes what the ring still holds and closes the files,
// waiting EndWaitMs at the most: a take whose folder has not answered by
// then is given up, as is what a writer stuck in a file call could not
// write; both are logged. A writer stuck in a file call is left to end by
// itself: the owner keeps the recorder until the process ends, and the
// writer, once its call returns, closes its file and ends. A take's opener
// left waiting on its folder removes the file it made, if it makes one.
//
// Threads: feed belongs to the audio thread; start, stop, setFile and
// setBlockSize may run on any other thread (they share a lock that neither
// the audio thread nor the writer holds across a disk operation); idle and
// the take...() reports to the main thread; finish to the owner's thread.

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
class TakeFileStream;

class BackgroundRecorder final : public ZorletThread
{
public:
    // Frames the ring holds at least: four seconds at 48 kHz for a disk
    // slow to take what the writer writes.
    static constexpr int32_t RingFrames = 4 * 48000;
    // Audio that waits in memory for takes whose files are being opened:
    // three minutes at the recording rate, about 35 MB at 48 kHz.
    static constexpr int WaitingSeconds = 180;
    // An opening slower than this is logged with its delay.
    static constexpr double SlowOpenSeconds = 1.0;
    // How long the end waits for the writer to finish its files: a local
    // disk takes what the ring holds in milliseconds.
    static constexpr int32_t EndWaitMs = 1000;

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
    // Frames fed to the running take and let go, since the last call: its
    // file opened later than its memory holds, or could not be opened or
    // written.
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
    // Waits until the writer has taken every frame fed so far from the ring,
    // into a file or into what waits for one, at most timeoutMs (tests that
    // feed faster than real time while a file opens). False on time-out.
    bool waitUntilTaken(int32_t timeoutMs);
    // Makes the RIFF and "data" sizes of the WAV file at path agree with the
    // whole frames it holds (a write that failed part-way leaves a header
    // claiming more). Returns the data bytes the file keeps, -1 when it is
    // no RIFF WAV file or cannot be changed.
    static int64_t fitWavHeaderToFile(const juce::String& path);
    // Ends the writer for good (the program ends): what the ring holds is
    // the end of the running take; the takes' files are written to their
    // ends and closed, waiting waitMs at the most (see the top). True when
    // the writer ended; false when it was left in a file call: the owner
    // must then keep this object until the process ends. Once only; the
    // destructor calls it too.
    bool finish(int32_t waitMs = EndWaitMs);
    // Tests: run on the writer thread before every chunk it takes from the
    // ring, and on a take's opener before it makes or opens the take's file
    // (with the path asked for).
    void setBeforeWriteHook(std::function<void()> hook);
    void setBeforeOpenHook(std::function<void(const juce::String&)> hook);
    // Tests: the audio that waits for files, in seconds, instead of WaitingSeconds.
    void setWaitingSeconds(double seconds) noexcept { m_waitingSeconds.store(seconds, std::memory_order_relaxed); }

protected:
    void run() override;

private:
    // Where in the ring a start or stop took effect: the audio thread's
    // state from then on.
    struct Mark
    {
        uint32_t state = 0;
        uint64_t position = 0;
    };
    struct Openers;
    struct Opening;
    // Frames that wait for their take's file, as the file takes them: 16-bit
    // samples (the writer's 32-bit words keep only their upper half), or floats.
    struct WaitingBlock
    {
        std::vector<int16_t> samples;
        std::vector<float> floats;
        int32_t frames = 0;
        int32_t written = 0;
    };
    // A take on the writer thread, from its start mark until its file is closed.
    struct Take
    {
        uint32_t generation = 0;
        std::shared_ptr<Opening> opening;
        // The path asked for; the file's own once it is open.
        juce::String path;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        // The writer's stream (owned by writer), for the reason of a failure.
        TakeFileStream* stream = nullptr;
        // Its stop, or the next take, was reached in the ring.
        bool ended = false;
        // No file takes its frames: it could not be opened or written, or lost them all.
        bool failed = false;
        std::deque<WaitingBlock> waiting;
        int64_t waitingFrames = 0;
        // Frames let go from its start because they waited longer than the bound.
        int64_t lostFrames = 0;
        // Frames written since the header was last brought up to date.
        int64_t sinceHeader = 0;
    };
    class FileCall;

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
    // The take the frames of the ring belong to now, if it has not failed.
    Take* runningTake() const;
    // Applies a start or stop that the audio thread, no longer running, left waiting.
    void applyWaitingState();
    // Takes the files that opened, writes what waited for them (a second's
    // worth a pass, everything at the end), closes the takes that are done.
    // True when frames still wait for an open file.
    bool serviceTakes(bool final);
    void collectOpening(Take& take);
    // A take that lost every frame it waited with: no file stands for it.
    void loseTake(Take& take);
    void openingFailed(Take& take);
    bool writeWaiting(Take& take, int64_t budget);
    // Converts n frames of m_left and m_right into the writer's buffers.
    void convert(int32_t n);
    // Writes n converted frames; false when the file refused them.
    bool writeConverted(Take& take, int32_t n);
    void queueConverted(Take& take, int32_t n);
    int64_t waitingLimit() const;
    void closeTake(Take& take);
    static void release(Opening& opening);
    // After a failed write: closes the file, fits its header to what it
    // holds, logs the path, the reason and what was kept.
    void abandonTake(Take& take);
    // The end: the takes still open are finished as far as the give-up allows.
    void endTakes();
    void giveUpTakes();
    // An opening whose take has no use for it any more: the file it made,
    // if it made one, goes (its opener removes it when it has not finished).
    void dropOpening(const std::shared_ptr<Opening>& opening);
    void noteFile(const Take* take);
    bool settled() const;
    bool taken() const;
    bool waitForPasses(int32_t timeoutMs, const std::atomic<bool>& done);
    // Lets go of the oldest frames waiting for files past the bound.
    void keepWithinBound();
    void resizeBuffers();
    void growRing();
    const Mark* nextMark() const;
    void popMark();
    // A take's opener thread.
    static void openFile(const std::shared_ptr<Opening>& opening);

    ReleaseQueue& m_releases;
    const bool m_floatingPoint;
    mutable std::mutex m_control;
    // Control threads (under m_control): the file, and the takes asked for
    // that the writer has not met in the ring yet.
    struct Request
    {
        uint32_t generation = 0;
        std::shared_ptr<Opening> opening;
    };
    juce::String m_path;
    bool m_freeTake = false;
    uint32_t m_generation = 0;
    std::deque<Request> m_requests;
    // The latest take's opening: the next one of the same path waits for its name.
    std::shared_ptr<Opening> m_lastOpening;
    const std::shared_ptr<Openers> m_openers;
    bool m_writerStarted = false;
    std::function<void()> m_beforeWrite;
    std::function<void(const juce::String&)> m_beforeOpen;
    std::atomic<double> m_sampleRate{44100.0};
    std::atomic<double> m_waitingSeconds{double(WaitingSeconds)};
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
    // The running take whose file failed: its frames are not kept.
    std::atomic<uint32_t> m_failedGeneration{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_discarded{0};
    std::atomic<bool> m_openFailed{false};
    std::mutex m_reportLock;
    std::optional<WriteFailure> m_failure;
    std::vector<juce::String> m_openedFiles;
    // The file of the writer's latest file call, told when the end leaves it.
    juce::String m_callFile;
    // The end asked for; past its wait, what is left is given up.
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_giveUp{false};
    // Whether the writer is in a file call, left by the end, or ended.
    std::atomic<int32_t> m_keeper{0};
    // Owner's thread: 0 until finish, then 1 when the writer ended, 2 when it was left.
    int m_finished = 0;
    // Writer passes, and whether the last one found everything applied and
    // written, or taken from the ring.
    std::atomic<uint64_t> m_passes{0};
    std::atomic<bool> m_settled{true};
    std::atomic<bool> m_taken{true};

    // Writer thread only (and the destructor once it stopped).
    // Takes not yet done with, oldest first; the running one is the last.
    std::deque<std::unique_ptr<Take>> m_takes;
    uint32_t m_appliedState = 0;
    uint32_t m_callGeneration = 0;
    int32_t m_blockSize = 0;
    std::vector<int> m_intLeft, m_intRight;
    std::vector<float> m_floatLeft, m_floatRight;
    std::vector<double> m_left, m_right;
    std::function<void()> m_beforeWriteCopy;

    // The ring the audio thread writes into, and its owning reference.
    std::atomic<CircularBuffer*> m_ring{nullptr};
    vyr::ref_ptr<CircularBuffer> m_ringHold;
    sem_t m_wake;
};
