#include "engine/BackgroundRecorder.h"

#include "engine/RecorderFeed.h"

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

// The writer looks at its ring at least this often, so a stop is never
// kept waiting for a wake that does not come.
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

BackgroundRecorder::BackgroundRecorder(RecorderFeed* owner, bool floatingPoint, ReleaseQueue& releases)
    : ZorletThread(8, -1), m_releases(releases), m_floatingPoint(floatingPoint)
{
    sem_init(&m_wake, 0, 0);
    resizeBuffers();
    growRing();
}

BackgroundRecorder::~BackgroundRecorder()
{
    // Quitting while a take runs (the window closed, a termination request)
    // ends here: what the ring still holds is the end of the take, so it is
    // written before the file is closed and its header finalised.
    std::lock_guard<std::mutex> lock(m_control);
    m_accepting.store(false, std::memory_order_release);
    ZorletThread::stop(-1);
    closeFile();
    sem_destroy(&m_wake);
}

int32_t BackgroundRecorder::ringCapacity() const noexcept
{
    CircularBuffer* ring = m_ring.load(std::memory_order_acquire);
    return ring ? ring->capacity() : 0;
}

bool BackgroundRecorder::waitUntilWritten(int32_t timeoutMs) const
{
    for (int32_t waited = 0;; ++waited) {
        CircularBuffer* ring = m_ring.load(std::memory_order_acquire);
        if (!accepting() || !m_writing.load(std::memory_order_acquire) || !ring || ring->count() == 0)
            return true;
        if (waited >= timeoutMs)
            return false;
        threadSleepMs(1);
    }
}

void BackgroundRecorder::setBeforeWriteHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_control);
    m_beforeWrite = std::move(hook);
}

int32_t BackgroundRecorder::feed(const double* left, const double* right, int32_t count) noexcept
{
    if (count <= 0 || !m_accepting.load(std::memory_order_acquire))
        return 0;
    CircularBuffer* ring = m_ring.load(std::memory_order_acquire);
    const int32_t stored = ring ? ring->write(left, right, count) : 0;
    if (stored < count)
        (m_writing.load(std::memory_order_acquire) ? m_dropped : m_droppedBeforeOpen)
            .fetch_add(uint64_t(count - stored), std::memory_order_relaxed);
    sem_post(&m_wake);
    return stored;
}

void BackgroundRecorder::start()
{
    std::lock_guard<std::mutex> lock(m_control);
    m_accepting.store(false, std::memory_order_release);
    ZorletThread::stop(-1);
    m_writing.store(false, std::memory_order_release);
    // The take before ends here, with what the ring still holds of it, so
    // that the ring holds the new take's frames only.
    if (m_writeFailed.load(std::memory_order_acquire) && m_writer)
        abandonFile();
    closeFile();
    // A take still waiting for its file goes on, unless it was stopped.
    if (!m_startRequest.load(std::memory_order_acquire) || m_stopRequest.exchange(false, std::memory_order_acq_rel)) {
        m_ringHold->clear();
        growRing();
    }
    m_startRequest.store(true, std::memory_order_release);
    // From the next buffer on, the take's frames wait in the ring for the file.
    m_accepting.store(true, std::memory_order_release);
}

void BackgroundRecorder::stop()
{
    std::lock_guard<std::mutex> lock(m_control);
    m_accepting.store(false, std::memory_order_release);
    ZorletThread::stop(-1);
    m_writing.store(false, std::memory_order_release);
    m_stopRequest.store(true, std::memory_order_release);
}

void BackgroundRecorder::setFile(const juce::String& path)
{
    std::lock_guard<std::mutex> lock(m_control);
    m_path = path;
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
    m_wantedBlockSize = frames;
    // A running writer keeps its buffers; the next file gets the new ones.
    if (!isRunning()) {
        resizeBuffers();
        growRing();
    }
}

