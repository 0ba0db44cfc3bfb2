#pragma once
// The facade of one mixer channel, handed out by EngineWrapper::mixerChannel:
// gain, fader, equaliser bands and kills, cue, line input and the channel's
// effect slots. Knob values arrive as 0 to 1 and reach the deck's signal
// path in decibels. Each operation resolves the weak handle to the mixer
// device at the moment of the call; once the device is gone it does nothing.
//
//   if (MixerChannelWrapper* channel = wrapper->mixerChannel(0))
//       channel->setEqLow(0.25);                // -13 dB
//
// Threads: any thread (the signal path posts effect changes that build or
// remove effects to the main thread).

#include "state/refcounted.h"

#include <cstdint>
#include <string>

class Device;

class MixerChannelWrapper
{
public:
    MixerChannelWrapper(Device* device, int32_t channel);
    virtual ~MixerChannelWrapper();
    MixerChannelWrapper(const MixerChannelWrapper&) = delete;
    MixerChannelWrapper& operator=(const MixerChannelWrapper&) = delete;

    int32_t channelIndex() const noexcept { return m_channel; }

    // The gain knob: 0, 0.5 and 1 give -12, 0 and +12 dB.
    static double gainKnobToDecibels(double knob) noexcept;
    // An equaliser knob: 0, 0.5 and 1 give -26, 0 and +6 dB.
    static double eqKnobToDecibels(double knob) noexcept;

    virtual void setGain(double knob);
    virtual void setVolume(double volume);
    virtual void setLineInput(bool on);
    virtual void setPfl(bool on);
    virtual void setGainKill(bool on);
    virtual void setEqLow(double knob);
    virtual void setEqMid(double knob);
    virtual void setEqHigh(double knob);
    virtual void setEqLowKill(bool on);
    virtual void setEqMidKill(bool on);
    virtual void setEqHighKill(bool on);
    // An empty name leaves the slot empty.
    virtual void setEffect(int32_t slot, const std::string& utf8Name);
    virtual void setEffectParameter(int32_t slot, int32_t parameter, double value);
    virtual void setEffectButton(int32_t slot, int32_t button, int32_t state);
    virtual void setEffectExtraParameter(int32_t slot, double value);
    virtual void setEffectMix(int32_t slot, double mix);
    virtual void setEffectEnabled(int32_t slot, bool on);
    virtual void setEffectSendMode(int32_t slot, bool send);
    virtual void setEffectsChained(bool chained);
    virtual void setEffectsBypass(bool bypass);

private:
    vyr::weak_ref<Device> m_device;
    const int32_t m_channel;
};
