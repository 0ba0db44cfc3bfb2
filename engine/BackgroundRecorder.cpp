#include "engine/BackgroundRecorder.h"

#include "engine/RecordTakes.h"
#include "engine/RecorderFeed.h"
#include "engine/TakeFileStream.h"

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

// The name of the takes' opener threads (the kernel keeps 15 characters).
constexpr const char* OpenerName = "RecordOpener";

// Where the writer is, for the end that may leave it (m_keeper).
enum Keeper : int32_t
{
    Owned,     // in its own code: the end waits for it
    InFile,    // in a file call that may not return while its folder does not answer
    Abandoned, // left by the end in a file call: nobody joins it
    Ended,
};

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

// What the writer and the takes' opener threads of one recorder share: the
// lock over every opening's outcome, and the wake of whoever waits for one.
struct BackgroundRecorder::Openers
{
    std::mutex lock;
    std::condition_variable changed;
};

// A take's file being made and opened on a thread of its own. The writer
// takes the file once it is open; an opening given up (the end came first)
// keeps its file to its opener, which removes it if it made it.
struct BackgroundRecorder::Opening
{
    // Set before the opener starts.
    uint32_t generation = 0;
    juce::String path;
    bool freeTake = false;
    double rate = 44100.0;
    bool floatingPoint = false;
    std::function<void(const juce::String&)> beforeOpen;
    std::chrono::steady_clock::time_point asked;
    std::shared_ptr<Openers> openers;

    // Under openers->lock.
    // The opening of the take before, of the same path: its name (a free
    // take) or its file (the path itself, which this take empties) is
    // waited for.
    std::shared_ptr<Opening> before;
    bool finished = false;
    bool givenUp = false;
    // The next take of the same path may make or open its file.
    bool released = false;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    TakeFileStream* stream = nullptr;
    bool created = false;
    juce::String opened;
    std::chrono::steady_clock::time_point openedAt;
};

// The writer's file calls: while one runs, the end may leave the writer in
// it rather than wait for a folder that does not answer.
class BackgroundRecorder::FileCall
{
public:
    // take: the take whose file is called, told if the end leaves the call.
    FileCall(BackgroundRecorder& recorder, const Take* take) : m_keeper(recorder.m_keeper)
    {
        recorder.noteFile(take);
        int32_t owned = Owned;
        m_keeper.compare_exchange_strong(owned, InFile, std::memory_order_acq_rel);
    }
    ~FileCall()
    {
        int32_t inFile = InFile;
        m_keeper.compare_exchange_strong(inFile, Owned, std::memory_order_acq_rel);
    }
    FileCall(const FileCall&) = delete;
    FileCall& operator=(const FileCall&) = delete;

private:
    std::atomic<int32_t>& m_keeper;
};

BackgroundRecorder::BackgroundRecorder(RecorderFeed*, bool floatingPoint, ReleaseQueue& releases)
    : ZorletThread(8, -1), m_releases(releases), m_floatingPoint(floatingPoint),
      m_openers(std::make_shared<Openers>())
{
    sem_init(&m_wake, 0, 0);
    resizeBuffers();
    growRing();
}

BackgroundRecorder::~BackgroundRecorder()
{
    // Nothing the writer uses may go while it runs: an owner that may not
    // wait keeps a recorder that finish left.
    if (!finish())
        ZorletThread::stop(-1);
    sem_destroy(&m_wake);
}

