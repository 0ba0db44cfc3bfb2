/*
 * Answers duration, size and numbered tag queries from the opened reader, m_reader. Duration in
 * milliseconds is the base figure: the frame count is computed from it, and the byte count from
 * that. Without a reader, lengths are 0 and fields are null strings.
 */
#include "media/AACTagReader.h"

#include <cmath>
#include <limits>

AACTagReader::AACTagReader() = default;
AACTagReader::~AACTagReader() = default;

int AACTagReader::lengthMs() const
{
    if (!m_reader)
        return 0;
    const juce::int64 ms = m_reader->getDurationMs();
    return ms >= 0 && ms <= std::numeric_limits<int>::max() ? int(ms) : 0;
}

juce::int64 AACTagReader::lengthBytes() const
{
    if (!m_reader)
        return 0;
    // Bit depth is rounded down to whole bytes first, so 20 bits counts as 16, and a depth under 8
    // gives 0.
    return checkedLengthBytes(lengthSamples(), int(m_reader->bitsPerSample / 8) * 8, int(m_reader->numChannels));
}

int AACTagReader::lengthSamples() const
{
    if (!m_reader)
        return 0;
    // Frames come from the millisecond length, so precision stops at one millisecond: 1500 ms at
    // 44100 Hz gives 66150.
    const double frames = double(lengthMs()) * 0.001 * double(sampleRate());
    return frames >= 0.0 && frames <= double(std::numeric_limits<int>::max()) ? int(frames) : 0;
}

QString AACTagReader::getField(int number)
{
    if (!m_reader)
        return QString();
    switch (number) {
    case 0: return toQString(m_reader->getArtist());
    case 1: return toQString(m_reader->getTitle());
    case 2: return toQString(m_reader->getAlbum());
    case 3: return toQString(m_reader->getTrackNumber());
    case 4: return toQString(m_reader->getBpm());
    case 5: return toQString(m_reader->getKey());
    case 6: return toQString(m_reader->getGenre());
    case 7: {
        const juce::String length = m_reader->getLength();
        // A length tag wins as written; only an empty one falls back to the measured milliseconds.
        return length.isNotEmpty() ? toQString(length) : QString::number(lengthMs());
    }
    case 8: return toQString(m_reader->getComment());
    case 11: return toQString(m_reader->getType());
    case 12: {
        // Kilobits per second, as every other back end answers it.
        const juce::int64 bitsPerSecond = m_reader->decoder().bitRate();
        return bitsPerSecond > 0 ? QString::number(std::llround(double(bitsPerSecond) / 1000.0)) : QString();
    }
    case 13: return toQString(m_reader->getYear());
    case 14: return toQString(m_reader->getLabel());
    case 15: return toQString(m_reader->getFileName());
    default: return QString();
    }
}
