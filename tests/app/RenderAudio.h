#pragma once
// Audio helpers of the offline render tests: a generated 16-bit stereo WAV
// for a deck to play, and the RMS level of a stretch of rendered output.

#include <juce_audio_formats/juce_audio_formats.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace renderaudio {

constexpr double Rate = 44100.0;

// Channel c (0 left, 1 right) of frame i holds sample(i, c).
inline bool writeStereoWav(const QString& path, int frames, const std::function<float(int, int)>& sample)
{
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample(c, i, sample(i, c));
    juce::WavAudioFormat wav;
    const juce::File file(path.toStdString());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), Rate, 2, 16, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

// Both channels of frame i hold sample(i).
inline bool writeWav(const QString& path, int frames, const std::function<float(int)>& sample)
{
    return writeStereoWav(path, frames, [&sample](int i, int) { return sample(i); });
}

// -1 for an empty stretch.
inline double rms(const std::vector<float>& x, double from, double to)
{
    const size_t begin = size_t(from * Rate);
    const size_t end = std::min(x.size(), size_t(to * Rate));
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += double(x[i]) * x[i];
    return end > begin ? std::sqrt(sum / double(end - begin)) : -1.0;
}

// The amplitude of the tone at freq within [from, to) seconds, -1 for an
// empty stretch: a Hann-windowed single-bin transform, so the other decks'
// tones do not leak into it.
inline double toneAmplitude(const std::vector<float>& x, double freq, double from, double to)
{
    const size_t begin = size_t(from * Rate);
    const size_t end = std::min(x.size(), size_t(to * Rate));
    if (end <= begin + 1)
        return -1.0;
    const double n = double(end - begin);
    double re = 0.0, im = 0.0, weights = 0.0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i - begin) / (n - 1.0));
        const double phase = 2.0 * M_PI * freq * double(i) / Rate;
        re += w * x[i] * std::cos(phase);
        im -= w * x[i] * std::sin(phase);
        weights += w;
    }
    return 2.0 * std::hypot(re, im) / weights;
}

} // namespace renderaudio