bool BackgroundRecorder::finish(int32_t waitMs)
{
    if (m_finished != 0)
        return m_finished == 1;
    m_finished = 1;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(m_control);
        started = m_writerStarted;
    }
    auto wakeAll = [this] {
        {
            std::lock_guard<std::mutex> hold(m_openers->lock);
        }
        m_openers->changed.notify_all();
        sem_post(&m_wake);
    };
    // Quitting while a take runs (the window closed, a termination request)
    // ends here, with the audio thread gone: what the ring still holds is
    // the end of the take, and the writer writes it before it closes the file.
    m_quit.store(true, std::memory_order_release);
    wakeAll();
    if (!started || ZorletThread::stop(waitMs))
        return true;
    m_giveUp.store(true, std::memory_order_release);
    wakeAll();
    for (;;) {
        if (ZorletThread::stop(50))
            return true;
        // Only a writer in a file call is left; one in its own code sees the
        // give-up at its next step and ends.
        int32_t at = m_keeper.load(std::memory_order_acquire);
        while (at == InFile && !m_keeper.compare_exchange_weak(at, Abandoned, std::memory_order_acq_rel)) {
        }
        if (at == InFile)
            break;
    }
    m_finished = 2;
    juce::String file;
    {
        std::lock_guard<std::mutex> lock(m_reportLock);
        file = m_callFile;
    }
    qWarning("Recording: the writer did not finish within %d ms at the end: %s does not answer. The writer is "
             "left to end by itself; the rest of the recording is given up",
             int(waitMs), file.toRawUTF8());
    return false;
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
    auto opening = std::make_shared<Opening>();
    opening->generation = m_generation;
    opening->path = m_path;
    opening->freeTake = m_freeTake;
    opening->rate = m_sampleRate.load(std::memory_order_relaxed);
    opening->floatingPoint = m_floatingPoint;
    opening->beforeOpen = m_beforeOpen;
    opening->asked = std::chrono::steady_clock::now();
    opening->openers = m_openers;
    if (m_lastOpening && m_lastOpening->path == m_path)
        opening->before = m_lastOpening;
    m_lastOpening = opening;
    m_requests.push_back(Request{m_generation, opening});
    // The file is made and opened from now on, while the take's frames
    // already wait for it.
    try {
        std::thread(&BackgroundRecorder::openFile, opening).detach();
    } catch (const std::system_error& error) {
        qWarning("Recording: no thread to open %s: %s", m_path.toRawUTF8(), error.what());
        std::lock_guard<std::mutex> hold(m_openers->lock);
        opening->before.reset();
        opening->finished = true;
        opening->released = true;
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
    // Frames waited for files that opened: the next pass comes at once.
    bool more = false;
    while (!stopRequested() && !m_quit.load(std::memory_order_acquire)) {
        // Nothing asked for and nothing open: sleep until a start or the end.
        const bool resting = m_settled.load(std::memory_order_acquire) && m_takes.empty()
                             && (m_wanted.load(std::memory_order_acquire) & 1u) == 0;
        if (resting) {
            while (sem_wait(&m_wake) == -1 && errno == EINTR) {
            }
        } else if (!more) {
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
        more = serviceTakes(false);
        m_settled.store(settled(), std::memory_order_release);
        m_taken.store(taken(), std::memory_order_release);
        m_passes.fetch_add(1, std::memory_order_acq_rel);
    }
    // The tests' hooks may already be gone with what they wait on.
    m_beforeWriteCopy = nullptr;
    endTakes();
    // Left by the end: nobody will join this thread, so the system lets it
    // go as it ends.
    if (m_keeper.exchange(Ended, std::memory_order_acq_rel) == Abandoned)
        pthread_detach(pthread_self());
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
    // its file, or its failure was told.
    for (const auto& take : m_takes)
        if (!take->failed && (take->ended || !take->writer || take->waitingFrames > 0))
            return false;
    if ((wanted & 1u) == 0)
        return true;
    const Take* running = runningTake();
    return (running && running->writer) || (wanted >> 1) == m_failedGeneration.load(std::memory_order_acquire);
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
        // Past the end's wait nothing more is written.
        if (m_giveUp.load(std::memory_order_acquire))
            continue;
        if (!take) {
            // A take without a file: it could not be opened or written.
            if ((m_appliedState & 1u) != 0)
                m_discarded.fetch_add(uint64_t(n), std::memory_order_acq_rel);
            continue;
        }
        convert(n);
        if (!take->writer || take->waitingFrames > 0)
            queueConverted(*take, n);
        else if (!writeConverted(*take, n))
            abandonTake(*take);
    }
}

