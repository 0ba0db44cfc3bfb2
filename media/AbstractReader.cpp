/*
 * Shared helpers for reader back ends: text and path conversion, range-checked length arithmetic,
 * and integer PCM turned into floats. The length helpers return 0 for unusable or overflowing
 * input instead of wrapping.
 */
#include "media/AbstractReader.h"

#include "media/DecoderAudioFormatReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

AbstractReader::~AbstractReader() = default;

QString toQString(const juce::String& text)
{
    return QString::fromUtf8(text.toRawUTF8());
}

juce::String toJuceString(const QString& text)
{
    // The temporary byte array lives until the end of this full expression, long enough for the
    // conversion to read it.
    return juce::String::fromUTF8(text.toUtf8().constData());
}

juce::File fileOfPath(const QString& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(toJuceString(path));
}

int checkedFrameCount(juce::int64 frames)
{
    return frames >= 0 && frames <= std::numeric_limits<int>::max() ? int(frames) : 0;
}

int checkedLengthMs(juce::int64 frames, double sampleRate)
{
    // Written as a negated comparison so that a NaN rate is rejected too.
    if (frames <= 0 || !(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return 0;
    const double ms = double(frames) / sampleRate * 1000.0;
    return ms < double(std::numeric_limits<int>::max()) ? int(ms) : 0;
}

juce::int64 checkedLengthBytes(juce::int64 frames, int bitsPerSample, int channels)
{
    if (frames <= 0 || bitsPerSample <= 0 || channels <= 0)
        return 0;
    const juce::int64 bitsPerFrame = juce::int64(bitsPerSample) * channels;
    // Dividing the limit tests for overflow without causing it. Two 16-bit channels make 32 bits
    // per frame, so 100 frames give 400 bytes.
    if (frames > std::numeric_limits<juce::int64>::max() / bitsPerFrame)
        return 0;
    return frames * bitsPerFrame / 8;
}

int PcmBlockReader::read(DecoderAudioFormatReader& reader, float* left, float* right, int frames)
{
    if (frames <= 0 || left == nullptr)
        return 0;

    // Kept between calls: the analysis asks for the same block size each time.
    m_left.assign(size_t(frames), 0);
    if (right != nullptr)
        m_right.assign(size_t(frames), 0);
    int* dest[2] = {m_left.data(), right != nullptr ? m_right.data() : nullptr};
    // Clamping keeps the loops below inside both buffers; a negative result counts as no frames.
    const int delivered = std::clamp(reader.readNextBlock(dest, frames), 0, frames);

    // Samples are scaled as full-range 32-bit integers: -2^31 becomes -1.0 and 2^30 becomes 0.5.
    const float scale = std::ldexp(1.0f, -31);
    for (int i = 0; i < delivered; ++i)
        left[i] = float(m_left[size_t(i)]) * scale;
    if (right != nullptr)
        for (int i = 0; i < delivered; ++i)
            right[i] = float(m_right[size_t(i)]) * scale;
    // Output past this count is left untouched, so callers must use the returned value.
    return delivered;
}
