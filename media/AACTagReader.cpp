#include "media/AACTagReader.h"

#include "media/WMFAudioFormat.h"

#include <cmath>

class AACTagReaderPrivate
{
public:
    virtual ~AACTagReaderPrivate() = default;

    std::unique_ptr<WMFAudioFormatReader> reader;
    PcmBlockReader pcm;
};

AACTagReader::AACTagReader() : d(std::make_unique<AACTagReaderPrivate>()) {}
AACTagReader::~AACTagReader() = default;

bool AACTagReader::open(const QString& path)
{
    WMFAudioFormat format;
    const juce::File file = fileOfPath(path);
    if (!format.canHandleFile(file))
        return false;
    d->reader.reset();
    d->reader.reset(format.createReaderForFile(file));
    return d->reader != nullptr;
}

void AACTagReader::close()
{
    d->reader.reset();
}

bool AACTagReader::isOpen() const
{
    return d->reader != nullptr;
}

int AACTagReader::readPcm(float* left, float* right, int bytes)
{
    if (!d->reader)
        return 0;
    return d->pcm.read(*d->reader, bitsPerSample(), channels(), left, right, bytes);
}

int AACTagReader::channels() const
{
    return d->reader ? int(d->reader->numChannels) : 0;
}

int AACTagReader::lengthMs() const
{
    return d->reader ? int(d->reader->getDurationMs()) : 0;
}

juce::int64 AACTagReader::lengthBytes() const
{
    if (!d->reader)
        return 0;
    return juce::int64(d->reader->bitsPerSample / 8) * lengthSamples() * d->reader->numChannels;
}

int AACTagReader::lengthSamples() const
{
    if (!d->reader)
        return 0;
    return int(double(lengthMs()) * 0.001 * double(sampleRate()));
}

int AACTagReader::bitsPerSample() const
{
    return d->reader ? int(d->reader->bitsPerSample) : 0;
}

int AACTagReader::sampleRate() const
{
    return d->reader ? int(d->reader->sampleRate) : 0;
}

QString AACTagReader::getField(int number)
{
    if (!d->reader)
        return QString();
    switch (number) {
    case 0: return toQString(d->reader->getArtist());
    case 1: return toQString(d->reader->getTitle());
    case 2: return toQString(d->reader->getAlbum());
    case 3: return toQString(d->reader->getTrackNumber());
    case 4: return toQString(d->reader->getBpm());
    case 5: return toQString(d->reader->getKey());
    case 6: return toQString(d->reader->getGenre());
    case 7: {
        const juce::String length = d->reader->getLength();
        return length.isNotEmpty() ? toQString(length) : QString::number(lengthMs());
    }
    case 8: return toQString(d->reader->getComment());
    case 11: return toQString(d->reader->getType());
    case 12: {
        // Kilobits per second, as every other back end answers it.
        const juce::int64 bitsPerSecond = d->reader->decoder().bitRate();
        return bitsPerSecond > 0 ? QString::number(std::llround(double(bitsPerSecond) / 1000.0)) : QString();
    }
    case 13: return toQString(d->reader->getYear());
    case 14: return toQString(d->reader->getLabel());
    case 15: return toQString(d->reader->getFileName());
    default: return QString();
    }
}
