/*
 * Reads the first AAC stream of an audio file and encodes PCM to AAC, with tags handled through
 * TagLib on both sides. A reader collects its tags first, then opens the decoder and chooses the
 * stream. A writer takes samples through write, and finishWriting ends the encoding before
 * writeTags reopens the finished file by name. Both constructors report failure by leaving the
 * object not open, and the format's create methods then delete it and answer null.
 */
#include "media/WMFAudioFormat.h"

#include "media/NativeFile.h"

#include <fileref.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <tag.h>
#include <tpropertymap.h>

#include <QDebug>

#include <cmath>

namespace {

const char* const kReaderName = "WMF File";

QString qt(const juce::String& text)
{
    return QString::fromUtf8(text.toRawUTF8());
}

// A property may hold several values; the first one counts, and a missing property gives an empty
// text.
juce::String firstProperty(const TagLib::PropertyMap& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->second.isEmpty())
        return {};
    return DecoderTags::fromTagLib(it->second.front());
}

// The musical key has no generic property in every TagLib version; MP4
// files keep it in the freeform item other programs use.
const char* const kMp4KeyItem = "----:com.apple.iTunes:initialkey";

// The generic property wins; the MP4 item is consulted only when that is empty. For other file
// types the cast gives null and the key stays empty.
juce::String musicalKey(TagLib::File* file, const TagLib::PropertyMap& props)
{
    juce::String key = firstProperty(props, "INITIALKEY");
    if (key.isEmpty())
        if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file); mp4 && mp4->tag() && mp4->tag()->contains(kMp4KeyItem)) {
            const TagLib::StringList list = mp4->tag()->item(kMp4KeyItem).toStringList();
            if (!list.isEmpty())
                key = DecoderTags::fromTagLib(list.front());
        }
    return key;
}

} // namespace

// ---------------------------------------------------------------- format

WMFAudioFormat::WMFAudioFormat() : juce::AudioFormat("WMF Format", juce::StringArray{".aac", ".mp4", ".m4a"}) {}

WMFAudioFormat::~WMFAudioFormat() = default;

juce::Array<int> WMFAudioFormat::getPossibleSampleRates()
{
    return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
}

juce::Array<int> WMFAudioFormat::getPossibleBitDepths()
{
    return {16};
}

WMFAudioFormatReader* WMFAudioFormat::createReaderForFile(const juce::File& file)
{
    auto* reader = new WMFAudioFormatReader(file);
    if (!reader->isOpen()) {
        delete reader;
        return nullptr;
    }
    return reader;
}

WMFAudioFormatWriter* WMFAudioFormat::createWriterForFile(const juce::File& file, double sampleRate,
                                                          unsigned int channels, int bitsPerSample)
{
    auto* writer = new WMFAudioFormatWriter(file, sampleRate, channels, bitsPerSample);
    if (!writer->isOpen()) {
        delete writer;
        return nullptr;
    }
    return writer;
}

// ---------------------------------------------------------------- reader

WMFAudioFormatReader::WMFAudioFormatReader(const juce::File& file) : DecoderAudioFormatReader(nullptr, kReaderName)
{
    const juce::String path = file.getFullPathName();
    readTags(file);
    if (!_decoder.openFile(nativeFileName(file)))
        return;

    // Streams in file order: the first AAC stream is taken; anything but
    // audio before it refuses the file. Cover art is a picture, not a stream
    // of the presentation, and is passed over.
    int aac = -1;
    // An audio stream of another codec is passed over: with MP3 first and AAC second, the second
    // is taken. Streams after the chosen one are not looked at, so a video stream there does not
    // refuse the file.
    for (const FfmpegDecoder::Stream& s : _decoder.streams()) {
        if (s.kind == FfmpegDecoder::StreamKind::Picture)
            continue;
        if (s.kind != FfmpegDecoder::StreamKind::Audio) {
            qDebug().noquote() << qt(path + " is not an audio file");
            _decoder.close();
            return;
        }
        if (s.codec == "aac") {
            aac = s.index;
            break;
        }
    }
    if (aac < 0) {
        qDebug().noquote() << qt("There are no AAC streams in " + path);
        _decoder.close();
        return;
    }
    if (!_decoder.selectStream(aac)) {
        qDebug().noquote() << qt(path + ": " + juce::String(_decoder.error()));
        _decoder.close();
        return;
    }
    takeFormatFromDecoder();
    // Whole milliseconds, multiplied before dividing: 441000 samples at 44100 Hz give 10000. The
    // format must have been taken over first, or the divisor would be 0.
    _durationMs = lengthInSamples * 1000 / static_cast<juce::int64>(sampleRate);
    // readTags sets "FileName" only after it found a tag, so length and bit rate are stored for
    // tagged files alone.
    if (metadataValues.containsKey("FileName")) {
        metadataValues.set("Length", juce::String(_durationMs));
        if (_decoder.bitRate() > 0)
            metadataValues.set("Bitrate", juce::String(_decoder.bitRate() >> 10));
    }
}