void BackgroundRecorder::applyMark(const Mark& mark)
{
    if ((m_appliedState & 1u) != 0 && !m_takes.empty() && m_takes.back()->generation == (m_appliedState >> 1))
        m_takes.back()->ended = true;
    m_appliedState = mark.state;
    const uint32_t generation = mark.state >> 1;
    const bool running = (mark.state & 1u) != 0;
    // Takes asked for up to this mark; those before it got no buffer: their
    // files are closed empty once open.
    bool asked = false;
    {
        std::lock_guard<std::mutex> lock(m_control);
        while (!m_requests.empty() && m_requests.front().generation <= generation) {
            auto take = std::make_unique<Take>();
            take->generation = m_requests.front().generation;
            take->opening = std::move(m_requests.front().opening);
            take->path = take->opening->path;
            take->ended = !running || take->generation != generation;
            asked = asked || !take->ended;
            m_takes.push_back(std::move(take));
            m_requests.pop_front();
        }
    }
    if (running && !asked) {
        m_failedGeneration.store(generation, std::memory_order_release);
        m_openFailed.store(true, std::memory_order_release);
    }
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

bool BackgroundRecorder::writeConverted(Take& take, int32_t n)
{
    if (n <= 0)
        return true;
    FileCall call(*this, &take);
    // A floating-point writer takes its samples as the int pointers' bits.
    const int* channels[3] = {m_floatingPoint ? reinterpret_cast<const int*>(m_floatLeft.data()) : m_intLeft.data(),
                              m_floatingPoint ? reinterpret_cast<const int*>(m_floatRight.data()) : m_intRight.data(),
                              nullptr};
    if (!take.writer->write(channels, n))
        return false;
    // The header claims what was written a second ago at most, so a program
    // that dies mid-take leaves a file that reads as its recording.
    take.sinceHeader += n;
    if (take.sinceHeader >= int64_t(m_sampleRate.load(std::memory_order_relaxed))) {
        take.sinceHeader = 0;
        return take.writer->flush() && !take.stream->failed();
    }
    return true;
}

int64_t BackgroundRecorder::waitingLimit() const
{
    return std::max<int64_t>(
        int64_t(m_waitingSeconds.load(std::memory_order_relaxed) * m_sampleRate.load(std::memory_order_relaxed)),
        int64_t(m_blockSize));
}

void BackgroundRecorder::queueConverted(Take& take, int32_t n)
{
    for (int32_t done = 0; done < n;) {
        if (take.waiting.empty() || take.waiting.back().frames == WaitingBlockFrames) {
            WaitingBlock& fresh = take.waiting.emplace_back();
            if (m_floatingPoint)
                fresh.floats.resize(2 * std::size_t(WaitingBlockFrames));
            else
                fresh.samples.resize(2 * std::size_t(WaitingBlockFrames));
        }
        WaitingBlock& block = take.waiting.back();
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
    take.waitingFrames += n;
    if (!take.writer)
        keepWithinBound();
}

void BackgroundRecorder::keepWithinBound()
{
    // The bound holds the audio of every take whose file is not open yet,
    // the newest of it: past it the oldest frames go, and their take begins
    // later, or is lost when it ended before its newest frame went.
    int64_t excess = -waitingLimit();
    for (const auto& take : m_takes)
        if (!take->writer && !take->failed)
            excess += take->waitingFrames;
    for (auto& waiting : m_takes) {
        Take& take = *waiting;
        if (excess <= 0)
            return;
        if (take.writer || take.failed || take.waitingFrames == 0)
            continue;
        const int64_t lose = std::min(excess, take.waitingFrames);
        if (take.lostFrames == 0)
            qWarning("Recording: the file %s has not opened within the %.0f s the recorder keeps while files open: "
                     "the oldest of what waits for it goes until it opens",
                     take.path.toRawUTF8(), m_waitingSeconds.load(std::memory_order_relaxed));
        for (int64_t left = lose; left > 0;) {
            WaitingBlock& block = take.waiting.front();
            const int32_t count = int32_t(std::min<int64_t>(left, block.frames - block.written));
            block.written += count;
            left -= count;
            if (block.written == block.frames)
                take.waiting.pop_front();
        }
        take.waitingFrames -= lose;
        take.lostFrames += lose;
        excess -= lose;
        if (&take == runningTake())
            m_discarded.fetch_add(uint64_t(lose), std::memory_order_acq_rel);
        if (take.ended && take.waitingFrames == 0)
            loseTake(take);
    }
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
    dropOpening(take.opening);
}

bool BackgroundRecorder::writeWaiting(Take& take, int64_t budget)
{
    while (take.waitingFrames > 0 && budget > 0 && !take.failed) {
        if (m_giveUp.load(std::memory_order_acquire))
            return false;
        WaitingBlock& block = take.waiting.front();
        const int32_t n = int32_t(std::min<int64_t>({int64_t(block.frames - block.written), int64_t(m_blockSize), budget}));
        for (int32_t i = 0; i < n; ++i) {
            const std::size_t at = 2 * std::size_t(block.written + i);
            if (m_floatingPoint) {
                m_floatLeft[std::size_t(i)] = block.floats[at];
                m_floatRight[std::size_t(i)] = block.floats[at + 1];
            } else {
                m_intLeft[std::size_t(i)] = int32_t(block.samples[at]) * 65536;
                m_intRight[std::size_t(i)] = int32_t(block.samples[at + 1]) * 65536;
            }
        }
        block.written += n;
        take.waitingFrames -= n;
        budget -= n;
        if (block.written == block.frames)
            take.waiting.pop_front();
        if (!writeConverted(take, n)) {
            abandonTake(take);
            return false;
        }
    }
    return true;
}

bool BackgroundRecorder::serviceTakes(bool final)
{
    bool more = false;
    const int64_t budget = final ? std::numeric_limits<int64_t>::max()
                                 : std::max<int64_t>(int64_t(m_sampleRate.load(std::memory_order_relaxed)), 1);
    for (auto it = m_takes.begin(); it != m_takes.end();) {
        Take& take = **it;
        if (!take.writer && !take.failed)
            collectOpening(take);
        if (take.writer && take.waitingFrames > 0 && !take.failed) {
            writeWaiting(take, budget);
            more = more || (take.waitingFrames > 0 && !take.failed);
        }
        if (take.failed || (take.writer && take.ended && take.waitingFrames == 0)) {
            closeTake(take);
            it = m_takes.erase(it);
        } else {
            ++it;
        }
    }
    return more && !m_giveUp.load(std::memory_order_acquire);
}

void BackgroundRecorder::collectOpening(Take& take)
{
    std::chrono::steady_clock::time_point openedAt;
    {
        std::lock_guard<std::mutex> hold(take.opening->openers->lock);
        if (!take.opening->finished)
            return;
        take.writer = std::move(take.opening->writer);
        take.stream = take.opening->stream;
        take.opening->stream = nullptr;
        openedAt = take.opening->openedAt;
        if (take.writer)
            take.path = take.opening->opened;
    }
    if (!take.writer) {
        openingFailed(take);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_reportLock);
        m_openedFiles.push_back(take.path);
    }
    const double delay = secondsSince(take.opening->asked, openedAt);
    const double rate = std::max(m_sampleRate.load(std::memory_order_relaxed), 1.0);
    const double kept = m_waitingSeconds.load(std::memory_order_relaxed);
    if (take.lostFrames == 0) {
        if (delay >= SlowOpenSeconds)
            qWarning("Recording: the file %s opened %.1f s after the recording started; what it recorded meanwhile "
                     "waited in memory, and the recording is whole",
                     take.path.toRawUTF8(), delay);
        return;
    }
    const QString path = QString::fromUtf8(take.path.toRawUTF8());
    const double late = double(take.lostFrames) / rate;
    qWarning("Recording: the file %s opened %.1f s after the recording started; the recording begins %.1f s after "
             "it started, as the recorder keeps %.0f s while files open",
             take.path.toRawUTF8(), delay, late, kept);
    vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                     "The recording into %1 begins %2 late: its folder did not "
                                                     "answer within the %3 the recorder keeps meanwhile.")
                             .arg(path, recordedLengthText(late), recordedLengthText(kept)));
}

