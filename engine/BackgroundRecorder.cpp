#include "engine/BackgroundRecorder.h"

#include "engine/RecordTakes.h"
#include "engine/RecorderFeed.h"
#include "engine/TakeFileStream.h"

#include "platform/GivenUpThreads.h"
#include "state/UserMessages.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// While a take runs or a change waits, the writer looks at its ring at
// least this often, so nothing waits for a wake that does not come.
constexpr long WaitNanoseconds = 50L * 1000L * 1000L;

// Frames of one block of the audio that waits for a take's file.
constexpr int32_t WaitingBlockFrames = 16384;

// Frames a take's thread takes at a time to write.
constexpr int32_t ChunkFrames = 4096;

// The name of the takes' threads (the kernel keeps 15 characters).
constexpr const char* TakeThreadName = "RecordTake";

double secondsSince(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double recordable(double x) noexcept
{
    // NaN is silence; everything else is clipped to full scale.
    return std::isnan(x) ? 0.0 : std::clamp(x, -1.0, 1.0);
}

uint32_t littleEndian32(const unsigned char* p) noexcept
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLittleEndian32(unsigned char* p, uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

int64_t BackgroundRecorder::fitWavHeaderToFile(const juce::String& path)
{
    const int fd = ::open(path.toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info{};
    int64_t kept = -1;
    unsigned char riff[12];
    if (::fstat(fd, &info) == 0 && ::pread(fd, riff, sizeof riff, 0) == ssize_t(sizeof riff)
        && std::memcmp(riff, "RIFF", 4) == 0 && std::memcmp(riff + 8, "WAVE", 4) == 0) {
        const int64_t fileSize = info.st_size;
        uint32_t frameBytes = 0;
        // Chunk by chunk to "data": the header's layout depends on the format.
        for (int64_t at = 12; at + 8 <= fileSize;) {
            unsigned char chunk[8];
            if (::pread(fd, chunk, sizeof chunk, at) != ssize_t(sizeof chunk))
                break;
            const uint32_t size = littleEndian32(chunk + 4);
            if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
                unsigned char align[2];
                if (::pread(fd, align, 2, at + 8 + 12) == 2)
                    frameBytes = uint32_t(align[0]) | uint32_t(align[1]) << 8;
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                if (frameBytes == 0)
                    break;
                const int64_t dataStart = at + 8;
                const int64_t held = (fileSize - dataStart) / frameBytes * frameBytes;
                if (int64_t(size) <= held) {
                    kept = size; // the header already tells the truth
                    break;
                }
                unsigned char sizes[4];
                putLittleEndian32(sizes, uint32_t(held));
                bool ok = ::pwrite(fd, sizes, 4, at + 4) == 4;
                putLittleEndian32(sizes, uint32_t(dataStart + held - 8));
                ok = ok && ::pwrite(fd, sizes, 4, 4) == 4;
                // A frame cut in half by the failed write is no sound.
                ok = ok && ::ftruncate(fd, dataStart + held) == 0;
                if (ok)
                    kept = held;
                break;
            }
            at += 8 + int64_t(size) + (size & 1);
        }
    }
    ::close(fd);
    return kept;
}

// What the writer and the takes' threads of one recorder share: the lock
// over every take's state, and the wake of whoever waits for one.
struct BackgroundRecorder::TakeFiles
{
    std::mutex lock;
    std::condition_variable changed;
};

namespace {

// Frames that wait for their take's file, as the file takes them: 16-bit
// samples (the writer's 32-bit words keep only their upper half), or floats.
// Only the last block of a take is being filled.
struct WaitingBlock
{
    std::vector<int16_t> samples;
    std::vector<float> floats;
    int32_t frames = 0;
    // Taken to the file, or let go.
    int32_t done = 0;
};

} // namespace

// Frames of a take that went because they waited longer than the bound:
// where in the take, how many, and the time the file stopped and went on
// taking frames again.
struct BackgroundRecorder::Gap
{
    int64_t at = 0;
    int64_t frames = 0;
    // The file had not opened yet: the take begins late.
    bool whileOpening = false;
    std::chrono::steady_clock::time_point since, answered;
};

// A take's file, made, written and closed on a thread of its own. Only that
// thread calls on the file; the writer hands it the take's frames.
struct BackgroundRecorder::TakeFile
{
    // Set before the thread starts.
    juce::String path;
    bool freeTake = false;
    double rate = 44100.0;
    bool floatingPoint = false;
    std::function<void(const juce::String&)> beforeOpen;
    std::chrono::steady_clock::time_point asked;
    std::shared_ptr<TakeFiles> files;

    // Under files->lock.
    // The take before, of the same path: its name (a free take) or its file
    // (the path itself, which this take empties) is waited for.
    std::shared_ptr<TakeFile> before;
    // The open was tried; it made a file that takes frames.
    bool finished = false;
    bool open = false;
    juce::String opened;
    std::chrono::steady_clock::time_point openedAt;
    std::deque<WaitingBlock> waiting;
    int64_t waitingFrames = 0;
    // Frames the thread took and writes now.
    int32_t writing = 0;
    // The take's frames before the first that waits (written or let go).
    int64_t front = 0;
    int64_t lostFrames = 0;
    // The gap being made while the file does not answer, and those the
    // file went on after, for the writer to tell.
    Gap gap;
    std::vector<Gap> gapsOver;
    // When the thread's file call began, while it is in one.
    std::optional<std::chrono::steady_clock::time_point> callSince;
    // No more frames come; or the take was given up.
    bool ended = false;
    bool givenUp = false;
    // Whether no audio reached the take and no more comes.
    bool holdsNoAudio() const { return ended && front == 0 && waitingFrames == 0 && writing == 0; }
    std::optional<WriteFailure> failure;
    // The thread is done with the file.
    bool closed = false;
    // The next take of the same path may make or open its file.
    bool released = false;

    // Lets go of n frames at the front of what waits.
    void pass(int64_t n)
    {
        waitingFrames -= n;
        front += n;
        while (n > 0) {
            WaitingBlock& block = waiting.front();
            const int32_t count = int32_t(std::min<int64_t>(n, block.frames - block.done));
            block.done += count;
            n -= count;
            if (block.done == WaitingBlockFrames)
                waiting.pop_front();
        }
    }
    void clearWaiting()
    {
        waiting.clear();
        waitingFrames = 0;
    }
};

BackgroundRecorder::BackgroundRecorder(RecorderFeed*, bool floatingPoint, ReleaseQueue& releases)
    : ZorletThread(8, -1), m_releases(releases), m_floatingPoint(floatingPoint),
      m_files(std::make_shared<TakeFiles>())
{
    sem_init(&m_wake, 0, 0);
    resizeBuffers();
    growRing();
}

BackgroundRecorder::~BackgroundRecorder()
{
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(m_control);
        started = m_writerStarted;
    }
    // Quitting while a take runs (the window closed, a termination request)
    // ends here, with the audio thread gone: what the ring still holds is
    // the end of the take, and the take's thread writes it before it closes
    // the file.
    m_quit.store(true, std::memory_order_release);
    wakeAll();
    if (started && !ZorletThread::stop(EndWaitMs)) {
        m_giveUp.store(true, std::memory_order_release);
        wakeAll();
        // The writer makes no file call: it gives up what is left and ends.
        ZorletThread::stop(-1);
    }
    sem_destroy(&m_wake);
}

void BackgroundRecorder::wakeAll()
{
    {
        std::lock_guard<std::mutex> hold(m_files->lock);
    }
    m_files->changed.notify_all();
    sem_post(&m_wake);
}

int32_t BackgroundRecorder::ringCapacity() const noexcept
{
    CircularBuffer* ring = m_ring.load(std::memory_order_acquire);
    return ring ? ring->capacity() : 0;
}

void BackgroundRecorder::setBeforeWriteHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_control);
    m_beforeWrite = std::move(hook);
}

