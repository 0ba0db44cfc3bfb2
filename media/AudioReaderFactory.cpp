#include "media/AudioReaderFactory.h"

#include "media/FModAudioFormat.h"
#include "media/WMAAudioFormat.h"
#include "media/WMFAudioFormat.h"

#include <cstring>
#include <memory>

namespace {

// A failure to log must never become a failure to answer.
void logOpenFailure(const juce::String& path, const char* reason)
{
    try {
        juce::Logger::writeToLog("Couldn't open " + path + reason);
    } catch (...) {
    }
}

} // namespace

juce::AudioFormatReader* createAudioReader(const juce::String& path)
{
    const juce::File file(path);
    std::unique_ptr<juce::InputStream> stream(file.createInputStream());
    if (!stream) {
        logOpenFailure(path, " -- unknown error");
        return nullptr;
    }

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    FModAudioFormat fmod;

    // A ".wav" the WAV reader refuses is not offered to AIFF: the general
    // decoder below recognises what is really inside.
    juce::AudioFormatReader* reader = nullptr;
    if (wav.canHandleFile(file))
        reader = wav.createReaderFor(stream.get(), false);
    else if (aiff.canHandleFile(file))
        reader = aiff.createReaderFor(stream.get(), false);
    if (reader) {
        stream.release();   // owned by the reader now
        return reader;
    }

    WMAAudioFormat wma;
    if (wma.canHandleFile(file)) {
        // The reader owns the stream from here on, and deletes it with a refusal.
        reader = wma.createReaderForStream(stream.release());
        if (!reader)
            logOpenFailure(path, "  -- unsupported WMA format");
        return reader;
    }

    stream.reset();
    WMFAudioFormat wmf;
    if (wmf.canHandleFile(file))
        if ((reader = wmf.createReaderForFile(file)) != nullptr)
            return reader;

    if (fmod.canHandleFile(file)) {
        reader = fmod.createReaderForFile(file);
        if (!reader)
            logOpenFailure(path, "  -- unsupported FMOD format");
        return reader;
    }

    logOpenFailure(path, "  -- unsupported format");
    return nullptr;
}

bool readFloatFrames(juce::AudioFormatReader& reader, juce::int64 start, int count, float* left, float* right)
{
    if (count <= 0)
        return true;
    // JUCE readers deliver 32-bit integers unless they say they use floats;
    // its own buffer read skips the conversion when the read fails, so the
    // conversion is done here whatever the result.
    static_assert(sizeof(int) == sizeof(float), "samples are converted in place");
    int* channels[2] = {reinterpret_cast<int*>(left), reader.numChannels > 1 ? reinterpret_cast<int*>(right) : nullptr};
    const bool ok = reader.read(channels, 2, start, count, true);
    if (!reader.usesFloatingPointData) {
        juce::FloatVectorOperations::convertFixedToFloat(left, channels[0], 1.0f / float(0x7fffffff), count);
        if (channels[1])
            juce::FloatVectorOperations::convertFixedToFloat(right, channels[1], 1.0f / float(0x7fffffff), count);
    }
    if (!channels[1])
        std::memcpy(right, left, sizeof(float) * size_t(count));
    return ok;
}
