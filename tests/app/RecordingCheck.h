#pragma once

// Reads a recorded take back and finds it in the rendered master: the take
// must equal a stretch of the master sample for sample, within one step of
// 16-bit audio.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <QString>

#include <cmath>
#include <memory>
#include <vector>

struct RecordedTake
{
    bool read = false;
    double sampleRate = 0.0;
    unsigned bitsPerSample = 0;
    int frames = 0;
    // Where the take begins in the master, -1 when it is found nowhere.
    long long offset = -1;
    // Frames of the take that differ from the master by more than a step.
    int mismatches = 0;
};

inline RecordedTake compareTakeWithMaster(const QString& take, const std::vector<float>& left,
                                          const std::vector<float>& right)
{
    RecordedTake result;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(juce::File(take.toStdString()).createInputStream().release(), true));
    if (!reader)
        return result;
    result.read = true;
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = reader->bitsPerSample;
    const int n = int(reader->lengthInSamples);
    result.frames = n;
    juce::AudioBuffer<float> recorded(2, n);
    reader->read(&recorded, 0, n, 0, true, true);

    const float step = 1.0f / 32768.0f + 1e-6f;
    auto matchesAt = [&](std::size_t offset, int count) {
        for (int i = 0; i < count; ++i)
            if (std::fabs(left[offset + std::size_t(i)] - recorded.getSample(0, i)) > step)
                return false;
        return true;
    };
    const int probe = std::min(n, 64);
    for (std::size_t offset = 0; offset + std::size_t(n) <= left.size(); ++offset) {
        if (!matchesAt(offset, probe))
            continue;
        result.offset = (long long)offset;
        for (int i = 0; i < n; ++i) {
            if (std::fabs(recorded.getSample(0, i) - left[offset + std::size_t(i)]) > step
                || std::fabs(recorded.getSample(1, i) - right[offset + std::size_t(i)]) > step)
                ++result.mismatches;
        }
        break;
    }
    return result;
}