void BackgroundRecorder::setBeforeOpenHook(std::function<void(const juce::String&)> hook)
{
    std::lock_guard<std::mutex> lock(m_control);
    m_beforeOpen = std::move(hook);
}

int32_t BackgroundRecorder::feed(const double* left, const double* right, int32_t count, bool& began) noexcept
{
    began = false;
    // The word is the audio thread's while it is inside a buffer. Only the
    // writer's single exchange, made while no buffer runs, can come between
    // the load and the claim; so this loop ends at its second turn at most.
    uint64_t word = m_fed.load(std::memory_order_acquire);
    while (!m_fed.compare_exchange_weak(word, word | Busy, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    uint32_t state = stateOf(word);
    CircularBuffer* ring = m_ring.load(std::memory_order_acquire);
    const uint32_t wanted = m_wanted.load(std::memory_order_acquire);
    if (wanted != state) {
        const uint64_t pushed = m_marksPushed.load(std::memory_order_relaxed);
        // A writer a whole queue of starts and stops behind: this buffer
        // stays with the state before, and the next one tries again.
        if (pushed - m_marksTaken.load(std::memory_order_acquire) < uint64_t(MarkSlots)) {
            Mark& mark = m_marks[pushed % uint64_t(MarkSlots)];
            mark.state = wanted;
            mark.position = ring->writtenPosition();
            m_marksPushed.store(pushed + 1, std::memory_order_release);
            began = (wanted & 1u) != 0;
            state = wanted;
        }
    }
    int32_t stored = 0;
    if ((state & 1u) != 0 && count > 0 && (state >> 1) != m_failedGeneration.load(std::memory_order_acquire)) {
        stored = ring->write(left, right, count);
        if (stored < count)
            m_dropped.fetch_add(uint64_t(count - stored), std::memory_order_relaxed);
    }
    m_fed.store(fedWord(fedCount(word) + 1, state), std::memory_order_release);
    if ((state & 1u) != 0 || state != stateOf(word))
        sem_post(&m_wake);
    return stored;
}

void BackgroundRecorder::start()
{
    std::lock_guard<std::mutex> lock(m_control);
    m_generation = m_generation >= 0x7fffffffu ? 1u : m_generation + 1u;
    auto file = std::make_shared<TakeFile>();
    file->path = m_path;
    file->freeTake = m_freeTake;
    file->rate = m_sampleRate.load(std::memory_order_relaxed);
    file->floatingPoint = m_floatingPoint;
    file->beforeOpen = m_beforeOpen;
    file->asked = std::chrono::steady_clock::now();
    file->files = m_files;
    if (m_lastFile && m_lastFile->path == m_path)
        file->before = m_lastFile;
    m_lastFile = file;
    m_requests.push_back(Request{m_generation, file});
    // The file is made and opened from now on, while the take's frames
    // already wait for it.
    try {
        std::thread(&BackgroundRecorder::runTakeFile, file).detach();
    } catch (const std::system_error& error) {
        qWarning("Recording: no thread to open %s: %s", m_path.toRawUTF8(), error.what());
        std::lock_guard<std::mutex> hold(m_files->lock);
        file->before.reset();
        file->finished = true;
        file->closed = true;
        file->released = true;
    }
    if (!m_writerStarted) {
        m_writerStarted = true;
        ZorletThread::start();
    }
    // From the next buffer on, the take's frames go to the writer.
    m_wanted.store(m_generation << 1 | 1u, std::memory_order_seq_cst);
    sem_post(&m_wake);
}

void BackgroundRecorder::stop()
{
    std::lock_guard<std::mutex> lock(m_control);
    m_wanted.store(m_generation << 1, std::memory_order_seq_cst);
    sem_post(&m_wake);
}

void BackgroundRecorder::setFile(const juce::String& path, bool freeTake)
{
    std::lock_guard<std::mutex> lock(m_control);
    m_path = path;
    m_freeTake = freeTake;
}

juce::String BackgroundRecorder::file() const
{
    std::lock_guard<std::mutex> lock(m_control);
    return m_path;
}

void BackgroundRecorder::setBlockSize(int32_t frames)
{
    if (frames <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_control);
    m_wantedBlockSize.store(frames, std::memory_order_relaxed);
    // The writer takes the new size for its buffers itself. The ring grows
    // only before the writer first ran: two device buffers always fit in its
    // four seconds unless a buffer is longer than two seconds.
    if (!m_writerStarted) {
        resizeBuffers();
        growRing();
    }
}

void BackgroundRecorder::resizeBuffers()
{
    m_blockSize = m_wantedBlockSize.load(std::memory_order_relaxed);
    const std::size_t n = std::size_t(m_blockSize);
    m_intLeft.assign(n, 0);
    m_intRight.assign(n, 0);
    m_floatLeft.assign(n, 0.0f);
    m_floatRight.assign(n, 0.0f);
    m_left.assign(n, 0.0);
    m_right.assign(n, 0.0);
}

void BackgroundRecorder::growRing()
{
    const int32_t capacity = std::max(RingFrames, 2 * m_wantedBlockSize.load(std::memory_order_relaxed));
    if (m_ringHold && m_ringHold->capacity() >= capacity)
        return;
    vyr::ref_ptr<CircularBuffer> fresh(new CircularBuffer(capacity));
    m_ring.store(fresh.get(), std::memory_order_seq_cst);
    m_releases.retire(std::move(m_ringHold));
    m_ringHold = std::move(fresh);
}

bool BackgroundRecorder::idle()
{
    return !m_openFailed.exchange(false, std::memory_order_acq_rel);
}

std::vector<juce::String> BackgroundRecorder::takeOpenedFiles()
{
    std::lock_guard<std::mutex> lock(m_reportLock);
    return std::exchange(m_openedFiles, {});
}

std::optional<BackgroundRecorder::WriteFailure> BackgroundRecorder::takeWriteFailure()
{
    std::lock_guard<std::mutex> lock(m_reportLock);
    return std::exchange(m_failure, std::nullopt);
}

bool BackgroundRecorder::waitUntilWritten(int32_t timeoutMs)
{
    return waitForPasses(timeoutMs, m_settled);
}

bool BackgroundRecorder::waitUntilTaken(int32_t timeoutMs)
{
    return waitForPasses(timeoutMs, m_taken);
}

bool BackgroundRecorder::waitForPasses(int32_t timeoutMs, const std::atomic<bool>& done)
{
    {
        std::lock_guard<std::mutex> lock(m_control);
        if (!m_writerStarted)
            return true;
    }
    // A pass that began after this call has seen everything fed before it.
    const uint64_t from = m_passes.load(std::memory_order_acquire);
    for (int32_t waited = 0;; ++waited) {
        sem_post(&m_wake);
        if (m_passes.load(std::memory_order_acquire) >= from + 2 && done.load(std::memory_order_acquire))
            return true;
        if (waited >= timeoutMs)
            return false;
        threadSleepMs(1);
    }
}

const BackgroundRecorder::Mark* BackgroundRecorder::nextMark() const
{
    const uint64_t taken = m_marksTaken.load(std::memory_order_relaxed);
    if (m_ownMark && m_ownMarkAfter == taken)
        return &*m_ownMark;
    if (m_marksPushed.load(std::memory_order_acquire) > taken)
        return &m_marks[taken % uint64_t(MarkSlots)];
    return nullptr;
}

void BackgroundRecorder::popMark()
{
    const uint64_t taken = m_marksTaken.load(std::memory_order_relaxed);
    if (m_ownMark && m_ownMarkAfter == taken)
        m_ownMark.reset();
    else
        m_marksTaken.store(taken + 1, std::memory_order_release);
}

void BackgroundRecorder::run()
{
    while (!stopRequested() && !m_quit.load(std::memory_order_acquire)) {
        // Nothing asked for and nothing open: sleep until a start or the end.
        const bool resting = m_settled.load(std::memory_order_acquire) && m_takes.empty()
                             && (m_wanted.load(std::memory_order_acquire) & 1u) == 0;
        if (resting) {
            while (sem_wait(&m_wake) == -1 && errno == EINTR) {
            }
        } else {
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += WaitNanoseconds;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_nsec -= 1000000000L;
                ++until.tv_sec;
            }
            while (sem_timedwait(&m_wake, &until) == -1 && errno == EINTR) {
            }
        }
        // Wakes of one buffer each may have piled up; one pass serves them all.
        while (sem_trywait(&m_wake) == 0) {
        }
        if (stopRequested() || m_quit.load(std::memory_order_acquire))
            break;
        {
            std::lock_guard<std::mutex> lock(m_control);
            m_beforeWriteCopy = m_beforeWrite;
        }
        if (m_blockSize != m_wantedBlockSize.load(std::memory_order_relaxed))
            resizeBuffers();
        drain(false);
        applyWaitingState();
        drain(false);
        serviceTakes();
        m_settled.store(settled(), std::memory_order_release);
        m_taken.store(taken(), std::memory_order_release);
        m_passes.fetch_add(1, std::memory_order_acq_rel);
    }
    // The tests' hooks may already be gone with what they wait on.
    m_beforeWriteCopy = nullptr;
    endTakes();
}

bool BackgroundRecorder::taken() const
{
    const uint32_t wanted = m_wanted.load(std::memory_order_acquire);
    return !nextMark() && stateOf(m_fed.load(std::memory_order_acquire)) == wanted && m_appliedState == wanted
           && m_ringHold->count() == 0;
}

bool BackgroundRecorder::settled() const
{
    const uint32_t wanted = m_wanted.load(std::memory_order_acquire);
    if (!taken())
        return false;
    // Every take before has its file written and closed; a running take has
    // its file open and written, or its failure was told.
    {
        std::lock_guard<std::mutex> hold(m_files->lock);
        for (const auto& take : m_takes) {
            const TakeFile& file = *take->file;
            if (!take->failed && (take->ended || !file.open || file.waitingFrames > 0 || file.writing > 0))
                return false;
        }
    }
    if ((wanted & 1u) == 0)
        return true;
    const Take* running = runningTake();
    return (running && running->told) || (wanted >> 1) == m_failedGeneration.load(std::memory_order_acquire);
}

void BackgroundRecorder::applyWaitingState()
{
    // Between two buffers the writer may make the change itself: the take
    // then begins (or ends) with the next buffer, just as the audio thread
    // would have marked it, and a stop needs no further buffer to end its
    // take, which matters when the audio side has stopped.
    if (m_ownMark)
        return;
    uint64_t word = m_fed.load(std::memory_order_acquire);
    const uint32_t wanted = m_wanted.load(std::memory_order_acquire);
    if ((word & Busy) != 0 || stateOf(word) == wanted)
        return;
    const uint64_t after = m_marksPushed.load(std::memory_order_acquire);
    CircularBuffer* ring = m_ringHold.get();
    const uint64_t position = ring->writtenPosition();
    // Fails when a buffer began since the word was read: its mark is the audio thread's.
    if (!m_fed.compare_exchange_strong(word, fedWord(fedCount(word), wanted), std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        return;
    m_ownMark = Mark{wanted, position};
    m_ownMarkAfter = after;
}

BackgroundRecorder::Take* BackgroundRecorder::runningTake() const
{
    if ((m_appliedState & 1u) == 0 || m_takes.empty())
        return nullptr;
    Take* take = m_takes.back().get();
    return take->generation == (m_appliedState >> 1) && !take->ended && !take->failed ? take : nullptr;
}

void BackgroundRecorder::drain(bool final)
{
    CircularBuffer* ring = m_ringHold.get();
    for (;;) {
        // Marks are published before the frames behind them: read the
        // frames' end first, and every mark up to it is there.
        const uint64_t written = ring->writtenPosition();
        const Mark* mark = nextMark();
        const uint64_t read = ring->readPosition();
        if (mark && mark->position <= read) {
            const Mark copy = *mark;
            popMark();
            applyMark(copy);
            continue;
        }
        const uint64_t end = mark ? std::min(mark->position, written) : written;
        if (end <= read)
            return;
        if (!final) {
            if (m_beforeWriteCopy)
                m_beforeWriteCopy();
            // Quitting: the end takes the rest.
            if (stopRequested() || m_quit.load(std::memory_order_acquire))
                return;
        }
        const int32_t n = ring->read(m_left.data(), m_right.data(),
                                     int32_t(std::min<uint64_t>(end - read, uint64_t(m_blockSize))));
        Take* take = runningTake();
        if (!take) {
            // A take without a file: it could not be opened or written.
            if ((m_appliedState & 1u) != 0)
                m_discarded.fetch_add(uint64_t(n), std::memory_order_acq_rel);
            continue;
        }
        convert(n);
        queueConverted(*take, n);
    }
}

void BackgroundRecorder::applyMark(const Mark& mark)
{
    if ((m_appliedState & 1u) != 0 && !m_takes.empty() && m_takes.back()->generation == (m_appliedState >> 1))
        endTake(*m_takes.back());
    m_appliedState = mark.state;
    const uint32_t generation = mark.state >> 1;
    const bool running = (mark.state & 1u) != 0;
    // Takes asked for up to this mark; those before it got no buffer: their
    // files are closed empty once open.
    bool asked = false;
    std::deque<Request> reached;
    {
        std::lock_guard<std::mutex> lock(m_control);
        while (!m_requests.empty() && m_requests.front().generation <= generation) {
            reached.push_back(std::move(m_requests.front()));
            m_requests.pop_front();
        }
    }
    for (Request& request : reached) {
        auto take = std::make_unique<Take>();
        take->generation = request.generation;
        take->file = std::move(request.file);
        take->path = take->file->path;
        m_takes.push_back(std::move(take));
        if (!running || m_takes.back()->generation != generation)
            endTake(*m_takes.back());
        else
            asked = true;
    }
    if (running && !asked) {
        m_failedGeneration.store(generation, std::memory_order_release);
        m_openFailed.store(true, std::memory_order_release);
    }
}

void BackgroundRecorder::endTake(Take& take)
{
    take.ended = true;
    {
        std::lock_guard<std::mutex> hold(m_files->lock);
        take.file->ended = true;
    }
    m_files->changed.notify_all();
}

void BackgroundRecorder::convert(int32_t n)
{
    if (m_floatingPoint) {
        for (int32_t i = 0; i < n; ++i) {
            m_floatLeft[std::size_t(i)] = float(recordable(m_left[std::size_t(i)]));
            m_floatRight[std::size_t(i)] = float(recordable(m_right[std::size_t(i)]));
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            m_intLeft[std::size_t(i)] = int(recordable(m_left[std::size_t(i)]) * 2147483647.0);
            m_intRight[std::size_t(i)] = int(recordable(m_right[std::size_t(i)]) * 2147483647.0);
        }
    }
}

int64_t BackgroundRecorder::waitingLimit() const
{
    return std::max<int64_t>(
        int64_t(m_waitingSeconds.load(std::memory_order_relaxed) * m_sampleRate.load(std::memory_order_relaxed)),
        int64_t(m_blockSize));
}

void BackgroundRecorder::queueConverted(Take& take, int32_t n)
{
    std::vector<Take*> lost;
    {
        std::lock_guard<std::mutex> hold(m_files->lock);
        TakeFile& file = *take.file;
        for (int32_t done = 0; done < n;) {
            if (file.waiting.empty() || file.waiting.back().frames == WaitingBlockFrames) {
                WaitingBlock& fresh = file.waiting.emplace_back();
                if (m_floatingPoint)
                    fresh.floats.resize(2 * std::size_t(WaitingBlockFrames));
                else
                    fresh.samples.resize(2 * std::size_t(WaitingBlockFrames));
            }
            WaitingBlock& block = file.waiting.back();
            const int32_t count = std::min(n - done, WaitingBlockFrames - block.frames);
            for (int32_t i = 0; i < count; ++i) {
                const std::size_t at = 2 * std::size_t(block.frames + i), from = std::size_t(done + i);
                if (m_floatingPoint) {
                    block.floats[at] = m_floatLeft[from];
                    block.floats[at + 1] = m_floatRight[from];
                } else {
                    // The 16-bit file keeps the upper half of the writer's word.
                    block.samples[at] = int16_t(m_intLeft[from] >> 16);
                    block.samples[at + 1] = int16_t(m_intRight[from] >> 16);
                }
            }
            block.frames += count;
            done += count;
        }
        file.waitingFrames += n;
        lost = keepWithinBound();
    }
    m_files->changed.notify_all();
    for (Take* gone : lost)
        loseTake(*gone);
}

std::vector<BackgroundRecorder::Take*> BackgroundRecorder::keepWithinBound()
{
    // The bound holds the audio that waits for the files of all takes, the
    // newest of it: past it the oldest frames go. Their take begins later
    // when its file has not opened yet, or is lost when it ended before its
    // newest frame went; a take whose file stopped answering lacks them.
    std::vector<Take*> lost;
    int64_t excess = -waitingLimit();
    for (const auto& take : m_takes)
        if (!take->failed)
            excess += take->file->waitingFrames;
    for (auto& waiting : m_takes) {
        if (excess <= 0)
            break;
        Take& take = *waiting;
        TakeFile& file = *take.file;
        if (take.failed || file.waitingFrames == 0)
            continue;
        const int64_t lose = std::min(excess, file.waitingFrames);
        if (file.gap.frames == 0) {
            file.gap.at = file.front;
            file.gap.whileOpening = !file.open;
            file.gap.since = file.callSince.value_or(std::chrono::steady_clock::now());
            const double kept = m_waitingSeconds.load(std::memory_order_relaxed);
            if (file.open)
                qWarning("Recording: the file %s has not answered within the %.0f s the recorder keeps while files do "
                         "not answer: the oldest of what waits for it goes until it answers",
                         file.opened.toRawUTF8(), kept);
            else
                qWarning("Recording: the file %s has not opened within the %.0f s the recorder keeps while files "
                         "open: the oldest of what waits for it goes until it opens",
                         take.path.toRawUTF8(), kept);
        }
        file.pass(lose);
        file.gap.frames += lose;
        file.lostFrames += lose;
        excess -= lose;
        if (&take == runningTake())
            m_discarded.fetch_add(uint64_t(lose), std::memory_order_acq_rel);
        if (take.ended && !file.open && file.waitingFrames == 0) {
            file.givenUp = true;
            lost.push_back(&take);
        }
    }
    return lost;
}

void BackgroundRecorder::loseTake(Take& take)
{
    take.failed = true;
    const double kept = m_waitingSeconds.load(std::memory_order_relaxed);
    qWarning("Recording: the file %s has not opened within the %.0f s the recorder keeps while files open; the "
             "recording into it was lost",
             take.path.toRawUTF8(), kept);
    vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                     "The recording into %1 was lost: its folder did not answer "
                                                     "within the %2 the recorder keeps meanwhile.")
                             .arg(QString::fromUtf8(take.path.toRawUTF8()), recordedLengthText(kept)));
}

void BackgroundRecorder::loseEmptyTake(Take& take)
{
    take.failed = true;
    qWarning("Recording: the recording into %s stopped before any audio reached it; it was lost and leaves no file",
             take.path.toRawUTF8());
    vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                     "The recording into %1 was lost: it stopped before any audio "
                                                     "reached it.")
                             .arg(QString::fromUtf8(take.path.toRawUTF8())));
}

