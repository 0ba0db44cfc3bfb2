#include "media/AbstractReader.h"

#include "media/DecoderAudioFormatReader.h"

#include <algorithm>
#include <cmath>

AbstractReader::~AbstractReader() = default;

QString toQString(const juce::String& text)
{
    return QString::fromUtf8(text.toRawUTF8());
}

juce::String toJuceString(const QString& text)
{
    return juce::String::fromUTF8(text.toUtf8().constData());
}

juce::File fileOfPath(const QString& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(toJuceString(path));
}

int PcmBlockReader::read(DecoderAudioFormatReader& reader, int bitsPerSample, int channels, float* left,
                         float* right, int bytes)
{
    const int bytesPerSample = bitsPerSample / 8;
    if (bytesPerSample <= 0 || channels <= 0 || bytes <= 0 || left == nullptr)
        return 0;
    const int frames = bytes / bytesPerSample / channels;
    if (frames <= 0)
        return 0;

    // Kept between calls: the analysis asks for the same block size each time.
    m_left.assign(size_t(frames), 0);
    if (right != nullptr)
        m_right.assign(size_t(frames), 0);
    int* dest[2] = {m_left.data(), right != nullptr ? m_right.data() : nullptr};
    const int delivered = std::clamp(reader.readNextBlock(dest, frames), 0, frames);

    const float scale = std::ldexp(1.0f, -31);
    for (int i = 0; i < delivered; ++i)
        left[i] = float(m_left[size_t(i)]) * scale;
    if (right != nullptr)
        for (int i = 0; i < delivered; ++i)
            right[i] = float(m_right[size_t(i)]) * scale;
    return int(juce::int64(channels) * bitsPerSample * delivered / 8);
}
