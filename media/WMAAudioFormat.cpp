/*
 * Decodes one audio stream of a Windows Media file and, separately, reads nine header texts from
 * tagged files. The format builds a reader whose constructor opens the file by name, gathers tags,
 * picks the stream and takes over its format. A step that fails returns early with the sample rate
 * still 0, which tells the format to delete the reader and answer null. WMHeaderAttributes needs
 * no reader: both public calls end in readInto, which works through TagLib.
 */
#include "media/WMAAudioFormat.h"

#include "media/NativeFile.h"

#include <asffile.h>
#include <asftag.h>
#include <audioproperties.h>
#include <fileref.h>
#include <tag.h>
#include <tpropertymap.h>

#include <QDebug>

#include <cmath>

namespace {

const char* const kFormatName = "WMA FILE";

} // namespace

// ---------------------------------------------------------------- format

WMAAudioFormat::WMAAudioFormat() : juce::AudioFormat(kFormatName, juce::StringArray{".wma"}) {}

WMAAudioFormat::~WMAAudioFormat() = default;

bool WMAAudioFormat::canHandleFile(const juce::File& file)
{
    _lastFile = file;
    return file.hasFileExtension(".wma");
}

juce::Array<int> WMAAudioFormat::getPossibleSampleRates()
{
    return {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
}

juce::Array<int> WMAAudioFormat::getPossibleBitDepths()
{
    return {8, 16, 24, 32};
}

juce::AudioFormatReader* WMAAudioFormat::createReaderFor(juce::InputStream* stream, bool)
{
    return createReaderForStream(stream);
}

WMAAudioFormatReader* WMAAudioFormat::createReaderForFile(const juce::File& file)
{
    auto* reader = new WMAAudioFormatReader(file, nullptr);
    if (reader->sampleRate == 0.0) {
        delete reader;
        return nullptr;
    }
    return reader;
}

// The reader opens _lastFile by name rather than decoding the stream, so canHandleFile has to be
// called with the file first.
WMAAudioFormatReader* WMAAudioFormat::createReaderForStream(juce::InputStream* stream)
{
    // The reader owns the stream from here on, so a refused reader deletes it.
    auto* reader = new WMAAudioFormatReader(_lastFile, stream);
    if (reader->sampleRate == 0.0) {
        delete reader;
        return nullptr;
    }
    return reader;
}

// ---------------------------------------------------------------- reader

WMAAudioFormatReader::WMAAudioFormatReader(const juce::File& file, juce::InputStream* input)
    : DecoderAudioFormatReader(input, kFormatName)
{
    const std::string path = nativeFileName(file);
    if (!_decoder.openFile(path)) {
        qDebug("Could not open file (hr=0x%08x). %s\n", 0x80004005u, _decoder.error().c_str());
        return;
    }
    readTags(file);

    // The last audio stream wins; any video stream refuses the file. Cover
    // art is a picture, not a stream of the file's profile, and is passed over.
    int audio = -1;
    // With audio streams 0 and 2 the loop ends with 2. It runs through the whole list, so a video
    // stream after the audio still refuses the file.
    for (const FfmpegDecoder::Stream& s : _decoder.streams()) {
        if (s.kind == FfmpegDecoder::StreamKind::Video) {
            qDebug("Could not stream numbers (hr=0x%08x).\n", 0x80070057u);
            _decoder.close();
            return;
        }
        if (s.kind == FfmpegDecoder::StreamKind::Audio)
            audio = s.index;
    }
    // selectStream is reached only with a real index; the message below repeats the test to tell
    // the two failures apart.
    if (audio < 0 || !_decoder.selectStream(audio)) {
        qDebug("Could not open file (hr=0x%08x). %s\n", 0x80004005u,
               audio < 0 ? "no audio stream" : _decoder.error().c_str());
        _decoder.close();
        return;
    }
    // Has to precede the length, which needs lengthInSamples and sampleRate: 441000 samples at
    // 44100 Hz last 10 seconds, stored as 100000000.
    takeFormatFromDecoder();
    // Duration in 100-nanosecond units, the header's own measure.
    metadataValues.set("Length", juce::String(static_cast<juce::int64>(
                                     std::llround(static_cast<double>(lengthInSamples) * 1.0e7 / sampleRate))));
    // Stored in bits per second; WMATagReader::getField turns it into kilobits. Without a positive
    // rate the key stays absent.
    if (_decoder.bitRate() > 0)
        metadataValues.set("Bitrate", juce::String(static_cast<juce::int64>(_decoder.bitRate())));
}

void WMAAudioFormatReader::readTags(const juce::File& file)
{
    // Set ahead of the TagLib checks, so a file without readable ASF tags still has its name and
    // type; ".wma" becomes "WMA".
    metadataValues.set("FileName", file.getFileName());
    metadataValues.set("Type", file.getFileExtension().fromFirstOccurrenceOf(".", false, false).toUpperCase());

    TagLib::ASF::File asf(nativeFileName(file).c_str(), false);
    if (!asf.isValid() || !asf.tag())
        return;
    // Each pair holds the key under which a text is kept and the ASF attribute it comes from. The
    // artist is WM/AlbumArtist here, while WMHeaderAttributes reads Author.
    static const char* const table[][2] = {
        {"Artist", "WM/AlbumArtist"}, {"Title", "Title"},          {"Album", "WM/AlbumTitle"},
        {"TrackNumber", "WM/TrackNumber"}, {"BPM", "WM/BeatsPerMinute"}, {"Key", "WM/InitialKey"},
        {"Genre", "WM/Genre"},          {"Comment", "Description"}, {"Year", "WM/Year"},
        {"Label", "WM/Publisher"},
    };
    for (const auto& entry : table) {
        juce::String text;
        // An attribute that asfText does not find sets no key, and getMetadataValue then answers
        // an empty text.
        if (DecoderTags::asfText(*asf.tag(), entry[1], text))
            metadataValues.set(entry[0], text);
    }
}

int WMAAudioFormatReader::readNextBlock(int** dest, int numSamples)
{
    const juce::int64 at = _nextBlock;
    _nextBlock += numSamples;
    if (sampleRate == 0.0)
        return 0;
    // At most two channels are asked for, however many the file holds.
    const bool ok = decode(at, dest, std::min<int>(static_cast<int>(numChannels), 2), 0, numSamples);
    return ok ? numSamples : 0;
}

// ---------------------------------------------------------------- header attributes

bool WMHeaderAttributes::read(const juce::String& path, juce::String texts[9]) const
{
    return readInto(path, texts, false);
}

bool WMHeaderAttributes::readGenreAndBpm(const juce::String& path, juce::String texts[9]) const
{
    return readInto(path, texts, true);
}

bool WMHeaderAttributes::readInto(const juce::String& path, juce::String texts[9], bool genreAndBpmOnly) const
{
    static const char* const names[9] = {"Title", "WM/AlbumTitle", "Author", "WM/Genre", "Description",
                                         "WM/TrackNumber", "WM/BeatsPerMinute", "Bitrate", "WM/Year"};
    // TagLib opens by name: a named pipe would wait for a writer for ever.
    if (!nativeIsFile(juce::File(path)))
        return false;
    // The audio properties are read as well, because the bit rate (index 7) comes from them and
    // not from a tag.
    TagLib::FileRef ref(nativeFileName(juce::File(path)).c_str(), true, TagLib::AudioProperties::Fast);
    if (ref.isNull() || !ref.tag())
        return false;

    // Gathered apart from the caller's array, so that the filter at the end can leave the other
    // seven texts alone when only genre and tempo are wanted.
    juce::String values[9];
    if (auto* asf = dynamic_cast<TagLib::ASF::File*>(ref.file())) {
        for (int i = 0; i < 9; ++i)
            if (i != 7)
                DecoderTags::asfText(*asf->tag(), names[i], values[i]);
    } else {
        const TagLib::Tag& tag = *ref.tag();
        values[0] = DecoderTags::fromTagLib(tag.title());
        values[1] = DecoderTags::fromTagLib(tag.album());
        values[2] = DecoderTags::fromTagLib(tag.artist());
        values[3] = DecoderTags::fromTagLib(tag.genre());
        values[4] = DecoderTags::fromTagLib(tag.comment());
        // TagLib answers 0 for a missing track number; the text then stays empty instead of
        // showing "0". The year below works alike.
        if (tag.track() != 0)
            values[5] = juce::String(tag.track());
        // The generic tag has no tempo, so it is looked up as a property.
        const TagLib::PropertyMap props = ref.file()->properties();
        const auto bpm = props.find("BPM");
        if (bpm != props.end() && !bpm->second.isEmpty())
            values[6] = DecoderTags::fromTagLib(bpm->second.front());
        if (tag.year() != 0)
            values[8] = juce::String(tag.year());
    }
    // 128 becomes "128000", which the cache's kilobitsText turns back into "128".
    if (const TagLib::AudioProperties* props = ref.audioProperties(); props && props->bitrate() > 0)
        values[7] = juce::String(props->bitrate() * 1000);   // kilobits to bits per second

    // A chosen text is overwritten even when its new value is empty.
    for (int i = 0; i < 9; ++i)
        if (!genreAndBpmOnly || i == 3 || i == 6)
            texts[i] = values[i];
    return true;
}