void BackgroundRecorder::serviceTakes()
{
    for (auto it = m_takes.begin(); it != m_takes.end();) {
        Take& take = **it;
        if (take.failed) {
            it = m_takes.erase(it);
            continue;
        }
        TakeFile& file = *take.file;
        bool finished = false, open = false, closed = false, noAudio = false;
        int64_t lost = 0, waiting = 0;
        std::vector<Gap> gaps;
        std::optional<WriteFailure> failure;
        {
            std::lock_guard<std::mutex> hold(m_files->lock);
            finished = file.finished;
            open = file.open;
            closed = file.closed;
            noAudio = file.holdsNoAudio();
            lost = file.lostFrames;
            gaps.swap(file.gapsOver);
            failure = std::exchange(file.failure, std::nullopt);
            if (finished && !take.told) {
                take.openedAt = file.openedAt;
                if (open)
                    take.path = file.opened;
            }
            if (failure || (finished && !open)) {
                waiting = file.waitingFrames;
                file.clearWaiting();
            }
        }
        if (finished && !take.told) {
            take.told = true;
            // A take that holds no audio is told so once its file is gone.
            if (!noAudio && open)
                tellOpened(take, lost);
            else if (!noAudio)
                openingFailed(take, waiting);
        }
        for (const Gap& gap : gaps)
            tellGap(take, gap);
        if (failure)
            writeFailed(take, std::move(*failure), waiting);
        if (closed && noAudio && !take.failed)
            loseEmptyTake(take);
        if (closed || take.failed)
            it = m_takes.erase(it);
        else
            ++it;
    }
}

