/*
 * Plays a click sample on the beats of a bar phase and adds it to the headphone pair. Control
 * threads publish the source and the render buffers through atomic pointers, while owning
 * references beside them keep both alive for the audio thread. Within a buffer, update has to run
 * before process: update restarts the sample when a beat is crossed, and process mixes what it
 * plays. start and stop never write the stored phase; they raise a flag that update consumes, so
 * the phase keeps a single writer.
 */
#include "engine/MetronomePlayer.h"

#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "engine/TimeStretchableAudioSource.h"

#include <algorithm>
#include <vector>

// Scratch space for process: the click is rendered here first and then added with its gain, so the
// mix already in the headphone pair survives. Reference counting lets a replaced set wait in the
// release queue.
struct MetronomePlayer::RenderBuffers : vyr::refcounted
{
    explicit RenderBuffers(int32_t n) : left(std::size_t(n), 0.0), right(std::size_t(n), 0.0) {}
    std::vector<double> left, right;
};

MetronomePlayer::MetronomePlayer(EngineListener* listener, Device* device) : m_listener(listener), m_device(device)
{
    setBlockSize(Device::InitialBlockSize);
}

MetronomePlayer::~MetronomePlayer()
{
    // The pointer is withdrawn before the source is paused, so a load after this finds null.
    m_source.store(nullptr);
    if (m_sourceHold)
        m_sourceHold->pause();
}

// If the device is already gone, the reference is dropped when this call ends instead of being
// queued.
void MetronomePlayer::retire(vyr::ref_ptr<vyr::refcounted> object)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->retire(std::move(object));
}

void MetronomePlayer::setSamplePath(const juce::String& path)
{
    std::lock_guard<std::mutex> lock(m_control);
    m_samplePath = path;
}

juce::String MetronomePlayer::samplePath() const
{
    std::lock_guard<std::mutex> lock(m_control);
    return m_samplePath;
}

void MetronomePlayer::setSourceHook(std::function<void(TimeStretchableAudioSource&)> hook)
{
    std::lock_guard<std::mutex> lock(m_control);
    m_sourceHook = std::move(hook);
}

vyr::ref_ptr<TimeStretchableAudioSource> MetronomePlayer::source() const
{
    std::lock_guard<std::mutex> lock(m_control);
    return m_sourceHold;
}

// The buffers only grow: after 512 frames, a request for 256 returns early and one for 1024
// allocates. Zero and negative sizes are ignored.
void MetronomePlayer::setBlockSize(int32_t frames)
{
    std::lock_guard<std::mutex> lock(m_control);
    RenderBuffers* current = m_buffers.load(std::memory_order_acquire);
    if (frames <= 0 || (current && int32_t(current->left.size()) >= frames))
        return;
    vyr::ref_ptr<RenderBuffers> fresh(new RenderBuffers(frames));
    // The new set is published before the old one is retired. The other way round, the audio
    // thread could still pick up buffers already queued for release.
    m_buffers.store(fresh.get(), std::memory_order_seq_cst);
    retire(std::move(m_buffersHold));
    m_buffersHold = vyr::ref_ptr<vyr::refcounted>(fresh.get());
}

void MetronomePlayer::setSampleRate(double rate) noexcept
{
    // A rate of zero or less is dropped, so the last usable rate stays in force.
    if (rate > 0.0)
        m_sampleRate.store(rate, std::memory_order_release);
}

vyr::ref_ptr<TimeStretchableAudioSource>
MetronomePlayer::loadSample(const juce::String& path, const std::function<void(TimeStretchableAudioSource&)>& hook)
{
    vyr::ref_ptr<Device> device = m_device.lock();
    vyr::ref_ptr<EngineListener> listener = m_listener.lock();
    // The click plays at the output's own rate; before the device has one,
    // the common rate (the idle pass follows a later rate).
    const double rate = m_sampleRate.load(std::memory_order_acquire);
    vyr::ref_ptr<TimeStretchableAudioSource> fresh(
        new TimeStretchableAudioSource(rate > 0.0 ? rate : 44100.0, -1, false, listener.get(), device.get()));
    // The click ships with the program: nothing is written beside it.
    fresh->setAnalysisSaved(false);
    if (hook)
        hook(*fresh);
    fresh->load(path, false, -1.0, false, 0);
    fresh->setLoopActiveChecked(m_loop, true, false);
    fresh->setKeyTempoLock(false);
    // Has to follow load, because the rule reads the source's detected tempo.
    applySpeedRule(*fresh);
    return fresh;
}

// m_loop is false, so the second half applies: the grid takes the detected tempo and the speed
// becomes m_speed, each written only if it differs. The click thus keeps its own pace whatever the
// master tempo is.
void MetronomePlayer::applySpeedRule(TimeStretchableAudioSource& source)
{
    const double detected = source.detectedTempo();
    if (m_loop && m_followTempo) {
        source.touchTempo(detected / m_speed);
        return;
    }
    if (source.gridTempo() != detected)
        source.touchTempo(detected);
    if (source.speed() != m_speed)
        source.setSpeed(m_speed, 0, false, false);
}