void BackgroundRecorder::openingFailed(Take& take)
{
    if (&take == runningTake()) {
        m_discarded.fetch_add(uint64_t(take.waitingFrames), std::memory_order_acq_rel);
        m_failedGeneration.store(take.generation, std::memory_order_release);
        m_openFailed.store(true, std::memory_order_release);
    }
    take.failed = true;
    take.waiting.clear();
    take.waitingFrames = 0;
}

void BackgroundRecorder::noteFile(const Take* take)
{
    if (!take || take->generation == m_callGeneration)
        return;
    m_callGeneration = take->generation;
    std::lock_guard<std::mutex> lock(m_reportLock);
    m_callFile = take->path;
}

void BackgroundRecorder::closeTake(Take& take)
{
    if (!take.writer)
        return;
    {
        // Deleting the writer writes the header with every frame written.
        FileCall call(*this, &take);
        take.writer.reset();
        take.stream = nullptr;
    }
    release(*take.opening);
}

void BackgroundRecorder::release(Opening& opening)
{
    // The next take of the same path may have its file now.
    {
        std::lock_guard<std::mutex> hold(opening.openers->lock);
        opening.released = true;
    }
    opening.openers->changed.notify_all();
}

void BackgroundRecorder::endTakes()
{
    // The audio thread has gone: the ring's rest is the end of the running take.
    drain(true);
    if (Take* running = runningTake())
        running->ended = true;
    for (;;) {
        serviceTakes(true);
        if (m_takes.empty() || m_giveUp.load(std::memory_order_acquire))
            break;
        // What is left waits for its file to open.
        std::unique_lock<std::mutex> hold(m_openers->lock);
        m_openers->changed.wait_for(hold, std::chrono::milliseconds(50), [this] {
            if (m_giveUp.load(std::memory_order_acquire))
                return true;
            for (const auto& take : m_takes)
                if (take->opening->finished && !take->writer)
                    return true;
            return false;
        });
    }
    giveUpTakes();
}

