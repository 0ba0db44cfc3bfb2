#include "media/WMATagReader.h"

#include "media/WMAAudioFormat.h"

#include <cmath>

class WMATagReaderPrivate
{
public:
    virtual ~WMATagReaderPrivate() = default;

    std::unique_ptr<WMAAudioFormatReader> reader;
    PcmBlockReader pcm;
};

WMATagReader::WMATagReader() : d(std::make_unique<WMATagReaderPrivate>()) {}
WMATagReader::~WMATagReader() = default;

bool WMATagReader::open(const QString& path)
{
    WMAAudioFormat format;
    const juce::File file = fileOfPath(path);
    if (!format.canHandleFile(file))
        return false;
    d->reader.reset();
    d->reader.reset(format.createReaderForFile(file));
    return d->reader != nullptr;
}

void WMATagReader::close()
{
    d->reader.reset();
}

bool WMATagReader::isOpen() const
{
    return d->reader != nullptr;
}

int WMATagReader::readPcm(float* left, float* right, int bytes)
{
    if (!d->reader)
        return 0;
    return d->pcm.read(*d->reader, bitsPerSample(), channels(), left, right, bytes);
}

int WMATagReader::channels() const
{
    return d->reader ? int(d->reader->numChannels) : 0;
}

int WMATagReader::lengthMs() const
{
    const int rate = sampleRate();
    if (rate <= 0)
        return 0;
    return int(d->reader->lengthInSamples * 1000 / rate);
}

juce::int64 WMATagReader::lengthBytes() const
{
    if (!d->reader)
        return 0;
    return juce::int64(d->reader->bitsPerSample / 8) * d->reader->numChannels * d->reader->lengthInSamples;
}

int WMATagReader::lengthSamples() const
{
    return d->reader ? int(d->reader->lengthInSamples) : 0;
}

int WMATagReader::bitsPerSample() const
{
    return d->reader ? int(d->reader->bitsPerSample) : 0;
}

int WMATagReader::sampleRate() const
{
    return d->reader ? int(d->reader->sampleRate) : 0;
}

QString WMATagReader::getField(int number)
{
    if (!d->reader)
        return QString();
    static const char* const keys[16] = {"Artist", "Title", "Album", "TrackNumber", "BPM", "Key", "Genre", nullptr,
                                         "Comment", nullptr, nullptr, "Type", "Bitrate", "Year", "Label", "FileName"};
    if (number == 7)
        return QString::number(lengthMs());
    if (number < 0 || number > 15 || keys[number] == nullptr)
        return QString();
    const QString text = toQString(d->reader->getMetadataValue(keys[number]));
    if (number == 4 && text == QLatin1String("0"))
        return QString();
    if (number == 12) {
        // The header counts bits per second; every back end answers kilobits.
        const double bitsPerSecond = text.toDouble();
        return bitsPerSecond > 0.0 ? QString::number(std::llround(bitsPerSecond / 1000.0)) : QString();
    }
    return text;
}
