#pragma once
// What the audio client needs of the engine root: the entries through which
// every audio buffer, MIDI block and key press reaches the engine, the format
// changes, and the start-up and exit steps the client drives. The engine
// root implements it; the client holds it and never sees more of it.
//
//   vyr::ref_ptr<IZorletEngine> engine = makeEngine(map, timer, manager);
//   engine->initEngine(progress, waveforms);
//   engine->processAudio(master, outputs, cue, inputs, controlInputs, frames);   // audio thread
//
// Threads: processAudio and setDeviceSampleRate on the audio thread (no
// lock, no allocation, no wait), handleMidiInput on a MIDI port's delivery
// thread, everything else on the main thread. Reference counted.

#include "core/KeyEvent.h"
#include "state/refcounted.h"

#include <cstdint>

class IProgressInterface;
class WaveformViewControl;
class vyrDevice;
class vyrMidiMessage;

// The sample rate (Hz) and the block size (frames) the engine prepares for.
struct EngineAudioFormat
{
    uint32_t sampleRate = 0;
    uint32_t blockSize = 0;
};

class IZorletEngine : public virtual vyr::Irefcounted
{
public:
    // A set of four stereo pairs of channel buffers; a null pointer is a
    // channel that is not there.
    using ChannelPairSet = float* [4][2];

    // Builds the control layer; progress and waveforms may be null.
    virtual void initEngine(IProgressInterface* progress, WaveformViewControl* waveforms) = 0;
    // Identifies and opens the controller devices, right after initEngine.
    virtual void startControllerDevices() = 0;
    // One buffer of numFrames frames. master and cue point at a (left, right)
    // pair, either of which may be null; the sets are handed on unchanged.
    virtual void processAudio(float** master, ChannelPairSet& outputs, float** cue, ChannelPairSet& inputs,
                              ChannelPairSet& controlInputs, int32_t numFrames) = 0;
    // count records of one input port, valid only during the call.
    virtual void handleMidiInput(vyrDevice* device, const vyrMidiMessage* records, int count) = 0;
    virtual void handleKeyEvent(const KeyEvent& event) = 0;
    virtual void setAudioFormat(const EngineAudioFormat& format) = 0;
    // The rate (Hz) the device's periods actually come at, told on the audio
    // thread before each processAudio. It outranks the format's rate, which
    // is only what was chosen: a device may keep another rate (a shared
    // stream stays at its mix rate) or be reopened at one. 0: not known.
    virtual void setDeviceSampleRate(uint32_t rate) noexcept = 0;
    // The application begins to close: MIDI input is dropped from now on.
    virtual void prepareExit() = 0;

protected:
    ~IZorletEngine() override = default;
};
