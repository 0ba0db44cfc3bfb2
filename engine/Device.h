#pragma once
// The real-time mixer: once per audio buffer it turns the four decks into
// the master and headphone outputs and reports the master deck, tempo and
// bar phase back to the beat clock. The engine root creates it while it
// builds the control layer and keeps the one counted reference; the facades
// reach it through weak handles.
//
//   vyr::ref_ptr<Device> device(new ZorletTimer::Receiver<Device>(listener, locations, timer));
//   wrapper->setDevice(device.get());
//   device->process(master, external, cue, lineIn, controlIn, frames, ...);  // audio thread
//
// For now the mixer has no decks: a buffer stays as the host cleared it
// (silence), no deck leads, and the master tempo stays at 120. What the
// facades set is kept and can be read back.
// Threads: process and prepare run on the audio thread and only touch
// atomics; every other operation runs on the main thread; the getters may
// be called from any thread.

#include "core/ZorletTimer.h"
#include "engine/AutoTransitionChild.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class EngineListener;
class LocationControl;

class Device : public AutoTransitionChild,
               public Property::Observer,
               public virtual vyr::refcounted,
               public ZorletTimer::TimeReceiver
{
public:
    // The location control is used for the engine's folders (recordings,
    // decoded-audio cache); it is not kept.
    Device(Key key, EngineListener* listener, LocationControl* locations, ZorletTimer* timer);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void process(const ChannelPair& master, const ChannelPairs& external, const ChannelPair& cue,
                 const ChannelPairs& lineIn, const ChannelPairs& controlIn, int32_t numFrames,
                 int32_t& masterDeck, double& tempo, double& barPhase, double& nextPointTempo,
                 double& nextPointDistance, bool& masterJogHeld) override;

    // Sizes the buffers for blocks up to maxBlockSize (never shrinking) and
    // sets the output rate. Audio thread, or main thread before audio runs.
    void prepare(double sampleRate, int32_t maxBlockSize);
    // The engine's housekeeping; main thread, every engine idle pass.
    void idle();
    void tick(double now, double delta, ZorletTimer* timer) override;
    // Marks every deck with a loaded song as changed.
    void markLoadedDecksChanged();

    void setInternalMixer(bool internal);
    void setMetronomeSamplePath(const std::string& utf8Path);

    double masterTempo() const noexcept { return m_masterTempo.load(std::memory_order_acquire); }
    double sampleRate() const noexcept { return m_sampleRate.load(std::memory_order_acquire); }
    int32_t maxBlockSize() const noexcept { return m_maxBlockSize.load(std::memory_order_acquire); }
    // How often prepare was called since construction.
    int prepareCount() const noexcept { return m_prepareCount.load(std::memory_order_acquire); }
    bool internalMixer() const noexcept { return m_internalMixer.load(std::memory_order_acquire); }
    QString metronomeSamplePath() const;

protected:
    void stateChanged(Property* property) override;

private:
    vyr::weak_ref<EngineListener> m_listener;
    vyr::ref_ptr<ZorletTimer> m_timerRef;
    std::atomic<double> m_masterTempo{120.0};
    std::atomic<double> m_sampleRate{0.0};
    std::atomic<int32_t> m_maxBlockSize{0};
    std::atomic<int> m_prepareCount{0};
    std::atomic<bool> m_internalMixer{true};
    mutable std::mutex m_metronomeMutex;
    QString m_metronomeSamplePath;
};
