#pragma once
// The facade through which the engine root and the control nodes reach the
// audio engine. The engine root creates it, hands it to the EngineListener
// (which keeps the one counted reference) and connects it to the mixer
// device; control nodes keep only weak handles, so a control that outlives
// the engine finds it gone instead of failing.
//
//   wrapper->setDevice(device);             // main thread, at start-up
//   wrapper->prepare(48000.0, 512);          // start-up, or audio thread when the block grows
//   wrapper->updateMasterClock(tempo, pos);  // audio thread, before every mix
//   wrapper->idle();                         // main thread, every engine idle pass
//
// This is the interface; the engine supplies the implementation.
// Threads: prepare and updateMasterClock run on the audio thread and must
// neither lock, allocate nor wait; every other operation runs on the main thread.

#include "app/core/IEngineWrapper.h"

#include <cstdint>

class Device;
class MasterSectionWrapper;
class Sequencer;

class EngineWrapper : public IEngineWrapper
{
public:
    EngineWrapper(const EngineWrapper&) = delete;
    EngineWrapper& operator=(const EngineWrapper&) = delete;

    // Keeps a weak reference to the device and builds the per-deck, per-channel
    // and master facades over it.
    virtual void setDevice(Device* device) = 0;
    // Keeps a counted reference to the MIDI beat clock.
    virtual void setSequencer(Sequencer* sequencer) = 0;
    // Sizes the device's and the crossfaders' buffers for the largest block.
    virtual void prepare(double sampleRate, int32_t maxBlockSize) = 0;
    // Replaces tempo and position by the master deck's tempo and beat phase
    // while the master deck leads and plays; otherwise leaves them.
    virtual void updateMasterClock(double& tempo, double& position) = 0;
    // The engine's housekeeping; does nothing once the device is gone.
    virtual void idle() = 0;
    // Marks every deck with a loaded song as changed for the device.
    virtual void markLoadedDecksChanged() = 0;
    virtual MasterSectionWrapper* masterSection() = 0;

    EngineWrapper* asEngineWrapper() noexcept final { return this; }

protected:
    EngineWrapper() = default;
    ~EngineWrapper() override = default;
};
