/*
 * Forwards one mixer channel's controls to the signal path of the deck with the same index. Each
 * setter hands withPath a small function that makes a single call on the path, and the class keeps
 * nothing but the weak device handle and the channel number. Only the gain and equaliser knobs are
 * converted on the way; other values pass through unchanged.
 */
#include "engine/MixerChannelWrapper.h"

#include "engine/FacadeAccess.h"

using facade::withPath;

MixerChannelWrapper::MixerChannelWrapper(Device* device, int32_t channel) : m_device(device), m_channel(channel) {}

MixerChannelWrapper::~MixerChannelWrapper() = default;

// Linear over 24 dB: a knob at 0.75 gives 0.75 * 24 - 12 = +6 dB. The result is not clamped, so
// callers keep the knob within 0 to 1.
double MixerChannelWrapper::gainKnobToDecibels(double knob) noexcept
{
    return knob * 24.0 - 12.0;
}

double MixerChannelWrapper::eqKnobToDecibels(double knob) noexcept
{
    // Cuts reach further than boosts: -26 dB below the middle, +6 dB above.
    const double y = 2.0 * knob - 1.0;
    // Both slopes give 0 dB at the middle, so the curve has no jump there. A knob at 0.4 gives y =
    // -0.2 and -5.2 dB; 0.75 gives y = 0.5 and +3 dB.
    return y < 0.0 ? y * 26.0 : y * 6.0;
}

void MixerChannelWrapper::setGain(double knob)
{
    // The function captures the knob by reference, so it may only run during this call and must
    // not be stored for later.
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setGain(gainKnobToDecibels(knob)); });
}

void MixerChannelWrapper::setVolume(double volume)
{
    // The fader value goes through as it is, without a conversion to decibels.
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setVolume(volume); });
}

void MixerChannelWrapper::setLineInput(bool on)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setLineInput(on); });
}

void MixerChannelWrapper::setPfl(bool on)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setPfl(on); });
}

void MixerChannelWrapper::setGainKill(bool on)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setGainKill(on); });
}

void MixerChannelWrapper::setEqLow(double knob)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEqLow(eqKnobToDecibels(knob)); });
}

void MixerChannelWrapper::setEqMid(double knob)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEqMid(eqKnobToDecibels(knob)); });
}

void MixerChannelWrapper::setEqHigh(double knob)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEqHigh(eqKnobToDecibels(knob)); });
}

// The kill switch travels separately from the band's knob, and nothing here changes the level that
// setEqLow sent.
void MixerChannelWrapper::setEqLowKill(bool on)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEqLowKill(on); });
}

void MixerChannelWrapper::setEqMidKill(bool on)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEqMidKill(on); });
}

void MixerChannelWrapper::setEqHighKill(bool on)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEqHighKill(on); });
}

void MixerChannelWrapper::setEffect(int32_t slot, const std::string& utf8Name)
{
    // Converted once before the path is looked up; the function then only refers to this local
    // string.
    const juce::String name = facade::fromUtf8(utf8Name);
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEffect(slot, name); });
}

void MixerChannelWrapper::setEffectParameter(int32_t slot, int32_t parameter, double value)
{
    // Slot and parameter indexes are not checked here; the path receives them as given.
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEffectParameter(slot, parameter, value); });
}

void MixerChannelWrapper::setEffectButton(int32_t slot, int32_t button, int32_t state)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEffectButton(slot, button, state); });
}

void MixerChannelWrapper::setEffectExtraParameter(int32_t slot, double value)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEffectExtraParameter(slot, value); });
}

void MixerChannelWrapper::setEffectMix(int32_t slot, double mix)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEffectMix(slot, mix); });
}

void MixerChannelWrapper::setEffectEnabled(int32_t slot, bool on)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEffectEnabled(slot, on); });
}

void MixerChannelWrapper::setEffectSendMode(int32_t slot, bool send)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEffectSendMode(slot, send); });
}

void MixerChannelWrapper::setEffectsChained(bool chained)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEffectsChained(chained); });
}

void MixerChannelWrapper::setEffectsBypass(bool bypass)
{
    withPath(m_device, m_channel, [&](SignalPath& p) { p.setEffectsBypass(bypass); });
}