bool BackgroundRecorder::laterTakeRecords(const Take& take) const
{
    const Take* running = runningTake();
    return running && running != &take;
}

void BackgroundRecorder::tellOpened(Take& take, int64_t lost)
{
    // The take shown is the one that records, if any: an earlier take whose
    // folder answered late beside it is only logged.
    if (!laterTakeRecords(take)) {
        std::lock_guard<std::mutex> lock(m_reportLock);
        m_openedFiles.push_back(take.path);
    }
    // A take that lost its start is told so once its file takes frames.
    const double delay = secondsSince(take.file->asked, take.openedAt);
    if (lost == 0 && delay >= SlowOpenSeconds)
        qWarning("Recording: the file %s opened %.1f s after the recording started; what it recorded meanwhile "
                 "waited in memory, and the recording is whole",
                 take.path.toRawUTF8(), delay);
}

void BackgroundRecorder::tellGap(const Take& take, const Gap& gap)
{
    const double rate = std::max(take.file->rate, 1.0);
    const double kept = m_waitingSeconds.load(std::memory_order_relaxed);
    const double lacks = double(gap.frames) / rate;
    const QString path = QString::fromUtf8(take.path.toRawUTF8());
    if (gap.whileOpening) {
        qWarning("Recording: the file %s opened %.1f s after the recording started; the recording begins %.1f s "
                 "after it started, as the recorder keeps %.0f s while files open",
                 take.path.toRawUTF8(), secondsSince(take.file->asked, take.openedAt), lacks, kept);
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "The recording into %1 begins %2 late: its folder did not "
                                                         "answer within the %3 the recorder keeps meanwhile.")
                                 .arg(path, recordedLengthText(lacks), recordedLengthText(kept)));
        return;
    }
    const double at = double(gap.at) / rate;
    qWarning("Recording: the file %s did not answer for %.1f s, from %.1f s after the recording started; the "
             "recording lacks %.1f s at %.1f s, as the recorder keeps %.0f s while files do not answer",
             take.path.toRawUTF8(), secondsSince(gap.since, gap.answered), secondsSince(take.file->asked, gap.since),
             lacks, at, kept);
    vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                     "The recording into %1 lacks %2 of its audio at %3: its folder "
                                                     "did not answer within the %4 the recorder keeps meanwhile.")
                             .arg(path, recordedLengthText(lacks), recordedLengthText(at), recordedLengthText(kept)));
}

