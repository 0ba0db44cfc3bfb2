#pragma once
// The node "Mixer" of one deck ("/Engine/Deck%1/Mixer"): the deck's mixer
// channel as properties (fader, gain, three equaliser bands with kills, gain
// kill, line input, headphone cue, channel meters, clip lamp) and automatic
// gain from the loading track's peak. The effects rack sits below it. The
// engine root creates one per deck below the deck node.
//
// Threads: reactions run on the thread that changed the property; meter
// and clip events arrive at the engine idle (main thread), the track length
// and waveform blocks on the deck's loader thread (auto gain writes EqGain
// there). Shared fields are atomics; the destructor leaves the listener.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>

class EngineListener;
class StateMap;

class MixerControl : public ZorletNode, public EngineObserver
{
public:
    MixerControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map);
    ~MixerControl() override;
    MixerControl(const MixerControl&) = delete;
    MixerControl& operator=(const MixerControl&) = delete;

    int32_t deckIndex() const noexcept { return m_deck; }

    // The gain knob (normalized) that brings a peak to half scale after an
    // offset in decibels, bounded to 0..1 (1 for a silent track).
    static float autoGainValue(float peak, double offsetDb);
    // A master level as the combined meter shows it: at most 1, in 0.01 steps.
    static double roundedMasterLevel(double level);

    void stateChanged(Property* property) override;

    // EngineObserver
    void trackLengthChanged(int deck, int length, double sampleRate) override;
    void waveformDataAdded(int deck, const float* peaks, int count) override;
    void volumeClippedChanged(int deck, bool clipped) override;
    void channelMeterChanged(int deck, double level) override;
    void masterMeterChanged(double level) override;

private:
    vyr::ref_ptr<Property> own(const char* name, const State& initial, int flags);
    vyr::ref_ptr<Property> observed(const char* path);

    const int32_t m_deck;
    vyr::ref_ptr<Property> m_volumeClipped, m_volume, m_meterCombined, m_meter, m_eqGain, m_eqHigh, m_eqMid,
        m_eqLow, m_gainKill, m_eqHighKill, m_eqMidKill, m_eqLowKill, m_line, m_pfl;
    vyr::ref_ptr<Property> m_effectsMode, m_meterMode, m_autoGain;

    std::atomic<bool> m_masterMeterMode{false};
    std::atomic<bool> m_autoGainOn{false};
    std::atomic<double> m_autoGainOffset{0.0};
    std::atomic<float> m_peak{0.0f};
    // The last channel and master levels heard (-1 before the first): the
    // engine tells only changes, so a switch of the meter mode shows the
    // level of the other source from these.
    std::atomic<double> m_channelLevel{-1.0};
    std::atomic<double> m_masterLevel{-1.0};
};
