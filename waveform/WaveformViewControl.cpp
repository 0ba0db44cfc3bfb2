#include "waveform/WaveformViewControl.h"

WaveformViewControl::WaveformViewControl(StateMap* map) : QObject(nullptr), m_map(map) {}

WaveformViewControl::~WaveformViewControl() = default;