void BackgroundRecorder::resizeBuffers()
{
    m_blockSize = m_wantedBlockSize;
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
    // Two device buffers fit however large they are.
    const int32_t capacity = std::max(RingFrames, 2 * m_wantedBlockSize);
    if (m_ringHold
        && (m_ringHold->capacity() >= capacity || m_accepting.load(std::memory_order_acquire) || m_ringHold->count() > 0))
        return;
    vyr::ref_ptr<CircularBuffer> fresh(new CircularBuffer(capacity));
    m_ring.store(fresh.get(), std::memory_order_seq_cst);
    m_releases.retire(std::move(m_ringHold));
    m_ringHold = std::move(fresh);
}

uint64_t BackgroundRecorder::takeDiscardedFrames() noexcept
{
    std::lock_guard<std::mutex> lock(m_control);
    return std::exchange(m_discarded, 0);
}

bool BackgroundRecorder::idle()
{
    std::lock_guard<std::mutex> lock(m_control);
    if (m_writeFailed.load(std::memory_order_acquire) && m_writer)
        abandonFile();
    if (m_stopRequest.exchange(false, std::memory_order_acq_rel))
        closeFile();
    if (!m_startRequest.exchange(false, std::memory_order_acq_rel))
        return true;
    resizeBuffers();
    if (!openFile()) {
        m_accepting.store(false, std::memory_order_release);
        m_discarded += uint64_t(m_ringHold->clear());
        m_droppedBeforeOpen.store(0, std::memory_order_release);
        return false;
    }
    m_writeFailed.store(false, std::memory_order_release);
    beginWithoutOverflow();
    if (m_accepting.load(std::memory_order_acquire)) {
        ZorletThread::start();
    } else {
        // Stopped before its file opened: the take is all in the ring.
        closeFile();
    }
    return true;
}

void BackgroundRecorder::beginWithoutOverflow()
{
    // Frames that found the ring full leave a gap after those it kept: the
    // take would jump there. Let go of the kept ones instead, so that the
    // take begins here, whole.
    uint64_t kept = 0;
    if (m_droppedBeforeOpen.load(std::memory_order_acquire) > 0)
        kept = uint64_t(m_ringHold->clear());
    m_writing.store(true, std::memory_order_release);
    const uint64_t dropped = m_droppedBeforeOpen.exchange(0, std::memory_order_acq_rel);
    if (kept == 0) {
        // The ring filled up just as the file opened: a gap, told as one.
        m_dropped.fetch_add(dropped, std::memory_order_relaxed);
        return;
    }
    m_discarded += kept;
    const double rate = m_sampleRate.load(std::memory_order_relaxed);
    qWarning("Recording: the file %s opened %.1f s after the recording started, later than the recorder holds; "
             "the recording begins at the opening",
             m_path.toRawUTF8(), rate > 0.0 ? double(kept + dropped) / rate : 0.0);
}

bool BackgroundRecorder::openFile()
{
    const juce::String path = m_path;
    const juce::File file = juce::File::isAbsolutePath(path)
                                ? juce::File(path)
                                : juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (path.isEmpty() || !file.getParentDirectory().isDirectory() || file.isDirectory()) {
        qWarning("Couldn't open the file for recording");
        return false;
    }
    // The file may be a take reserved (created empty) for us; one made here
    // is removed again when the recording cannot start.
    const bool existed = file.existsAsFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (stream->failedToOpen()) {
        qWarning("Couldn't create output file: %s", path.toRawUTF8());
        if (!existed)
            file.deleteFile();
        return false;
    }
    stream->setPosition(0);
    stream->truncate();
    std::unique_ptr<juce::AudioFormatWriter> writer(m_format.createWriterFor(
        stream.get(), m_sampleRate.load(std::memory_order_relaxed), 2, m_floatingPoint ? 32 : 16, {}, 0));
    if (!writer) {
        qWarning("Couldn't create formatwriter for: %s", path.toRawUTF8());
        stream.reset();
        if (!existed)
            file.deleteFile();
        return false;
    }
    // The writer owns the stream from here on.
    m_stream = stream.release();
    m_writer = std::move(writer);
    return true;
}

