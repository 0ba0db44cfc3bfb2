/*
 * Answers lengths and numbered text fields from the opened Windows Media reader, with 0 or an
 * empty string while there is none.
 */
#include "media/WMATagReader.h"

#include <cmath>

WMATagReader::WMATagReader() = default;
WMATagReader::~WMATagReader() = default;

int WMATagReader::lengthMs() const
{
    return m_reader ? checkedLengthMs(m_reader->lengthInSamples, m_reader->sampleRate) : 0;
}

// A sample size that is no multiple of 8 is rounded down: 20 bits count as 16.
juce::int64 WMATagReader::lengthBytes() const
{
    if (!m_reader)
        return 0;
    // Whole bytes per sample, as this back end always counted them.
    return checkedLengthBytes(m_reader->lengthInSamples, int(m_reader->bitsPerSample / 8) * 8,
                              int(m_reader->numChannels));
}

int WMATagReader::lengthSamples() const
{
    return m_reader ? checkedFrameCount(m_reader->lengthInSamples) : 0;
}

QString WMATagReader::getField(int number)
{
    if (!m_reader)
        return QString();
    // The field numbers differ from TrackMetaData::Field: the bit rate is 12 here and 10 there. A
    // null entry has no text of its own.
    static const char* const keys[16] = {"Artist", "Title", "Album", "TrackNumber", "BPM", "Key", "Genre", nullptr,
                                         "Comment", nullptr, nullptr, "Type", "Bitrate", "Year", "Label", "FileName"};
    // Computed in milliseconds, since the reader's "Length" text counts 100-nanosecond units.
    if (number == 7)
        return QString::number(lengthMs());
    if (number < 0 || number > 15 || keys[number] == nullptr)
        return QString();
    const QString text = toQString(m_reader->getMetadataValue(keys[number]));
    // A tempo of 0 counts as not set.
    if (number == 4 && text == QLatin1String("0"))
        return QString();
    if (number == 12) {
        // The header counts bits per second; every back end answers kilobits.
        const double bitsPerSecond = text.toDouble();
        return bitsPerSecond > 0.0 ? QString::number(std::llround(bitsPerSecond / 1000.0)) : QString();
    }
    return text;
}
