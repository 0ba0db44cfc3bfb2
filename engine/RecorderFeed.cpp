#include "engine/RecorderFeed.h"

#include "engine/EngineListener.h"

#include <QtGlobal>

#include <algorithm>
#include <limits>

RecorderFeed::RecorderFeed(EngineListener* listener)
    : m_listener(listener), m_recorder(std::make_unique<BackgroundRecorder>(this, false, m_releases))
{
}

RecorderFeed::~RecorderFeed()
{
    m_recorder.reset();
}

void RecorderFeed::process(const double* left, const double* right, int32_t count) noexcept
{
    m_releases.bufferBegins();
    if (!m_recording.load(std::memory_order_acquire))
        return;
    const int32_t stored = m_recorder->feed(left, right, count);
    if (stored > 0)
        m_recordedFrames.fetch_add(uint64_t(stored), std::memory_order_acq_rel);
}

bool RecorderFeed::start()
{
    if (m_recorder->file().isEmpty())
        return false;
    m_recordedFrames.store(0, std::memory_order_release);
    m_recorder->start();
    m_recording.store(true, std::memory_order_release);
    return true;
}

void RecorderFeed::stop()
{
    m_recording.store(false, std::memory_order_release);
    m_recorder->stop();
}

void RecorderFeed::setFile(const juce::String& path)
{
    m_recorder->setFile(path);
}

void RecorderFeed::setBlockSize(int32_t frames)
{
    m_recorder->setBlockSize(frames);
}

void RecorderFeed::setSampleRate(double rate) noexcept
{
    if (rate > 0.0)
        m_recorder->setSampleRate(rate);
}

void RecorderFeed::idle()
{
    if (!m_recorder->idle())
        abort();
    if (m_recorder->takeWriteFailure())
        abort();
    m_releases.releaseDue();
    // Frames counted as the take's that no file got.
    if (const uint64_t discarded = m_recorder->takeDiscardedFrames())
        m_recordedFrames.fetch_sub(std::min(discarded, m_recordedFrames.load(std::memory_order_acquire)),
                                   std::memory_order_acq_rel);

    if (const uint64_t dropped = m_recorder->takeDroppedFrames()) {
        m_droppedTotal += dropped;
        qWarning("Recording: the writer fell behind, %llu frames were dropped", (unsigned long long)dropped);
    }

    const uint64_t frames = m_recordedFrames.load(std::memory_order_acquire);
    if (frames != m_reportedFrames) {
        m_reportedFrames = frames;
        const int shown = int(std::min<uint64_t>(frames, uint64_t(std::numeric_limits<int>::max())));
        if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
            listener->recordingTimeChanged(shown);
    }
}

void RecorderFeed::abort()
{
    qWarning("Aborting recording");
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
        listener->recordingStopped();
}
