#include "engine/BackgroundRecorder.h"

#include "engine/RecorderFeed.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace {

// The writer looks at its ring at least this often, so a stop is never
// kept waiting for a wake that does not come.
constexpr long WaitNanoseconds = 50L * 1000L * 1000L;

double recordable(double x) noexcept
{
    // NaN is silence; everything else is clipped to full scale.
    return std::isnan(x) ? 0.0 : std::clamp(x, -1.0, 1.0);
}

} // namespace

BackgroundRecorder::BackgroundRecorder(RecorderFeed* owner, bool floatingPoint, ReleaseQueue& releases)
    : ZorletThread(8, -1), m_owner(owner), m_releases(releases), m_floatingPoint(floatingPoint)
{
    sem_init(&m_wake, 0, 0);
    resizeBuffers();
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
        if (!accepting() || !ring || ring->count() == 0)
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
        m_dropped.fetch_add(uint64_t(count - stored), std::memory_order_relaxed);
    sem_post(&m_wake);
    return stored;
}

void BackgroundRecorder::start()
{
    std::lock_guard<std::mutex> lock(m_control);
    m_accepting.store(false, std::memory_order_release);
    ZorletThread::stop(-1);
    m_startRequest.store(true, std::memory_order_release);
}

void BackgroundRecorder::stop()
{
    std::lock_guard<std::mutex> lock(m_control);
    m_accepting.store(false, std::memory_order_release);
    ZorletThread::stop(-1);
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
    if (!isRunning())
        resizeBuffers();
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
    // Two device buffers fit however large they are.
    const int32_t capacity = std::max(RingFrames, 2 * m_blockSize);
    if (m_ringHold && m_ringHold->capacity() >= capacity)
        return;
    vyr::ref_ptr<CircularBuffer> fresh(new CircularBuffer(capacity));
    m_ring.store(fresh.get(), std::memory_order_seq_cst);
    m_releases.retire(std::move(m_ringHold));
    m_ringHold = std::move(fresh);
}

bool BackgroundRecorder::idle()
{
    std::lock_guard<std::mutex> lock(m_control);
    if (m_stopRequest.exchange(false, std::memory_order_acq_rel))
        closeFile();
    if (!m_startRequest.exchange(false, std::memory_order_acq_rel))
        return true;
    // A new take while one is open: the old file is finished first.
    closeFile();
    resizeBuffers();
    if (!openFile())
        return false;
    m_ringHold->clear();
    m_writeFailed.store(false, std::memory_order_release);
    ZorletThread::start();
    m_accepting.store(true, std::memory_order_release);
    return true;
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
    stream.release();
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
    if (!ok)
        qWarning("Error writing to recorder file");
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
