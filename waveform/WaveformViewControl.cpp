#include "waveform/WaveformViewControl.h"

#include "waveform/WaveformSampler.h"

WaveformViewControl::WaveformViewControl(StateMap* map) : QObject(nullptr), m_map(map)
{
    for (int d = 0; d < DeckCount; ++d)
        m_samplers[d] = new WaveformSampler(d, this);
}

WaveformViewControl::~WaveformViewControl() = default;

QObject* WaveformViewControl::getSampler(int deck)
{
    return sampler(deck);
}

WaveformSampler* WaveformViewControl::sampler(int deck) const
{
    return deck >= 0 && deck < DeckCount ? m_samplers[deck] : nullptr;
}
