#pragma once
// A generated track for the tests that load decks: a sine of freq Hz,
// stereo, 16-bit WAV at 44.1 kHz.

#include <juce_audio_formats/juce_audio_formats.h>

#include <QString>

#include <cmath>
#include <memory>

inline bool writeSineWav(const QString& path, double freq, double seconds, double amplitude = 0.5)
{
    constexpr double rate = 44100.0;
    const int frames = int(rate * seconds);
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2.0 * M_PI * freq * double(i) / rate));
        buffer.setSample(0, i, v);
        buffer.setSample(1, i, v);
    }
    juce::WavAudioFormat wav;
    const juce::File file(path.toStdString());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), rate, 2, 16, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}