void BackgroundRecorder::openingFailed(Take& take, int64_t waiting)
{
    if (&take == runningTake()) {
        m_discarded.fetch_add(uint64_t(waiting), std::memory_order_acq_rel);
        m_failedGeneration.store(take.generation, std::memory_order_release);
        m_openFailed.store(true, std::memory_order_release);
    } else if (waiting > 0) {
        // REC went off long ago: nothing else would say that its audio,
        // which waited for the file, is gone.
        qWarning("Recording: the file %s could not be made once its folder answered; the %.1f s recorded into it "
                 "were lost",
                 take.path.toRawUTF8(), double(waiting) / std::max(take.file->rate, 1.0));
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "The recording into %1 was lost: its file could not be "
                                                         "made once its folder answered.")
                                 .arg(QString::fromUtf8(take.path.toRawUTF8())));
    }
    take.failed = true;
}

void BackgroundRecorder::writeFailed(Take& take, WriteFailure failure, int64_t waiting)
{
    failure.laterTakeRecords = laterTakeRecords(take);
    if (&take == runningTake())
        m_failedGeneration.store(take.generation, std::memory_order_release);
    m_discarded.fetch_add(uint64_t(waiting), std::memory_order_acq_rel);
    take.failed = true;
    std::lock_guard<std::mutex> lock(m_reportLock);
    m_failure = std::move(failure);
}

