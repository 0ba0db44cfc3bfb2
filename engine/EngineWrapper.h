#pragma once
// The facade through which the engine root and the control nodes reach the
// audio engine. The engine root creates it, hands it to the EngineListener
// (which keeps the one counted reference) and connects it to the mixer
// device; control nodes keep only weak handles, so a control that outlives
// the engine finds it gone instead of failing.
//
//   vyr::ref_ptr<EngineWrapper> wrapper(new EngineWrapper);
//   wrapper->setDevice(device);             // main thread, at start-up
//   wrapper->prepare(48000.0, 512);          // start-up, or audio thread when the block grows
//   wrapper->updateMasterClock(tempo, pos);  // audio thread, before every mix
//   wrapper->idle();                         // main thread, every engine idle pass
//
// Threads: setDevice and setSequencer run once on the main thread before
// audio starts; prepare and updateMasterClock run on the audio thread and
// neither lock, allocate nor wait; every other operation runs on the main
// thread. The sub-facades exist from setDevice on and never change.

#include "core/IEngineWrapper.h"
#include "state/refcounted.h"

#include <cstdint>
#include <memory>

class DeckWrapper;
class Device;
class MasterSectionWrapper;
class MixerChannelWrapper;
class Sequencer;

class EngineWrapper : public IEngineWrapper
{
public:
    static constexpr int DeckCount = 4;

    EngineWrapper();
    ~EngineWrapper() override;
    EngineWrapper(const EngineWrapper&) = delete;
    EngineWrapper& operator=(const EngineWrapper&) = delete;

    // Keeps a weak reference to the device and builds the per-deck, per-channel
    // and master facades over it.
    virtual void setDevice(Device* device);
    // Keeps a counted reference to the MIDI beat clock.
    virtual void setSequencer(Sequencer* sequencer);
    // Sizes the device's and the crossfaders' buffers for the largest block.
    virtual void prepare(double sampleRate, int32_t maxBlockSize);
    // Replaces tempo and position by the master deck's tempo and beat phase
    // while the master deck leads and plays; otherwise leaves them.
    virtual void updateMasterClock(double& tempo, double& position);
    // The engine's housekeeping; does nothing once the device is gone.
    virtual void idle();
    // Marks every deck with a loaded song as changed for the device.
    virtual void markLoadedDecksChanged();
    // Null before setDevice.
    virtual MasterSectionWrapper* masterSection();
    // The facade of deck or mixer channel index (0 to 3); null before
    // setDevice or for another index.
    DeckWrapper* deck(int index);
    MixerChannelWrapper* mixerChannel(int index);

    EngineWrapper* asEngineWrapper() noexcept final { return this; }

private:
    vyr::weak_ref<Device> m_device;
    vyr::ref_ptr<Sequencer> m_sequencer;
    std::unique_ptr<DeckWrapper> m_decks[DeckCount];
    std::unique_ptr<MixerChannelWrapper> m_channels[DeckCount];
    std::unique_ptr<MasterSectionWrapper> m_masterSection;
};
