#pragma once
// The facade of the master section, handed out by
// EngineWrapper::masterSection: crossfader, master and headphone levels, cue
// mix, deck assignments, sync, the master deck, recording, the metronome and
// the timecode inputs' calibration. Each operation resolves the weak handle
// to the mixer device at the moment of the call and writes the device's
// fields, which the audio thread reads at its next buffer; once the device
// is gone it does nothing. Deck and input indexes outside 0 to 3 are ignored.
//
//   wrapper->masterSection()->setMasterVolume(0.5);   // ramped over the next buffer
//
// Threads: any thread. The operations are virtual so that a control node's
// tests can stand a recording facade in for the mixer.

#include "state/refcounted.h"

#include <cstdint>
#include <string>

class Device;

class MasterSectionWrapper
{
public:
    explicit MasterSectionWrapper(Device* device);
    virtual ~MasterSectionWrapper();
    MasterSectionWrapper(const MasterSectionWrapper&) = delete;
    MasterSectionWrapper& operator=(const MasterSectionWrapper&) = delete;

    // Internal mixing (true) or each deck to its own output pair (false).
    virtual void setInternalMixer(bool internal);
    // Crossfader algorithm 0 to 11.
    virtual void setCrossfaderStyle(int32_t style);
    virtual void setCrossfaderStyleOption(int8_t option);
    // Routes the crossfader to the headphones instead of the master.
    virtual void setCrossfaderPfl(bool toCue);
    // 0 side A only, 1 side B only.
    virtual void setCrossfaderPosition(double position);
    virtual void setCrossfaderCurve(double curve);
    // Holds side A (true) or side B (false) open at full gain.
    virtual void setCrossfaderTransform(bool left);
    virtual void resetCrossfaderTransform();
    virtual void setMasterVolume(double volume);
    virtual void setHeadphoneVolume(double volume);
    // 0 cue only, 1 master only.
    virtual void setCueMix(double mix);
    virtual void setSplitCue(bool split);
    virtual void setMetronomeActive(bool active);
    virtual void setDeckCrossfaderLeft(int32_t deck, bool on);
    virtual void setDeckCrossfaderRight(int32_t deck, bool on);
    virtual void setDeckSync(int32_t deck, bool on);
    // 0 to 3, or -1 for none; the last request before a buffer applies.
    virtual void setMasterDeck(int32_t deck);
    virtual void setAutoMasterDeck(bool on);
    // The deck the MIDI clock follows (0 to 3, or -1 for none).
    virtual void setClockSourceDeck(int32_t deck);
    // The file the next start records into, as named (an existing one is overwritten).
    virtual void setRecordingFile(const std::string& utf8Path);
    // The next starts record into the first free take of this path (see
    // RecordTakes.h), which the recorder makes on its own thread.
    virtual void setRecordingTakes(const std::string& utf8RecordPath);
    // Starts or stops the recorder; false when a start failed or the device is gone.
    virtual bool setRecording(bool on);
    virtual void setTimecodeControlType(int32_t input, int32_t value);
    virtual void setTimecodePowerThreshold(int32_t input, int32_t value);
    virtual void setTimecodeLeadIn(int32_t input, int32_t value);
    // The metronome's sample file, as UTF-8.
    virtual void setMetronomeSamplePath(const std::string& utf8Path);

private:
    vyr::weak_ref<Device> m_device;
};