void BackgroundRecorder::endTakes()
{
    // The audio thread has gone: the ring's rest is the end of the running take.
    drain(true);
    if (Take* running = runningTake())
        endTake(*running);
    for (;;) {
        serviceTakes();
        if (m_takes.empty() || m_giveUp.load(std::memory_order_acquire))
            break;
        // What is left waits for its file to be written and closed.
        std::unique_lock<std::mutex> hold(m_files->lock);
        m_files->changed.wait_for(hold, std::chrono::milliseconds(50), [this] {
            if (m_giveUp.load(std::memory_order_acquire))
                return true;
            for (const auto& take : m_takes) {
                const TakeFile& file = *take->file;
                if (file.closed || (file.finished && !take->told) || file.failure || !file.gapsOver.empty())
                    return true;
            }
            return false;
        });
    }
    giveUpTakes();
}

void BackgroundRecorder::giveUpTakes()
{
    const double rate = std::max(m_sampleRate.load(std::memory_order_relaxed), 1.0);
    // A take whose thread is not done with its file yet may be in a call on
    // it: the thread is left to end by itself.
    std::deque<Request> requests;
    {
        std::lock_guard<std::mutex> lock(m_control);
        requests.swap(m_requests);
    }
    {
        std::lock_guard<std::mutex> hold(m_files->lock);
        if (std::any_of(m_takes.begin(), m_takes.end(), [](const auto& take) { return !take->file->closed; })
            || std::any_of(requests.begin(), requests.end(), [](const Request& r) { return !r.file->closed; }))
            vyr::platform::noteThreadGivenUp();
    }
    for (auto& take : m_takes) {
        if (take->failed)
            continue;
        TakeFile& file = *take->file;
        bool open = false;
        juce::String path = take->path;
        int64_t unwritten = 0;
        {
            std::lock_guard<std::mutex> hold(m_files->lock);
            file.givenUp = true;
            open = file.open;
            if (open)
                path = file.opened;
            unwritten = file.waitingFrames;
            file.clearWaiting();
        }
        if (open)
            qWarning("Recording: the file %s did not answer within %d ms at the end: the thread of its take is left "
                     "to end by itself, and the last %.1f s of the recording were given up",
                     path.toRawUTF8(), int(EndWaitMs), double(unwritten) / rate);
        else
            qWarning("Recording: the folder of %s did not answer before the end; the %.1f s recorded into it were "
                     "given up",
                     path.toRawUTF8(), double(unwritten) / rate);
    }
    m_takes.clear();
    // Takes asked for that no buffer reached want no file.
    {
        std::lock_guard<std::mutex> hold(m_files->lock);
        for (const Request& request : requests)
            request.file->givenUp = true;
    }
    m_files->changed.notify_all();
}