void BackgroundRecorder::dropOpening(const std::shared_ptr<Opening>& opening)
{
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::String path;
    bool created = false;
    {
        std::lock_guard<std::mutex> hold(opening->openers->lock);
        if (!opening->finished) {
            opening->givenUp = true;
            opening->openers->changed.notify_all();
            return;
        }
        writer = std::move(opening->writer);
        opening->stream = nullptr;
        path = opening->opened;
        created = opening->created;
    }
    {
        FileCall call(*this, nullptr);
        writer.reset();
        if (created && path.isNotEmpty())
            ::unlink(path.toRawUTF8());
    }
    release(*opening);
}

void BackgroundRecorder::giveUpTakes()
{
    const double rate = std::max(m_sampleRate.load(std::memory_order_relaxed), 1.0);
    for (auto& take : m_takes) {
        if (take->failed)
            continue;
        if (take->writer) {
            const double unwritten = double(take->waitingFrames) / rate;
            closeTake(*take);
            qWarning("Recording: the end of the recording into %s (%.1f s) was not written before the end; given up",
                     take->path.toRawUTF8(), unwritten);
            continue;
        }
        dropOpening(take->opening);
        qWarning("Recording: the folder of %s did not answer before the end; the %.1f s recorded into it were given up",
                 take->path.toRawUTF8(), double(take->waitingFrames) / rate);
    }
    m_takes.clear();
    // Takes asked for that no buffer reached want no file.
    std::deque<Request> requests;
    {
        std::lock_guard<std::mutex> lock(m_control);
        requests.swap(m_requests);
    }
    for (const Request& request : requests)
        dropOpening(request.opening);
}