void WMFAudioFormatReader::readTags(const juce::File& file)
{
    metadataValues.set("Type", file.getFileExtension().fromFirstOccurrenceOf(".", false, false).toUpperCase());
    TagLib::FileRef ref(nativeFileName(file).c_str(), false);
    if (ref.isNull() || !ref.tag())
        return;
    const TagLib::Tag& tag = *ref.tag();
    const TagLib::PropertyMap props = ref.file()->properties();
    metadataValues.set("Artist", DecoderTags::fromTagLib(tag.artist()));
    metadataValues.set("Title", DecoderTags::fromTagLib(tag.title()));
    metadataValues.set("Album", DecoderTags::fromTagLib(tag.album()));
    // TagLib answers 0 for a missing number, which is stored as an empty text.
    metadataValues.set("TrackNumber", tag.track() ? juce::String(tag.track()) : juce::String());
    const juce::String bpm = firstProperty(props, "BPM");
    metadataValues.set("BPM", bpm == "0" ? juce::String() : bpm);
    metadataValues.set("Key", musicalKey(ref.file(), props));
    metadataValues.set("Genre", DecoderTags::fromTagLib(tag.genre()));
    metadataValues.set("Comment", DecoderTags::fromTagLib(tag.comment()));
    metadataValues.set("Year", tag.year() ? juce::String(tag.year()) : juce::String());
    metadataValues.set("Label", firstProperty(props, "LABEL"));
    metadataValues.set("FileName", file.getFullPathName());
}

int WMFAudioFormatReader::readNextBlock(int** dest, int numSamples)
{
    if (!isOpen() || numSamples <= 0)
        return 0;
    const juce::int64 from = _position;
    // A failed read leaves the position alone, so the next call tries the same block again.
    if (!decode(from, dest, std::min<int>(static_cast<int>(numChannels), 2), 0, numSamples))
        return 0;
    // Only samples inside the file count: at 900 of 1000, a request for 256 moves to 1000 and
    // answers 100, and the next one answers 0.
    _position = from + juce::jlimit<juce::int64>(0, numSamples, lengthInSamples - from);
    return static_cast<int>(_position - from);
}

// ---------------------------------------------------------------- writer

namespace {

// The names are FFmpeg's container formats; "adts" is a bare AAC stream without an MP4 container.
// Another extension gives an empty name.
std::string containerFor(const juce::File& file)
{
    if (file.hasFileExtension(".m4a"))
        return "ipod";
    if (file.hasFileExtension(".mp4"))
        return "mp4";
    if (file.hasFileExtension(".aac"))
        return "adts";
    return {};
}

} // namespace

WMFAudioFormatWriter::WMFAudioFormatWriter(const juce::File& file, double rate, unsigned int channels, int bits)
    : juce::AudioFormatWriter(nullptr, kReaderName, rate, channels, static_cast<unsigned int>(bits)),
      _path(file.getFullPathName())
{
    const int wholeRate = static_cast<int>(rate);
    // Returning here leaves the encoder unopened, which makes createWriterForFile answer null. The
    // rate was cut to a whole number, so 44100.5 passes as 44100.
    if (bits != 16 || (wholeRate != 44100 && wholeRate != 48000) || channels < 1 || channels > 2)
        return;
    FfmpegEncoder::Settings settings;
    settings.codec = "aac";
    settings.container = containerFor(file);
    settings.sampleRate = wholeRate;
    settings.channels = static_cast<int>(channels);
    if (!_encoder.open(_path.toStdString(), settings))
        qDebug().noquote() << qt(_path + ": " + juce::String(_encoder.error()));
}