namespace {

// A short write says nothing of its cause. One more byte at the file's end
// asks the file system (a full disk, or a file at the largest size that the
// file system or the process allows); the file is then cut back to its size.
juce::String whyTheFileTakesNoMore(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return {};
    juce::String reason;
    struct stat before{};
    if (::fstat(fd, &before) == 0) {
        const char probe = 0;
        if (::write(fd, &probe, 1) < 0)
            reason = std::strerror(errno);
        else if (::ftruncate(fd, before.st_size) != 0)
            reason = juce::String("the file could not be cut back: ") + juce::String(std::strerror(errno));
    }
    ::close(fd);
    return reason;
}

} // namespace

void BackgroundRecorder::runTakeFile(const std::shared_ptr<TakeFile>& take)
{
    setCurrentThreadName(TakeThreadName);
    TakeFiles& files = *take->files;
    bool givenUp = false;
    {
        std::unique_lock<std::mutex> hold(files.lock);
        files.changed.wait(hold, [&] { return take->givenUp || !take->before || take->before->released; });
        take->before.reset();
        givenUp = take->givenUp;
    }
    RecordTakeFile made;
    juce::String path;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    TakeFileStream* stream = nullptr;
    if (!givenUp) {
        if (take->beforeOpen)
            take->beforeOpen(take->path);
        made = openRecordTake(QString::fromUtf8(take->path.toRawUTF8()), take->freeTake);
        path = juce::String::fromUTF8(made.path.toUtf8().constData());
        writer = makeWavWriter(*take, made, path, stream);
    }
    bool open = false;
    {
        std::lock_guard<std::mutex> hold(files.lock);
        take->finished = true;
        take->openedAt = std::chrono::steady_clock::now();
        take->opened = path;
        open = writer && !take->givenUp;
        take->open = open;
        // A free take's name is its own from here on: the next take may look for one.
        take->released = take->freeTake && open;
    }
    files.changed.notify_all();
    std::optional<WriteFailure> failure;
    if (open && !writeTake(*take, *writer, *stream))
        failure = abandonFile(*take, std::move(writer), stream, path);
    bool unwanted = false;
    {
        std::lock_guard<std::mutex> hold(files.lock);
        // A take of which nothing was written, as no audio reached it or it
        // was given up first, leaves no file: not the one its open made,
        // nor the one it emptied.
        unwanted = writer && take->front == take->lostFrames;
    }
    // Closing writes the header with every frame written.
    writer.reset();
    if (unwanted)
        QFile::remove(made.path);
    {
        std::lock_guard<std::mutex> hold(files.lock);
        // What went at the take's end is a gap the file does not go on after.
        if (take->gap.frames > 0) {
            take->gap.answered = std::chrono::steady_clock::now();
            take->gapsOver.push_back(take->gap);
            take->gap = Gap{};
        }
        take->failure = std::move(failure);
        take->closed = true;
        take->released = true;
    }
    files.changed.notify_all();
}

