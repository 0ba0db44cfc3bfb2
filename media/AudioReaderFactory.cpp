#include "media/AudioReaderFactory.h"

#include "media/FModAudioFormat.h"
#include "media/NativeFile.h"
#include "media/WMAAudioFormat.h"
#include "media/WMFAudioFormat.h"

#include <algorithm>
#include <cstdint>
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

uint32_t littleEndian32(const char* p) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Where the "data" chunk of a RIFF WAV file begins, or -1. Only the chunk
// headers are read, at most a few hundred of them.
juce::int64 wavDataStart(const juce::File& file)
{
    std::unique_ptr<juce::InputStream> in = openNativeInputStream(file);
    if (!in)
        return -1;
    char head[12];
    if (in->read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return -1;
    const juce::int64 size = in->getTotalLength();
    juce::int64 at = 12;
    for (int chunks = 0; chunks < 512 && at + 8 <= size; ++chunks) {
        char chunk[8];
        if (!in->setPosition(at) || in->read(chunk, 8) != 8)
            return -1;
        if (std::memcmp(chunk, "data", 4) == 0)
            return at + 8;
        const juce::int64 length = littleEndian32(chunk + 4);
        at += 8 + length + (length & 1);
    }
    return -1;
}

// A WAV file whose header claims more audio than it holds (a cut download, a
// recording that ran out of disk) plays what it holds, not minutes of silence.
void limitToHeldFrames(juce::AudioFormatReader& reader, const juce::File& file)
{
    const juce::int64 dataStart = wavDataStart(file);
    const juce::int64 frameBytes = juce::int64(reader.numChannels) * juce::int64(reader.bitsPerSample / 8);
    if (dataStart < 0 || frameBytes <= 0)
        return;
    const juce::int64 held = std::max<juce::int64>(0, (nativeFileSize(file) - dataStart) / frameBytes);
    if (reader.lengthInSamples > held)
        reader.lengthInSamples = held;
}

} // namespace

juce::AudioFormatReader* createAudioReader(const juce::String& path)
{
    const juce::File file(path);
    std::unique_ptr<juce::InputStream> stream = openNativeInputStream(file);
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
    if (wav.canHandleFile(file)) {
        reader = wav.createReaderFor(stream.get(), false);
        if (reader)
            limitToHeldFrames(*reader, file);
    } else if (aiff.canHandleFile(file))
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
