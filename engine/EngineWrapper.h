#pragma once
// The facade through which the engine root and the control nodes reach the
// audio engine: engine-wide settings, the MIDI beat clock's settings, the
// audio entry's per-buffer hooks, and the per-deck, per-channel and master
// facades it hands out. The engine root creates it, hands it to the
// EngineListener (which keeps the one counted reference) and connects it to
// the mixer device; control nodes keep only weak handles, so a control that
// outlives the engine finds it gone instead of failing.
//
//   vyr::ref_ptr<EngineWrapper> wrapper(new EngineWrapper);
//   wrapper->setDevice(device);                 // main thread, at start-up
//   wrapper->prepare(48000.0, 512);              // audio thread, when the block grows or the rate changes
//   wrapper->updateMasterClock(tempo, phase);    // audio thread, before every mix
//   wrapper->masterSection()->setCueMix(0.5);    // a control's thread
//   wrapper->idle();                             // main thread, every engine idle pass
//
// Every operation resolves the weak handle to the Device at the moment of
// the call and does nothing once the Device is gone; deck and channel
// indexes outside 0 to 3 are ignored. Threads: setDevice and setSequencer
// run once on the main thread before audio starts; prepare,
// updateMasterClock, markFollowingDecksChanged and isDeckPlaying may run on
// the audio thread and neither lock, allocate nor wait; idle runs on the
// main thread; the settings may run on any thread. The sub-facades exist
// from setDevice on and never change.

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
    // The device's rate-dependent values for the rate and the largest block.
    virtual void prepare(double sampleRate, int32_t maxBlockSize);
    // The master tempo and bar phase for this buffer, given the beat
    // clock's; on return they hold the master's.
    virtual void updateMasterClock(double& tempo, double& barPhase);
    // Marks every deck that follows sync for re-synchronisation (the master
    // tempo changed).
    virtual void markFollowingDecksChanged();
    // The device's idle work; does nothing once the device is gone.
    virtual void idle();
    virtual bool isDeckPlaying(int32_t deck);
    // Null before setDevice.
    virtual MasterSectionWrapper* masterSection();
    // Whether the mixer device the facades reach is alive: control nodes
    // apply nothing before it exists or once it is gone.
    virtual bool mixerAlive() const;
    // The mixer device's sample rate; 0 before it has one or once it is gone.
    virtual double sampleRate() const;
    // The facade of deck or mixer channel index (0 to 3); null before
    // setDevice or for another index.
    virtual DeckWrapper* deck(int index);
    virtual MixerChannelWrapper* mixerChannel(int index);

    // Engine-wide settings.
    virtual void setRelativeModeBehaviour(int32_t behaviour);
    // Each deck clears its skip-detected flag and stores the switch.
    virtual void setSkipProtection(bool on);
    // The beat division of the crossfader algorithms and every effects rack.
    virtual void setTripletMode(bool on);
    virtual void setSyncMode(int32_t mode);
    // "NORMAL" (true) or "ECONOMY": the limiters run only in normal quality.
    virtual void setNormalQuality(bool normal);
    virtual void setSyncAll(bool on);

    // The MIDI beat clock's settings.
    virtual void setMidiClockOutputOffset(double bars);
    virtual void setMidiClockInputPhaseOffset(double bars);
    virtual void setMidiStopBehaviour(bool passStop);
    virtual void setMidiClockSourceDeck(int32_t deck);
    virtual void setMidiClockTempo(double bpm);
    // bpm, only while the clock still runs at the tempo it last reported.
    virtual void replaceMidiClockTempo(double reported, double bpm);
    // Arms the clock's start on the next downbeat (and its sender thread).
    virtual void requestMidiClockStart();
    // true arms the start, false disarms it.
    void setMidiClockStartRequest(bool armed);
    // The attached output sends a stop; the clock stops running.
    virtual void sendMidiClockStop();
    void setMidiClockAuxFlag(int32_t flag);
    // The clock's tempo (0 without a clock) and followed deck (-1 none).
    double midiClockTempo() const;
    int32_t midiClockSourceDeck() const;

    EngineWrapper* asEngineWrapper() noexcept final { return this; }

private:
    // The clock while the device lives, else null.
    Sequencer* liveSequencer() const;

    vyr::weak_ref<Device> m_device;
    vyr::ref_ptr<Sequencer> m_sequencer;
    std::unique_ptr<DeckWrapper> m_decks[DeckCount];
    std::unique_ptr<MixerChannelWrapper> m_channels[DeckCount];
    std::unique_ptr<MasterSectionWrapper> m_masterSection;
};