void BackgroundRecorder::openFile(const std::shared_ptr<Opening>& opening)
{
    setCurrentThreadName(OpenerName);
    Openers& openers = *opening->openers;
    {
        std::unique_lock<std::mutex> hold(openers.lock);
        openers.changed.wait(hold, [&] { return opening->givenUp || !opening->before || opening->before->released; });
        opening->before.reset();
        if (opening->givenUp) {
            opening->finished = true;
            opening->released = true;
            openers.changed.notify_all();
            return;
        }
    }
    if (opening->beforeOpen)
        opening->beforeOpen(opening->path);
    const RecordTakeFile file = openRecordTake(QString::fromUtf8(opening->path.toRawUTF8()), opening->freeTake);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    TakeFileStream* stream = nullptr;
    const juce::String opened = juce::String::fromUTF8(file.path.toUtf8().constData());
    if (file.fd < 0) {
        if (file.error == ENOENT || file.error == ENOTDIR || file.error == EISDIR)
            qWarning("Couldn't open the file for recording");
        else
            qWarning("Couldn't create output file: %s (%s)", opened.toRawUTF8(), std::strerror(file.error));
    } else {
        auto out = std::make_unique<TakeFileStream>(file.fd, opened);
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(out.get(), opening->rate, 2, opening->floatingPoint ? 32 : 16, {}, 0));
        if (writer) {
            // The writer owns the stream from here on.
            stream = out.release();
        } else {
            qWarning("Couldn't create formatwriter for: %s", opened.toRawUTF8());
            out.reset();
            if (file.created)
                QFile::remove(file.path);
        }
    }
    std::unique_ptr<juce::AudioFormatWriter> unwanted;
    {
        std::lock_guard<std::mutex> hold(openers.lock);
        opening->finished = true;
        opening->openedAt = std::chrono::steady_clock::now();
        opening->created = file.created;
        opening->opened = opened;
        if (opening->givenUp) {
            unwanted = std::move(writer);
        } else {
            opening->writer = std::move(writer);
            opening->stream = stream;
            opening->released = opening->freeTake || !opening->writer;
            openers.changed.notify_all();
            return;
        }
    }
    // The take was given up while its folder did not answer: nothing it made
    // stays, and the next take may have its name.
    if (unwanted) {
        unwanted.reset();
        if (file.created)
            QFile::remove(file.path);
    }
    std::lock_guard<std::mutex> hold(openers.lock);
    opening->released = true;
    openers.changed.notify_all();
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

void BackgroundRecorder::abandonTake(Take& take)
{
    if (&take == runningTake())
        m_failedGeneration.store(take.generation, std::memory_order_release);
    m_discarded.fetch_add(uint64_t(take.waitingFrames), std::memory_order_acq_rel);
    take.waiting.clear();
    take.waitingFrames = 0;
    take.failed = true;
    const juce::String path = take.path;
    juce::String reason;
    int64_t kept = -1;
    {
        FileCall call(*this, &take);
        if (take.stream && take.stream->failed())
            reason = take.stream->error();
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
        take.writer.reset();
        take.stream = nullptr;
        kept = fitWavHeaderToFile(path);
    }
    release(*take.opening);
    const double rate = m_sampleRate.load(std::memory_order_relaxed);
    const int frameBytes = m_floatingPoint ? 8 : 4;
    WriteFailure failure;
    failure.path = path;
    failure.reason = reason;
    failure.diskFull = reason == juce::String(std::strerror(ENOSPC));
    if (kept >= 0 && rate > 0.0)
        failure.keptSeconds = double(kept / frameBytes) / rate;
    if (kept >= 0)
        qWarning("Recording: writing %s failed: %s. The recording stopped; the file keeps the first %.1f s",
                 path.toRawUTF8(), reason.toRawUTF8(), std::max(failure.keptSeconds, 0.0));
    else
        qWarning("Recording: writing %s failed: %s. The recording stopped; the file holds no readable audio",
                 path.toRawUTF8(), reason.toRawUTF8());
    std::lock_guard<std::mutex> lock(m_reportLock);
    m_failure = std::move(failure);
}
