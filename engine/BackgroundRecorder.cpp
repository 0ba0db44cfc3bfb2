#include "engine/BackgroundRecorder.h"

#include "engine/RecordTakes.h"
#include "engine/RecorderFeed.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// While a take runs or a change waits, the writer looks at its ring at
// least this often, so nothing waits for a wake that does not come.
constexpr long WaitNanoseconds = 50L * 1000L * 1000L;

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

BackgroundRecorder::BackgroundRecorder(RecorderFeed*, bool floatingPoint, ReleaseQueue& releases)
    : ZorletThread(8, -1), m_releases(releases), m_floatingPoint(floatingPoint)
{
    sem_init(&m_wake, 0, 0);
    resizeBuffers();
    growRing();
}

BackgroundRecorder::~BackgroundRecorder()
{
    // Quitting while a take runs (the window closed, a termination request)
    // ends here, with the audio thread gone: what the ring still holds is
    // the end of the take, so it is written before the file is closed and
    // its header finalised.
    m_quit.store(true, std::memory_order_release);
    sem_post(&m_wake);
    ZorletThread::stop(-1);
    // The tests' hooks may already be gone with what they wait on.
    m_beforeOpenCopy = nullptr;
    drain(true);
    closeTake(m_take);
    closeTake(m_ahead);
    sem_destroy(&m_wake);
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
            mark.droppedBeforeOpen = m_droppedBeforeOpen.load(std::memory_order_relaxed);
            m_marksPushed.store(pushed + 1, std::memory_order_release);
            began = (wanted & 1u) != 0;
            state = wanted;
        }
    }
    int32_t stored = 0;
    if ((state & 1u) != 0 && count > 0 && (state >> 1) != m_failedGeneration.load(std::memory_order_acquire)) {
        stored = ring->write(left, right, count);
        if (stored < count)
            (m_openedState.load(std::memory_order_acquire) == state ? m_dropped : m_droppedBeforeOpen)
                .fetch_add(uint64_t(count - stored), std::memory_order_relaxed);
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
    m_requests.push_back(Request{m_generation, m_path, m_freeTake});
    if (!m_writerStarted) {
        m_writerStarted = true;
        ZorletThread::start();
    }
    // From the next buffer on, the take's frames wait in the ring for the file.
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
    {
        std::lock_guard<std::mutex> lock(m_control);
        if (!m_writerStarted)
            return true;
    }
    // A pass that began after this call has seen everything fed before it.
    const uint64_t from = m_passes.load(std::memory_order_acquire);
    for (int32_t waited = 0;; ++waited) {
        sem_post(&m_wake);
        if (m_passes.load(std::memory_order_acquire) >= from + 2 && m_settled.load(std::memory_order_acquire))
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
        const bool resting = m_settled.load(std::memory_order_acquire) && !m_take && !m_ahead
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
            m_beforeOpenCopy = m_beforeOpen;
        }
        if (m_blockSize != m_wantedBlockSize.load(std::memory_order_relaxed))
            resizeBuffers();
        drain(false);
        applyWaitingState();
        drain(false);
        openAhead();
        m_settled.store(settled(), std::memory_order_release);
        m_passes.fetch_add(1, std::memory_order_acq_rel);
    }
}

bool BackgroundRecorder::settled() const
{
    const uint32_t wanted = m_wanted.load(std::memory_order_acquire);
    if (nextMark() || stateOf(m_fed.load(std::memory_order_acquire)) != wanted || m_appliedState != wanted
        || m_ringHold->count() > 0)
        return false;
    // A running take has its file, or its failure was told.
    return (wanted & 1u) == 0 || m_take || (wanted >> 1) == m_failedGeneration.load(std::memory_order_acquire);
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
    const uint64_t dropped = m_droppedBeforeOpen.load(std::memory_order_acquire);
    // Fails when a buffer began since the word was read: its mark is the audio thread's.
    if (!m_fed.compare_exchange_strong(word, fedWord(fedCount(word), wanted), std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        return;
    m_ownMark = Mark{wanted, position, dropped};
    m_ownMarkAfter = after;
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
            // Quitting: the owner writes the rest once this thread ended.
            if (stopRequested() || m_quit.load(std::memory_order_acquire))
                return;
        }
        const int32_t n = ring->read(m_left.data(), m_right.data(),
                                     int32_t(std::min<uint64_t>(end - read, uint64_t(m_blockSize))));
        if (m_take) {
            if (!writeChunk(m_left.data(), m_right.data(), n)) {
                abandonTake();
                m_discarded.fetch_add(uint64_t(discardUpToMark()), std::memory_order_acq_rel);
            }
        } else if ((m_appliedState & 1u) != 0) {
            // A take without a file: it could not be opened or written.
            m_discarded.fetch_add(uint64_t(n), std::memory_order_acq_rel);
        }
    }
}

