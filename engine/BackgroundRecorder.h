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
// Neither start nor stop waits on a slow folder or on the writer. The audio
// thread marks in the ring the buffer at which each start or stop took
// effect, and the writer splits the takes there: a take begins with the
// buffer its start reached, and the take before it ends just before that
// buffer. The writer makes no file call: it takes the frames from the ring
// into memory where they wait for the take's file. Each take has a thread
// of its own, which start begins, for every call on its file: it makes and
// opens the file with one open of its folder, writes what waits, brings the
// WAV header up to date after each second of audio (so a program killed
// mid-take leaves a file that reads as what the file took up to that second;
// what waited in memory for it goes with the program) and closes it. So a folder that stops answering (a share asleep or
// dropped out) when the take's file opens or at any time after holds
// neither REC nor the writer, and the take stays whole as long as what
// waits for the files of all takes together is no more than WaitingSeconds
// of audio. Past the bound the oldest of what waits goes: a take whose file
// had not opened yet begins as late as it must, or, when it ended and lost
// all it had, is lost and leaves no file; a take whose file stopped
// answering lacks what went, at the place it went. The log and a message to
// the user say so, the log with the true times. The log gives the time from
// REC to the opening of every file slower than SlowOpenSeconds. A take that
// no audio reached (REC on and off with no buffer between) is lost too, and
// told so: its thread removes the file it made or emptied once it is done
// with it.
//
// The end (the destructor, as the program ends) takes what the ring still
// holds and waits EndWaitMs at the most for the takes' threads to write and
// close their files. Past it, what still waits is given up and logged, and
// so is a take whose file never opened. A take's thread in a file call at
// that time is left to end by itself: what it uses is its own; once the
// call returns it closes the file, whose header then fits what it holds, or
// removes the file it made or emptied when nothing of the take was written.
// That is, if the call returns before the program has ended: after that the
// header stays as its last update left it, claiming what the file held then.
//
// Threads: feed belongs to the audio thread; start, stop, setFile and
// setBlockSize may run on any other thread (they share a lock that neither
// the audio thread nor the writer holds across a disk operation); idle and
// the take...() reports to the main thread; the destructor to the owner's
// thread. The takes' threads share only their takes' state with the writer,
// under a lock that no file call is made under.

