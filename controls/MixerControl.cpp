/*
 * Links one deck's mixer properties to its engine channel in both directions. A changed property
 * arrives in stateChanged, which looks up the deck's channel and passes the value on. Engine
 * events come the other way and write the meters, the clip lamp and, while automatic gain is on,
 * EqGain. Both meter levels are remembered even while the combined meter shows the other one, so a
 * change of meter mode can redraw it at once.
 */
#include "controls/MixerControl.h"

#include "controls/ControlValues.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MixerChannelWrapper.h"
#include "state/StateMap.h"
#include "translators/MeterTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <algorithm>
#include <cmath>

using namespace controlvalue;

namespace {

State decibels(float minimum, float maximum)
{
    return makeNormalizedFloatState(0.5f, 0.5f, minimum, maximum, 0.1f, "%.2f dB", 1);
}

} // namespace

float MixerControl::autoGainValue(float peak, double offsetDb)
{
    // Written as a negated test so that NaN, as well as zero and negative peaks, returns 1 before
    // the division.
    if (!(peak > 0.0f))
        return 1.0f;
    // A peak of 0.8 with an offset of -6 dB gives 0.625 * 0.501, about 0.31. A quiet peak of 0.25
    // with no offset gives 2, which the clamp brings down to 1.
    const double v = (0.5 / double(peak)) * std::pow(10.0, offsetDb / 20.0);
    return float(std::clamp(v, 0.0, 1.0));
}

double MixerControl::roundedMasterLevel(double level)
{
    // Rounds to the nearest hundredth: 0.456 becomes 45.6, then 46.1, floored to 46, so 0.46. Only
    // the top is bounded.
    return std::floor(std::min(level, 1.0) * 100.0 + 0.5) * 0.01;
}

MixerControl::MixerControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "Mixer", map, listener), m_deck(deck)
{
    if (listener)
        listener->addObserver(this);
    // Saved in the engine state file, yet every start begins at the initial values.
    m_volumeClipped = own("VolumeClipped", offOn(), L | F);
    m_volume = own("Volume", makeNormalizedFloatState(1.0f, 1.0f, 0.0f, 1.0f, -1.0f, "%.2f dB", 2), O | L | F);
    // The meters are outputs: engine events write them, and stateChanged has no branch that sends
    // them to the channel.
    m_meterCombined = own("VolumeMeterCombined", makeMeterState(), 0);
    m_meter = own("VolumeMeter", makeMeterState(), 0);
    m_eqGain = own("EqGain", decibels(-12.0f, 12.0f), O | L | F);
    m_eqHigh = own("EqHigh", decibels(-26.0f, 6.0f), O | L | F);
    m_eqMid = own("EqMid", decibels(-26.0f, 6.0f), O | L | F);
    m_eqLow = own("EqLow", decibels(-26.0f, 6.0f), O | L | F);
    m_gainKill = own("GainKill", offOn(), O | L | F);
    m_eqHighKill = own("EqHighKill", offOn(), O | L | F);
    m_eqMidKill = own("EqMidKill", offOn(), O | L | F);
    m_eqLowKill = own("EqLowKill", offOn(), O | L | F);
    m_line = own("Line", offOn(), O | L | F);
    m_pfl = own("PFL", offOn(), O | L | F);
    m_effectsMode = observed("/Engine/Preferences/EffectsMode");
    m_meterMode = observed("/Engine/Master/MeterMode");
    m_autoGain = observed("/Engine/Preferences/AutoGain");
}