int64_t BackgroundRecorder::discardUpToMark()
{
    CircularBuffer* ring = m_ringHold.get();
    int64_t discarded = 0;
    for (;;) {
        const uint64_t written = ring->writtenPosition();
        const Mark* mark = nextMark();
        const uint64_t read = ring->readPosition();
        const uint64_t end = mark ? std::min(mark->position, written) : written;
        if (end <= read)
            return discarded;
        discarded += ring->read(m_left.data(), m_right.data(),
                                int32_t(std::min<uint64_t>(end - read, uint64_t(m_blockSize))));
    }
}

void BackgroundRecorder::applyMark(const Mark& mark)
{
    closeTake(m_take);
    m_appliedState = mark.state;
    const uint32_t generation = mark.state >> 1;
    // A take asked for and ended (or followed by another) before a buffer
    // reached it has no frames: its file, opened ahead, is closed empty.
    if (m_ahead && (m_ahead->generation < generation || (mark.state & 1u) == 0))
        closeTake(m_ahead);
    if ((mark.state & 1u) == 0)
        return;
    if (m_ahead && m_ahead->generation == generation)
        m_take = std::move(m_ahead);
    else if (generation != m_failedGeneration.load(std::memory_order_acquire))
        m_take = openTake(generation);
    if (!m_take)
        return;
    // Frames that found the ring full before the file was open leave a gap
    // after those it kept: the take would jump there. Let go of the kept
    // ones instead, so that the take begins here, whole.
    const uint64_t dropped = m_droppedBeforeOpen.load(std::memory_order_acquire) - mark.droppedBeforeOpen;
    if (dropped == 0)
        return;
    const int64_t kept = discardUpToMark();
    m_discarded.fetch_add(uint64_t(kept), std::memory_order_acq_rel);
    const double rate = m_sampleRate.load(std::memory_order_relaxed);
    qWarning("Recording: the file %s opened %.1f s after the recording started, later than the recorder holds; "
             "the recording begins at the opening",
             m_take->path.toRawUTF8(), rate > 0.0 ? double(uint64_t(kept) + dropped) / rate : 0.0);
}

void BackgroundRecorder::openAhead()
{
    // A take asked for while the audio thread was inside a buffer: its file
    // is made before the buffer that marks its start, so that its frames
    // wait as little as they can. Not while a take still runs, whose file
    // may be the same.
    const uint32_t wanted = m_wanted.load(std::memory_order_acquire);
    const uint32_t generation = wanted >> 1;
    if ((wanted & 1u) == 0 || m_take || m_appliedState == wanted || (m_ahead && m_ahead->generation == generation)
        || generation == m_failedGeneration.load(std::memory_order_acquire))
        return;
    closeTake(m_ahead);
    m_ahead = openTake(generation);
}