#include "engine/CircularBuffer.h"
#include "engine/ReleaseQueue.h"
#include "state/ZorletThread.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class RecorderFeed;
class TakeFileStream;
struct RecordTakeFile;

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
    // How long the end waits for the takes' files to be written and closed:
    // a local disk takes what the ring holds in milliseconds.
    static constexpr int32_t EndWaitMs = 1000;

    // How a take ended before its stop: what the file keeps, and why.
    struct WriteFailure
    {
        juce::String path;
        juce::String reason;
        bool diskFull = false;
        // Seconds of audio the file keeps; negative when it holds none readable.
        double keptSeconds = -1.0;
        // Whether it is an earlier take, still writing what waited for its
        // file, while a later one records: REC stays on for that one.
        bool laterTakeRecords = false;
    };

    // Replaced rings wait in releases until the audio thread began a later buffer.
    BackgroundRecorder(RecorderFeed* owner, bool floatingPoint, ReleaseQueue& releases);
    // The end: waits EndWaitMs at the most (see the top).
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
    // file did not answer for longer than its memory holds, or could not be
    // opened or written.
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
    // Tests: run on the writer thread before every chunk it takes from the
    // ring, and on a take's thread before it makes or opens the take's file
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
    struct TakeFiles;
    struct TakeFile;
    struct Gap;
    // A take on the writer thread, from its start mark until its thread is
    // done with its file, or it failed.
    struct Take
    {
        uint32_t generation = 0;
        std::shared_ptr<TakeFile> file;
        // The path asked for; the file's own once it is open.
        juce::String path;
        // Its stop, or the next take, was reached in the ring.
        bool ended = false;
        // No file takes its frames: it could not be opened or written, or lost them all.
        bool failed = false;
        // Its file's opening, or its failure to open, was told.
        bool told = false;
        std::chrono::steady_clock::time_point openedAt;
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
    // The take the frames of the ring belong to now, if it has not failed.
    Take* runningTake() const;
    // Whether another take, begun after this one, records now.
    bool laterTakeRecords(const Take& take) const;
    // Applies a start or stop that the audio thread, no longer running, left waiting.
    void applyWaitingState();
    // Tells what the takes' threads did (files opened or not, gaps, failed
    // writes) and lets go of the takes whose files are done with.
    void serviceTakes();
    void tellOpened(Take& take, int64_t lost);
    void tellGap(const Take& take, const Gap& gap);
    void openingFailed(Take& take, int64_t waiting);
    void writeFailed(Take& take, WriteFailure failure, int64_t waiting);
    // A take that lost every frame it waited with: no file stands for it.
    void loseTake(Take& take);
    // A take that no audio reached: its thread left no file for it.
    void loseEmptyTake(Take& take);
    // The take's thread may close its file once it has written what waits.
    void endTake(Take& take);
    // Converts n frames of m_left and m_right into the writer's buffers.
    void convert(int32_t n);
    // Puts n converted frames where they wait for the take's file.
    void queueConverted(Take& take, int32_t n);
    int64_t waitingLimit() const;
    // The end: waits for the takes' files until everything is written or
    // the end gives up.
    void endTakes();
    void giveUpTakes();
    bool settled() const;
    bool taken() const;
    bool waitForPasses(int32_t timeoutMs, const std::atomic<bool>& done);
    // Under the takes' lock: lets go of the oldest frames waiting for files
    // past the bound. Returns the takes that lost everything.
    std::vector<Take*> keepWithinBound();
    void resizeBuffers();
    void growRing();
    const Mark* nextMark() const;
    void popMark();
    void wakeAll();

    // A take's thread, and its file calls.
    static void runTakeFile(const std::shared_ptr<TakeFile>& take);
    // Logs why a take's file could not be made or taken by a WAV writer.
    static std::unique_ptr<juce::AudioFormatWriter> makeWavWriter(const TakeFile& take, const RecordTakeFile& made,
                                                                  const juce::String& path, TakeFileStream*& stream);
    // Writes what waits for the file until the take ended and all is
    // written (true), it was given up (true), or a write failed (false).
    static bool writeTake(TakeFile& take, juce::AudioFormatWriter& writer, TakeFileStream& stream);
    // After a failed write: closes the file, fits its header to what it
    // holds, logs the path, the reason and what was kept.
    static WriteFailure abandonFile(const TakeFile& take, std::unique_ptr<juce::AudioFormatWriter> writer,
                                    TakeFileStream* stream, const juce::String& path);

    ReleaseQueue& m_releases;
    const bool m_floatingPoint;
    mutable std::mutex m_control;
    // Control threads (under m_control): the file, and the takes asked for
    // that the writer has not met in the ring yet.
    struct Request
    {
        uint32_t generation = 0;
        std::shared_ptr<TakeFile> file;
    };
    juce::String m_path;
    bool m_freeTake = false;
    uint32_t m_generation = 0;
    std::deque<Request> m_requests;
    // The latest take's file: the next one of the same path waits for its name.
    std::shared_ptr<TakeFile> m_lastFile;
    const std::shared_ptr<TakeFiles> m_files;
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
    // The end asked for; past its wait, what is left is given up.
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_giveUp{false};
    // Writer passes, and whether the last one found everything applied and
    // written, or taken from the ring.
    std::atomic<uint64_t> m_passes{0};
    std::atomic<bool> m_settled{true};
    std::atomic<bool> m_taken{true};

    // Writer thread only (and the destructor once it stopped).
    // Takes not yet done with, oldest first; the running one is the last.
    std::deque<std::unique_ptr<Take>> m_takes;
    uint32_t m_appliedState = 0;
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