void MetronomePlayer::start()
{
    // The first start reads the sample file. That happens before the control
    // lock is taken, since the main thread's idle pass takes it too and must
    // never wait for a file; the loading lock keeps two starts from loading twice.
    std::lock_guard<std::mutex> loading(m_loading);
    juce::String path;
    std::function<void(TimeStretchableAudioSource&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_control);
        // Once a file has been loaded, path stays empty and start reuses the source it holds.
        if (m_currentFile.isEmpty())
            path = m_samplePath;
        // Copied under the lock so that loadSample can call it unlocked, even if setSourceHook
        // replaces the member meanwhile.
        hook = m_sourceHook;
    }
    vyr::ref_ptr<TimeStretchableAudioSource> fresh;
    if (path.isNotEmpty())
        fresh = loadSample(path, hook);

    std::lock_guard<std::mutex> lock(m_control);
    if (fresh) {
        m_currentFile = path;
        m_source.store(fresh.get(), std::memory_order_seq_cst);
        if (m_sourceHold)
            retire(m_sourceHold);
        m_sourceHold = fresh;
    }
    // Raised before the active flag, so an audio thread that sees the player active does not miss
    // the reset.
    m_resetPending.store(true, std::memory_order_release);
    m_active.store(true, std::memory_order_release);
    if (m_sourceHold) {
        m_sourceHold->seek(0, false);
        m_sourceHold->play();
    }
}

void MetronomePlayer::stop()
{
    std::lock_guard<std::mutex> lock(m_control);
    // The reset also clears m_clicked, so a later start is silent until a new beat is crossed.
    m_resetPending.store(true, std::memory_order_release);
    m_active.store(false, std::memory_order_release);
    if (m_sourceHold) {
        m_sourceHold->seek(0, false);
        m_sourceHold->pause();
    }
}

void MetronomePlayer::update(double, double barPhase, int32_t) noexcept
{
    // Reading and clearing in one step means a start that arrives just afterwards raises the flag
    // again for the next update.
    if (m_resetPending.exchange(false, std::memory_order_acq_rel)) {
        m_lastPhase = -1.0;
        m_clicked.store(false, std::memory_order_relaxed);
    }
    // The speed rule was applied when the sample was loaded: nothing changes
    // the player's speed or tempo afterwards.
    TimeStretchableAudioSource* source = m_source.load(std::memory_order_acquire);
    if (!source || !source->deck())
        return;
    const BeatDetector* grid = source->deck()->grid().audio();
    // Negative phases are turned away because -1.0 in m_lastPhase means that no phase is known
    // yet.
    if (!grid || grid->getCurrentBpm() == 0.0 || barPhase < 0.0)
        return;
    // Finding a crossed beat takes two phases, so the first one after a reset is only remembered.
    if (m_lastPhase == -1.0) {
        m_lastPhase = barPhase;
        return;
    }
    const int beat = Device::beatCrossed(m_lastPhase, barPhase);
    if (beat >= 0) {
        // A fifth higher on the first beat of the bar.
        source->scaleKeyRatio(beat == 0 ? 1.5 : 1.0);
        source->seek(0, false);
        source->play();
        m_clicked.store(true, std::memory_order_relaxed);
    }
    m_lastPhase = barPhase;
}

void MetronomePlayer::process(double* left, double* right, int32_t count, double cueMix) noexcept
{
    if (!m_active.load(std::memory_order_acquire) || !m_clicked.load(std::memory_order_relaxed))
        return;
    TimeStretchableAudioSource* source = m_source.load(std::memory_order_acquire);
    RenderBuffers* buffers = m_buffers.load(std::memory_order_acquire);
    if (!source || !buffers)
        return;
    // Limits the block to the scratch size, so render cannot write past the buffers.
    const int32_t n = std::min<int32_t>(count, int32_t(buffers->left.size()));
    if (n <= 0)
        return;
    // Full level while the headphone mix leans to the cue, fading towards
    // the master side.
    const double g = (1.0 - cueMix > 0.5 ? 1.0 : 1.0 - cueMix) * m_gain;
    // A block is rendered only if it ends before the sample does: with length 1000 and n 256,
    // position 512 renders (768) and position 768 pauses (1024). The wider type keeps the sum from
    // overflowing.
    if ((long long)source->position() + n < (long long)source->length()) {
        source->render(buffers->left.data(), buffers->right.data(), n);
        for (int32_t i = 0; i < n; ++i) {
            left[i] += g * buffers->left[std::size_t(i)];
            right[i] += g * buffers->right[std::size_t(i)];
        }
    } else {
        // The click has finished.
        source->setKeyRatio(1.0);
        source->pause();
    }
}

// The rate is passed on even while stopped, so the next start already plays at the output's rate.
// The source's own idle work runs only while active.
void MetronomePlayer::idle()
{
    std::lock_guard<std::mutex> lock(m_control);
    if (!m_sourceHold)
        return;
    // The output rate changed since the sample was loaded.
    const double rate = m_sampleRate.load(std::memory_order_acquire);
    if (rate > 0.0)
        m_sourceHold->setSampleRate(rate);
    if (m_active.load(std::memory_order_acquire))
        m_sourceHold->idle();
}