MixerControl::~MixerControl()
{
    // Engine events write this node's properties, so the listener is left before the observing
    // ends.
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

vyr::ref_ptr<Property> MixerControl::own(const char* name, const State& initial, int flags)
{
    vyr::ref_ptr<Property> p;
    createPropertyFlags(p, name, initial, flags);
    return p;
}

vyr::ref_ptr<Property> MixerControl::observed(const char* path)
{
    // Without a state map the field stays null. stateChanged turns a null property away first, so
    // such a field matches no change.
    vyr::ref_ptr<Property> p = stateMap() ? stateMap()->property(path) : nullptr;
    if (p)
        p->addObserver(this);
    return p;
}

void MixerControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p))
        return;
    const vyr::ref_ptr<Property> changed(p);
    // The node's own settings follow their preferences whether or not the
    // mixer is there yet: the start-up pass that tells every observer the
    // initial values may come before the audio device is up.
    if (p == m_meterMode.get()) {
        const bool master = valueOf(changed) >= 0.5f;
        // The exchange lets a repeated notification of the same mode pass without a write. A
        // remembered level still at -1 has not been heard yet, so the combined meter keeps its
        // value.
        if (m_masterMeterMode.exchange(master) != master) {
            const double shown = master ? m_masterLevel.load() : m_channelLevel.load();
            if (shown >= 0.0)
                setValue(m_meterCombined, float(shown));
        }
        return;
    }
    if (p == m_autoGain.get()) {
        // Index 0 switches automatic gain off and leaves EqGain where it stands. Index 3 switches
        // it on with an offset of -3 dB, used from the next waveform block.
        const int n = indexOf(changed);
        m_autoGainOn = n > 0;
        if (n > 0)
            m_autoGainOffset = -double(n);
        return;
    }
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    // Without a live mixer the change stays in the property alone.
    MixerChannelWrapper* channel = engine && engine->mixerAlive() ? engine->mixerChannel(m_deck) : nullptr;
    if (!channel)
        return;
    if (p == m_volume.get())
        channel->setVolume(valueOf(changed));
    else if (p == m_eqGain.get())
        channel->setGain(valueOf(changed));
    else if (p == m_eqHigh.get())
        channel->setEqHigh(valueOf(changed));
    else if (p == m_eqMid.get())
        channel->setEqMid(valueOf(changed));
    else if (p == m_eqLow.get())
        channel->setEqLow(valueOf(changed));
    else if (p == m_gainKill.get())
        channel->setGainKill(isOn(changed));
    else if (p == m_eqHighKill.get())
        channel->setEqHighKill(isOn(changed));
    else if (p == m_eqMidKill.get())
        channel->setEqMidKill(isOn(changed));
    else if (p == m_eqLowKill.get())
        channel->setEqLowKill(isOn(changed));
    else if (p == m_line.get())
        channel->setLineInput(isOn(changed));
    else if (p == m_pfl.get())
        channel->setPfl(isOn(changed));
    else if (p == m_effectsMode.get())
        channel->setEffectsChained(!isOn(changed));
}

void MixerControl::trackLengthChanged(int deck, int, double)
{
    // Each track's peak is gathered from zero, otherwise a loud track would hold down the gain of
    // the next.
    if (deck == m_deck)
        m_peak = 0.0f;
}

void MixerControl::waveformDataAdded(int deck, const float* peaks, int count)
{
    if (deck != m_deck || !m_autoGainOn.load())
        return;
    // The peak only grows during a track, so later blocks can lower the gain but not raise it at
    // an unchanged offset. Null peaks skip the loop and keep the peak so far.
    float peak = m_peak.load();
    for (int i = 0; peaks && i < count; ++i)
        peak = std::max(peak, std::fabs(peaks[i]));
    m_peak = peak;
    setValue(m_eqGain, autoGainValue(peak, m_autoGainOffset.load()));
}

void MixerControl::volumeClippedChanged(int deck, bool clipped)
{
    if (deck == m_deck && isOn(m_volumeClipped) != clipped)
        setOn(m_volumeClipped, clipped);
}

void MixerControl::channelMeterChanged(int deck, double level)
{
    // The deck test comes first so that another deck's level never overwrites the remembered one.
    if (deck != m_deck || level == m_channelLevel.exchange(level))
        return;
    setValue(m_meter, float(level));
    if (!m_masterMeterMode.load())
        setValue(m_meterCombined, float(level));
}

void MixerControl::masterMeterChanged(double level)
{
    const double v = roundedMasterLevel(level);
    // Rounding before the comparison drops changes smaller than a display step. The exchange
    // stands left of the mode test so that the level is stored in channel mode too.
    if (v == m_masterLevel.exchange(v) || !m_masterMeterMode.load())
        return;
    setValue(m_meterCombined, float(v));
}
