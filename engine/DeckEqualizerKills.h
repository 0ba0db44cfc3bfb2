#pragma once
// The kill switches in front of a deck's equaliser: the band values as the
// mixer channel last set them and one kill flag per band. A killed band
// drops by its kill depth, the master setting "/Engine/Master/LowKillAttenuation"
// (Medium..., High...) in dB as it stands when the kill goes on; knob moves
// while killed are kept and come back when the kill is released. Its
// SignalPath owns it next to the DeckEqualizer and forwards the mixer
// channel's EQ and kill commands to it.
//
//   DeckEqualizerKills kills(&equalizer, stateMap);
//   kills.setBandValue(DeckEqualizerKills::Low, -3.0);
//   kills.setKill(DeckEqualizerKills::Low, true);   // -54 dB at the default depth
//
// Threads: any control thread; the calls serialise on a small lock of their
// own (never taken by the audio thread).

#include "engine/DeckEqualizer.h"
#include "state/StateMap.h"
#include "state/refcounted.h"

#include <mutex>

class DeckEqualizerKills
{
public:
    enum Band { Low = 0, Mid = 1, High = 2 };

    // The equaliser must outlive this object.
    DeckEqualizerKills(DeckEqualizer* equalizer, StateMap* map);
    DeckEqualizerKills(const DeckEqualizerKills&) = delete;
    DeckEqualizerKills& operator=(const DeckEqualizerKills&) = delete;

    // The band's value in dB: applied now unless the band is killed.
    void setBandValue(Band band, double decibels);
    // On: the band drops to minus its kill depth. Off: back to its value.
    void setKill(Band band, bool on);

    double bandValue(Band band) const;
    bool isKilled(Band band) const;

private:
    double killDepth(Band band) const;
    void apply(Band band, double decibels);

    DeckEqualizer* m_equalizer;
    vyr::ref_ptr<StateMap> m_map;
    mutable std::mutex m_lock;
    double m_values[3] = {0.0, 0.0, 0.0};
    bool m_killed[3] = {false, false, false};
};
