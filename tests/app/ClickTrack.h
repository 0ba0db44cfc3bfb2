#pragma once
// A 16-bit stereo WAV track of clicks on every beat at 120 BPM (or bpm;
// 44.1 kHz), for render tests that follow a deck's play position by ear.

#include "RenderAudio.h"

#include <QString>

#include <cmath>

namespace rendertest {

constexpr double ClickRate = renderaudio::Rate;

inline bool writeClicks(const QString& path, double seconds, double bpm = 120.0)
{
    const double beat = ClickRate * 60.0 / bpm;
    return renderaudio::writeWav(path, int(ClickRate * seconds), [beat](int i) {
        return std::fmod(double(i), beat) < 200.0 ? 0.6f : 0.02f;
    });
}

} // namespace rendertest
