#pragma once
// Fixtures of the track-reading tests: a source whose every sample tells its
// frame, and audio files written in a temporary folder (the media tests'
// TempFolder, beside their capture of the JUCE log).

#include "engine/AudioSource.h"
#include "engine/TrackFolderWork.h"
#include "tests/media/MediaTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace streamingtest {

using mediatest::JuceLogCapture;

// The decks let go of a track's files (its analysis written beside it, its
// own file closing) on the track's own thread: that work ends before the
// folder goes.
class TempFolder : public mediatest::TempFolder
{
public:
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { TrackFolderWork::finish(60000); }
};

// Frame f reads left f + 1 and right -(f + 1): exact in a float up to 2^24,
// never 0, so a silent sample and a sample of another block are both visible.
inline float leftAt(int frame) { return float(frame + 1); }
inline float rightAt(int frame) { return -float(frame + 1); }

class PatternSource : public AudioSource, public vyr::refcounted
{
public:
    // Frames at or after limit are not delivered (a file still growing);
    // reads that start at or after failFrom throw.
    std::atomic<int> limit{1 << 30};
    std::atomic<int> failFrom{1 << 30};
    std::atomic<int> reads{0};

    int read(int startFrame, int frameCount, float* left, float* right) override
    {
        reads.fetch_add(1);
        if (startFrame >= failFrom.load())
            throw std::runtime_error("source unreadable");
        int n = 0;
        for (; n < frameCount && startFrame + n < limit.load(); ++n) {
            left[n] = leftAt(startFrame + n);
            right[n] = rightAt(startFrame + n);
        }
        return n;
    }
};

// Writes frames frames of sample(frame, channel) with the given format and
// bit depth (32 bits: floating point for WAV).
inline bool writeAudio(juce::AudioFormat& format, const juce::String& path, int frames, int channels, double rate,
                       int bits, const std::function<float(int, int)>& sample)
{
    juce::File file(path);
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out(file.createOutputStream());
    if (!out)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(out.get(), rate, unsigned(channels), bits, {}, 0));
    if (!writer)
        return false;
    out.release();   // the writer owns it now
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, sample(i, c));
    return writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

inline bool writeWav(const juce::String& path, int frames, int channels, double rate, int bits,
                     const std::function<float(int, int)>& sample)
{
    juce::WavAudioFormat wav;
    return writeAudio(wav, path, frames, channels, rate, bits, sample);
}

// A quiet sine pair: 440 Hz left, 660 Hz right.
inline float sinePair(int frame, int channel)
{
    const double hz = channel == 0 ? 440.0 : 660.0;
    return float(0.25 * std::sin(2.0 * 3.14159265358979323846 * hz * frame / 44100.0));
}

} // namespace streamingtest
