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
// Threads: any thread.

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
    void setInternalMixer(bool internal);
    // Crossfader algorithm 0 to 11.
    void setCrossfaderStyle(int32_t style);
    void setCrossfaderStyleOption(int8_t option);
    // Routes the crossfader to the headphones instead of the master.
    void setCrossfaderPfl(bool toCue);
    // 0 side A only, 1 side B only.
    void setCrossfaderPosition(double position);
    void setCrossfaderCurve(double curve);
    // Holds side A (true) or side B (false) open at full gain.
    void setCrossfaderTransform(bool left);
    void resetCrossfaderTransform();
    void setMasterVolume(double volume);
    void setHeadphoneVolume(double volume);
    // 0 cue only, 1 master only.
    void setCueMix(double mix);
    void setSplitCue(bool split);
    void setMetronomeActive(bool active);
    void setDeckCrossfaderLeft(int32_t deck, bool on);
    void setDeckCrossfaderRight(int32_t deck, bool on);
    void setDeckSync(int32_t deck, bool on);
    // 0 to 3, or -1 for none; the last request before a buffer applies.
    void setMasterDeck(int32_t deck);
    void setAutoMasterDeck(bool on);
    // The deck the MIDI clock follows (0 to 3, or -1 for none).
    void setClockSourceDeck(int32_t deck);
    void setRecordingFile(const std::string& utf8Path);
    void setRecording(bool on);
    void setTimecodeControlType(int32_t input, int32_t value);
    void setTimecodePowerThreshold(int32_t input, int32_t value);
    void setTimecodeLeadIn(int32_t input, int32_t value);
    // The metronome's sample file, as UTF-8.
    void setMetronomeSamplePath(const std::string& utf8Path);

private:
    vyr::weak_ref<Device> m_device;
};
