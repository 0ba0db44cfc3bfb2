#pragma once
// A 16-bit stereo WAV track of clicks on every beat at 120 BPM (44.1 kHz),
// for render tests that follow a deck's play position by ear.

#include <juce_audio_formats/juce_audio_formats.h>

#include <QString>

#include <cmath>
#include <memory>

namespace rendertest {

constexpr double ClickRate = 44100.0;

inline bool writeClicks(const QString& path, double seconds)
{
    const int frames = int(ClickRate * seconds);
    const double beat = ClickRate / 2.0;
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i) {
        const float level = std::fmod(double(i), beat) < 200.0 ? 0.6f : 0.02f;
        buffer.setSample(0, i, level);
        buffer.setSample(1, i, level);
    }
    juce::WavAudioFormat wav;
    const juce::File file(path.toStdString());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), ClickRate, 2, 16, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

} // namespace rendertest