WMFAudioFormatWriter::~WMFAudioFormatWriter()
{
    // A writer dropped without finishWriting still completes its file, but nobody sees the result.
    if (_encoder.isOpen())
        finishWriting();
}

bool WMFAudioFormatWriter::write(const int** samples, int numSamples)
{
    if (!_encoder.isOpen() || numSamples < 0)
        return false;
    // JUCE hands a null channel pointer for a channel it has no data for.
    const int32_t* planes[2] = {samples[0], numChannels > 1 ? samples[1] : nullptr};
    const bool ok = _encoder.write(planes, numSamples);
    _framesWritten += numSamples;
    // Kept for finishWriting: one failed block makes the whole file count as failed, even if later
    // blocks succeed.
    if (!ok)
        _writeFailed = true;
    return ok;
}

bool WMFAudioFormatWriter::finishWriting()
{
    // A second call, such as one from the destructor, repeats the stored result instead of
    // finishing the encoder again.
    if (_finished)
        return _finishResult;
    _finished = true;
    if (!_encoder.isOpen()) {
        _finishResult = false;
        return false;
    }
    // finish stands first in the expression so that it is called even after a failed write; the
    // tags are then left out.
    bool ok = _encoder.finish() && !_writeFailed;
    if (!ok)
        qDebug().noquote() << qt(_path + ": " + juce::String(_encoder.error()));
    if (ok)
        ok = writeTags();
    _finishResult = ok;
    return ok;
}

bool WMFAudioFormatWriter::writeTags()
{
    // -1 marks a track number or year that was not set, so a 0 would be written.
    const bool anySet = _artist.isNotEmpty() || _title.isNotEmpty() || _album.isNotEmpty() || _trackNumber != -1
        || _bpm.isNotEmpty() || _key.isNotEmpty() || _genre.isNotEmpty() || _comment.isNotEmpty() || _year != -1
        || _label.isNotEmpty();
    // Nothing to write counts as success, and the file is not reopened.
    if (!anySet)
        return true;
    // Duration and bit rate are properties of the encoded stream; the file
    // reports its own, so the values given for them are not written.
    TagLib::FileRef ref(_path.toRawUTF8(), false);
    if (ref.isNull() || !ref.tag())
        return false;
    // Starts from what the file already holds, because setProperties replaces the whole set and
    // would drop anything left out.
    TagLib::PropertyMap props = ref.file()->properties();
    auto put = [&props](const char* key, const juce::String& text) {
        props.replace(key, TagLib::StringList(TagLib::String(text.toRawUTF8(), TagLib::String::UTF8)));
    };
    if (_artist.isNotEmpty()) put("ARTIST", _artist);
    if (_title.isNotEmpty()) put("TITLE", _title);
    if (_album.isNotEmpty()) put("ALBUM", _album);
    if (_trackNumber != -1) put("TRACKNUMBER", juce::String(_trackNumber));
    if (_bpm.isNotEmpty()) put("BPM", _bpm);
    if (_genre.isNotEmpty()) put("GENRE", _genre);
    if (_comment.isNotEmpty()) put("COMMENT", _comment);
    if (_year != -1) put("DATE", juce::String(_year));
    if (_label.isNotEmpty()) put("LABEL", _label);
    // setProperties returns what the format cannot store. One such property ends the call before
    // save, so none of the tags reach the file.
    const TagLib::PropertyMap refused = ref.file()->setProperties(props);
    if (!refused.isEmpty())
        return false;
    // The key goes into the same MP4 item that musicalKey reads. In a file that is not MP4, a key
    // that was set makes the call fail before save.
    if (_key.isNotEmpty()) {
        const TagLib::String key(_key.toRawUTF8(), TagLib::String::UTF8);
        auto* mp4 = dynamic_cast<TagLib::MP4::File*>(ref.file());
        if (!mp4)
            return false;
        mp4->tag()->setItem(kMp4KeyItem, TagLib::MP4::Item(TagLib::StringList(key)));
    }
    return ref.file()->save();
}
