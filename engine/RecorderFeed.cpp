/*
 * Passes the audio buffers to the BackgroundRecorder and turns what it reports back into log
 * lines, listener calls and user messages. The audio thread feeds the recorder and counts stored
 * frames in an atomic. idle() later collects failures, opened files and lost frames, corrects that
 * count and then reports it. The listener is held weakly and locked for each call, so it may go
 * away during a recording.
 */
#include "engine/RecorderFeed.h"

#include "engine/EngineListener.h"

#include "state/UserMessages.h"

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

RecorderFeed::RecorderFeed(EngineListener* listener)
    : m_listener(listener), m_recorder(std::make_unique<BackgroundRecorder>(this, false, m_releases))
{
}

RecorderFeed::~RecorderFeed() = default;

void RecorderFeed::process(const double* left, const double* right, int32_t count) noexcept
{
    // Must come first in every buffer: the release queue drops a retired object once a later
    // buffer has begun, so this buffer has to be counted before the recorder touches such objects.
    m_releases.bufferBegins();
    // Also while not recording: the buffer that a stop reached ends the take.
    bool began = false;
    const int32_t stored = m_recorder->feed(left, right, count, began);
    // start() has already zeroed the count, but buffers processed between that and the take's
    // first one may have added frames again.
    if (began)
        m_recordedFrames.store(0, std::memory_order_release);
    if (stored > 0)
        m_recordedFrames.fetch_add(uint64_t(stored), std::memory_order_acq_rel);
}

bool RecorderFeed::start()
{
    if (m_recorder->file().isEmpty())
        return false;
    // Zeroed before the recorder starts, or the reset could wipe frames of the new take.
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

void RecorderFeed::setFile(const juce::String& path, bool freeTake)
{
    m_recorder->setFile(path, freeTake);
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
    // The user hears of the failure in either case; the listener is told of a stop only when no
    // later take is recording.
    if (const std::optional<BackgroundRecorder::WriteFailure> failure = m_recorder->takeWriteFailure()) {
        tellStopped(*failure);
        if (!failure->laterTakeRecords)
            abort();
    }
    m_releases.releaseDue();
    for (const juce::String& opened : m_recorder->takeOpenedFiles())
        if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
            listener->recordingFileOpened(opened.toStdString());
    // Frames counted as the take's that no file got.
    if (const uint64_t discarded = m_recorder->takeDiscardedFrames())
        m_recordedFrames.fetch_sub(std::min(discarded, m_recordedFrames.load(std::memory_order_acquire)),
                                   std::memory_order_acq_rel);

    if (const uint64_t dropped = m_recorder->takeDroppedFrames()) {
        m_droppedTotal += dropped;
        qWarning("Recording: the writer fell behind, %llu frames were dropped", (unsigned long long)dropped);
    }

    // Read after the discarded frames were taken off. An unchanged count causes no call, and the
    // 64-bit count is capped to fit the listener's int.
    const uint64_t frames = m_recordedFrames.load(std::memory_order_acquire);
    if (frames != m_reportedFrames) {
        m_reportedFrames = frames;
        const int shown = int(std::min<uint64_t>(frames, uint64_t(std::numeric_limits<int>::max())));
        if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
            listener->recordingTimeChanged(shown);
    }
}

QString recordedLengthText(double seconds)
{
    // Rounded before it is split, so 59.6 s reads as 1 min 0 s and not as 60 s; 3725 s gives 1 h 2
    // min 5 s.
    const long long whole = std::llround(std::max(seconds, 0.0));
    const long long h = whole / 3600, min = whole / 60 % 60, s = whole % 60;
    if (h > 0)
        return QCoreApplication::translate("ZorletGUI", "%1 h %2 min %3 s").arg(h).arg(min).arg(s);
    if (min > 0)
        return QCoreApplication::translate("ZorletGUI", "%1 min %2 s").arg(min).arg(s);
    return QCoreApplication::translate("ZorletGUI", "%1 s").arg(s);
}

void RecorderFeed::tellStopped(const BackgroundRecorder::WriteFailure& failure)
{
    // The recording goes on unheard of otherwise: REC merely goes dark, and
    // the rest of the set would go unrecorded unnoticed.
    const QString path = QString::fromUtf8(failure.path.toRawUTF8());
    const QString reason = failure.diskFull ? QCoreApplication::translate("ZorletGUI", "the disk is full")
                                            : QString::fromUtf8(failure.reason.toRawUTF8());
    // A negative length marks a file without readable audio; zero still gets the text that names a
    // length.
    if (failure.keptSeconds >= 0.0)
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "The recording into %1 stopped: %2. The file keeps the "
                                                         "first %3 of it.")
                                 .arg(path, reason, recordedLengthText(failure.keptSeconds)));
    else
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                         "The recording into %1 stopped: %2. The file holds no "
                                                         "readable audio.")
                                 .arg(path, reason));
}

void RecorderFeed::abort()
{
    qWarning("Aborting recording");
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock())
        listener->recordingStopped();
}