void BackgroundRecorder::closeFile()
{
    if (!m_writer)
        return;
    // The writer thread has stopped: this thread is the ring's reader now.
    int32_t written = 1;
    while (written > 0 && writeChunk(written)) {
    }
    m_writer.reset();
    m_stream = nullptr;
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

void BackgroundRecorder::abandonFile()
{
    // The writer thread ended at the failed write; it touches nothing more.
    ZorletThread::stop(-1);
    juce::String reason;
    if (m_stream && m_stream->getStatus().failed())
        reason = m_stream->getStatus().getErrorMessage();
    const juce::String path = m_stream ? m_stream->getFile().getFullPathName() : m_path;
    // A write cut short by a full disk leaves errno unset; the file system says it.
    struct statvfs space{};
    if (reason.isEmpty() && ::statvfs(path.toRawUTF8(), &space) == 0 && space.f_bavail == 0)
        reason = std::strerror(ENOSPC);
    if (reason.isEmpty())
        reason = whyTheFileTakesNoMore(path.toRawUTF8());
    if (reason.isEmpty())
        reason = "the data could not be written";
    // Closing writes the header with the frames the writer believes written;
    // some of them were in the buffer that the disk refused.
    m_writer.reset();
    m_stream = nullptr;
    m_ringHold->clear();
    const int64_t kept = fitWavHeaderToFile(path);
    const double rate = m_sampleRate.load(std::memory_order_relaxed);
    const int frameBytes = m_floatingPoint ? 8 : 4;
    if (kept >= 0)
        qWarning("Recording: writing %s failed: %s. The recording stopped; the file keeps the first %.1f s",
                 path.toRawUTF8(), reason.toRawUTF8(), rate > 0.0 ? double(kept / frameBytes) / rate : 0.0);
    else
        qWarning("Recording: writing %s failed: %s. The recording stopped; the file holds no readable audio",
                 path.toRawUTF8(), reason.toRawUTF8());
}

bool BackgroundRecorder::writeChunk(int32_t& written)
{
    written = m_ringHold ? m_ringHold->read(m_left.data(), m_right.data(), m_blockSize) : 0;
    if (written <= 0 || !m_writer)
        return true;
    bool ok;
    if (m_floatingPoint) {
        for (int32_t i = 0; i < written; ++i) {
            m_floatLeft[std::size_t(i)] = float(recordable(m_left[std::size_t(i)]));
            m_floatRight[std::size_t(i)] = float(recordable(m_right[std::size_t(i)]));
        }
        // A floating-point writer takes its samples as the int pointers' bits.
        const int* channels[3] = {reinterpret_cast<const int*>(m_floatLeft.data()),
                                  reinterpret_cast<const int*>(m_floatRight.data()), nullptr};
        ok = m_writer->write(channels, written);
    } else {
        for (int32_t i = 0; i < written; ++i) {
            m_intLeft[std::size_t(i)] = int(recordable(m_left[std::size_t(i)]) * 2147483647.0);
            m_intRight[std::size_t(i)] = int(recordable(m_right[std::size_t(i)]) * 2147483647.0);
        }
        const int* channels[3] = {m_intLeft.data(), m_intRight.data(), nullptr};
        ok = m_writer->write(channels, written);
    }
    // A failure is reported by the main thread, which knows the path.
    return ok;
}

void BackgroundRecorder::run()
{
    while (!stopRequested()) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += WaitNanoseconds;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        while (sem_timedwait(&m_wake, &until) == -1 && errno == EINTR) {
        }
        // Wakes of one buffer each may have piled up; one pass drains them all.
        while (sem_trywait(&m_wake) == 0) {
        }
        int32_t written = 1;
        while (written > 0 && !stopRequested()) {
            if (m_beforeWrite)
                m_beforeWrite();
            if (!writeChunk(written)) {
                // Reported at the next idle pass: the recording is aborted there.
                m_accepting.store(false, std::memory_order_release);
                m_writeFailed.store(true, std::memory_order_release);
                return;
            }
        }
    }
}