std::unique_ptr<juce::AudioFormatWriter> BackgroundRecorder::makeWavWriter(const TakeFile& take,
                                                                           const RecordTakeFile& made,
                                                                           const juce::String& path,
                                                                           TakeFileStream*& stream)
{
    if (made.fd < 0) {
        if (made.error == ENOENT || made.error == ENOTDIR || made.error == EISDIR)
            qWarning("Couldn't open the file for recording");
        else
            qWarning("Couldn't create output file: %s (%s)", path.toRawUTF8(), std::strerror(made.error));
        return nullptr;
    }
    auto out = std::make_unique<TakeFileStream>(made.fd, path);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out.get(), take.rate, 2, take.floatingPoint ? 32 : 16, {}, 0));
    if (!writer) {
        qWarning("Couldn't create formatwriter for: %s", path.toRawUTF8());
        out.reset();
        if (made.created)
            QFile::remove(made.path);
        return nullptr;
    }
    // The writer owns the stream from here on.
    stream = out.release();
    return writer;
}

bool BackgroundRecorder::writeTake(TakeFile& take, juce::AudioFormatWriter& writer, TakeFileStream& stream)
{
    TakeFiles& files = *take.files;
    // A floating-point writer takes its samples as the int pointers' bits.
    std::vector<int> left(static_cast<std::size_t>(ChunkFrames)), right(left.size());
    const int* channels[3] = {left.data(), right.data(), nullptr};
    const int64_t headerEvery = std::max<int64_t>(int64_t(take.rate), 1);
    int64_t sinceHeader = 0;
    std::unique_lock<std::mutex> hold(files.lock);
    for (;;) {
        files.changed.wait(hold, [&] { return take.givenUp || take.ended || take.waitingFrames > 0; });
        if (take.givenUp || take.waitingFrames == 0)
            return true;
        const WaitingBlock& block = take.waiting.front();
        const int32_t n = std::min(block.frames - block.done, ChunkFrames);
        for (int32_t i = 0; i < n; ++i) {
            const std::size_t from = 2 * std::size_t(block.done + i), to = std::size_t(i);
            if (take.floatingPoint) {
                std::memcpy(&left[to], &block.floats[from], sizeof(float));
                std::memcpy(&right[to], &block.floats[from + 1], sizeof(float));
            } else {
                left[to] = int32_t(block.samples[from]) * 65536;
                right[to] = int32_t(block.samples[from + 1]) * 65536;
            }
        }
        take.pass(n);
        take.writing = n;
        const auto now = std::chrono::steady_clock::now();
        if (take.gap.frames > 0) {
            // The file answered again, and what went while it did not is told.
            take.gap.answered = now;
            take.gapsOver.push_back(take.gap);
            take.gap = Gap{};
        }
        take.callSince = now;
        hold.unlock();
        bool ok = writer.write(channels, n);
        // The header claims what was written a second ago at most, so a
        // program that dies mid-take leaves a file that reads as its recording.
        sinceHeader += n;
        if (ok && sinceHeader >= headerEvery) {
            sinceHeader = 0;
            ok = writer.flush() && !stream.failed();
        }
        hold.lock();
        take.writing = 0;
        take.callSince.reset();
        if (!ok)
            return false;
    }
}

BackgroundRecorder::WriteFailure BackgroundRecorder::abandonFile(const TakeFile& take,
                                                                 std::unique_ptr<juce::AudioFormatWriter> writer,
                                                                 TakeFileStream* stream, const juce::String& path)
{
    juce::String reason;
    if (stream && stream->failed())
        reason = stream->error();
    // A write cut short by a full disk may leave errno unset; the file system says it.
    struct statvfs space{};
    if (reason.isEmpty() && ::statvfs(path.toRawUTF8(), &space) == 0 && space.f_bavail == 0)
        reason = std::strerror(ENOSPC);
    if (reason.isEmpty())
        reason = whyTheFileTakesNoMore(path.toRawUTF8());
    if (reason.isEmpty())
        reason = "the data could not be written";
    // Closing writes the header with the frames the writer believes
    // written; some of them were in the buffer that the disk refused.
    writer.reset();
    const int64_t kept = fitWavHeaderToFile(path);
    const int frameBytes = take.floatingPoint ? 8 : 4;
    WriteFailure failure;
    failure.path = path;
    failure.reason = reason;
    failure.diskFull = reason == juce::String(std::strerror(ENOSPC));
    if (kept >= 0 && take.rate > 0.0)
        failure.keptSeconds = double(kept / frameBytes) / take.rate;
    if (kept >= 0)
        qWarning("Recording: writing %s failed: %s. The recording stopped; the file keeps the first %.1f s",
                 path.toRawUTF8(), reason.toRawUTF8(), std::max(failure.keptSeconds, 0.0));
    else
        qWarning("Recording: writing %s failed: %s. The recording stopped; the file holds no readable audio",
                 path.toRawUTF8(), reason.toRawUTF8());
    return failure;
}