std::unique_ptr<BackgroundRecorder::Take> BackgroundRecorder::openTake(uint32_t generation)
{
    Request request;
    bool asked = false;
    {
        std::lock_guard<std::mutex> lock(m_control);
        while (!m_requests.empty() && m_requests.front().generation <= generation) {
            if (m_requests.front().generation == generation) {
                request = m_requests.front();
                asked = true;
            }
            m_requests.pop_front();
        }
    }
    auto failed = [&] {
        m_failedGeneration.store(generation, std::memory_order_release);
        m_openFailed.store(true, std::memory_order_release);
        return nullptr;
    };
    if (!asked)
        return failed();
    juce::String path = request.path;
    if (m_beforeOpenCopy)
        m_beforeOpenCopy(path);
    const juce::File file = juce::File::isAbsolutePath(path)
                                ? juce::File(path)
                                : juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (path.isEmpty() || !file.getParentDirectory().isDirectory() || file.isDirectory()) {
        qWarning("Couldn't open the file for recording");
        return failed();
    }
    // A take reserved here, or a file made here, is removed again when the
    // recording cannot start; a file that was there before is left.
    bool ours = !file.existsAsFile();
    juce::File target = file;
    if (request.freeTake) {
        const QString reserved = reserveRecordTake(QString::fromUtf8(file.getFullPathName().toRawUTF8()));
        if (reserved.isEmpty())
            return failed();
        target = juce::File(juce::String::fromUTF8(reserved.toUtf8().constData()));
        path = target.getFullPathName();
        ours = true;
    }
    auto stream = std::make_unique<juce::FileOutputStream>(target, 32768);
    if (stream->failedToOpen()) {
        qWarning("Couldn't create output file: %s", path.toRawUTF8());
        if (ours)
            target.deleteFile();
        return failed();
    }
    stream->setPosition(0);
    stream->truncate();
    std::unique_ptr<juce::AudioFormatWriter> writer(m_format.createWriterFor(
        stream.get(), m_sampleRate.load(std::memory_order_relaxed), 2, m_floatingPoint ? 32 : 16, {}, 0));
    if (!writer) {
        qWarning("Couldn't create formatwriter for: %s", path.toRawUTF8());
        stream.reset();
        if (ours)
            target.deleteFile();
        return failed();
    }
    auto take = std::make_unique<Take>();
    take->generation = generation;
    take->path = path;
    // The writer owns the stream from here on.
    take->stream = stream.release();
    take->writer = std::move(writer);
    {
        std::lock_guard<std::mutex> lock(m_reportLock);
        m_openedFiles.push_back(path);
    }
    // Frames that find the ring full from here on are the writer's delay.
    m_openedState.store(generation << 1 | 1u, std::memory_order_release);
    return take;
}

void BackgroundRecorder::closeTake(std::unique_ptr<Take>& take)
{
    // Deleting the writer writes the header with every frame written.
    take.reset();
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

void BackgroundRecorder::abandonTake()
{
    juce::String reason;
    if (m_take->stream && m_take->stream->getStatus().failed())
        reason = m_take->stream->getStatus().getErrorMessage();
    const juce::String path = m_take->stream ? m_take->stream->getFile().getFullPathName() : m_take->path;
    // A write cut short by a full disk leaves errno unset; the file system says it.
    struct statvfs space{};
    if (reason.isEmpty() && ::statvfs(path.toRawUTF8(), &space) == 0 && space.f_bavail == 0)
        reason = std::strerror(ENOSPC);
    if (reason.isEmpty())
        reason = whyTheFileTakesNoMore(path.toRawUTF8());
    if (reason.isEmpty())
        reason = "the data could not be written";
    m_failedGeneration.store(m_take->generation, std::memory_order_release);
    // Closing writes the header with the frames the writer believes written;
    // some of them were in the buffer that the disk refused.
    m_take.reset();
    const int64_t kept = fitWavHeaderToFile(path);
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

bool BackgroundRecorder::writeChunk(const double* left, const double* right, int32_t n)
{
    if (n <= 0)
        return true;
    bool ok;
    if (m_floatingPoint) {
        for (int32_t i = 0; i < n; ++i) {
            m_floatLeft[std::size_t(i)] = float(recordable(left[i]));
            m_floatRight[std::size_t(i)] = float(recordable(right[i]));
        }
        // A floating-point writer takes its samples as the int pointers' bits.
        const int* channels[3] = {reinterpret_cast<const int*>(m_floatLeft.data()),
                                  reinterpret_cast<const int*>(m_floatRight.data()), nullptr};
        ok = m_take->writer->write(channels, n);
    } else {
        for (int32_t i = 0; i < n; ++i) {
            m_intLeft[std::size_t(i)] = int(recordable(left[i]) * 2147483647.0);
            m_intRight[std::size_t(i)] = int(recordable(right[i]) * 2147483647.0);
        }
        const int* channels[3] = {m_intLeft.data(), m_intRight.data(), nullptr};
        ok = m_take->writer->write(channels, n);
    }
    if (!ok)
        return false;
    // The header claims what was written a second ago at most, so a program
    // that dies mid-take leaves a file that reads as its recording.
    m_take->sinceHeader += n;
    if (m_take->sinceHeader >= int64_t(m_sampleRate.load(std::memory_order_relaxed))) {
        m_take->sinceHeader = 0;
        return m_take->writer->flush() && !m_take->stream->getStatus().failed();
    }
    return true;
}
