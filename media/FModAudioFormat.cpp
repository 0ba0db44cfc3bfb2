/*
 * Checks the decoder libraries, opens audio files through FFmpeg and answers tag texts read with
 * TagLib. An available FModSystem must exist before a reader is made, or that reader is unusable.
 * A sample rate of 0 is the shared failure mark: the constructor leaves it on failure, a decoding
 * error restores it, and the factory, the reads and the tag lookup test it. Random and sequential
 * reads share one position, so readSamples() also moves the place where readNextBlock() goes on.
 * Tags are loaded on the first lookup and kept.
 */
#include "media/FModAudioFormat.h"

#include "media/NativeFile.h"

#include <asffile.h>
#include <commentsframe.h>
#include <fileref.h>
#include <flacfile.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

const char* const kFormatName = "FMOD FILE";

} // namespace

// ---------------------------------------------------------------- system

std::atomic<FModSystem*> FModSystem::s_instance{nullptr};

// The first object built becomes the instance, and later ones leave it in place. It is registered
// even when the library versions do not match, so users have to test isAvailable() as well.
FModSystem::FModSystem()
{
    // The decoder libraries are shared objects: a run-time major version other
    // than the one built against would misread every structure.
    if ((avformat_version() >> 16) != LIBAVFORMAT_VERSION_MAJOR
        || (avcodec_version() >> 16) != LIBAVCODEC_VERSION_MAJOR) {
        juce::Logger::writeToLog("Could not create the FMOD subsystem");
    } else {
        FfmpegDecoder::setLogLevel(FfmpegDecoder::LogLevel::Errors);
        _available = true;
    }
    // Registration comes last, after _available has its final value.
    FModSystem* expected = nullptr;
    s_instance.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
}

FModSystem::~FModSystem()
{
    // The pointer is cleared only if it refers to this object, so destroying another system leaves
    // the registered one in place.
    FModSystem* expected = this;
    s_instance.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------- format

FModAudioFormat::FModAudioFormat()
    : juce::AudioFormat(kFormatName, juce::StringArray{".mp3", ".wma", ".m3u", ".wav", ".ogg", ".oga", ".flac"})
{
}

FModAudioFormat::~FModAudioFormat() = default;

juce::Array<int> FModAudioFormat::getPossibleSampleRates()
{
    return {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
}

juce::Array<int> FModAudioFormat::getPossibleBitDepths()
{
    return {8, 16, 24, 32};
}

FModAudioFormatReader* FModAudioFormat::createReaderForFile(const juce::File& file)
{
    auto* reader = new FModAudioFormatReader(file);
    // A constructor cannot answer failure, so the rate it left behind is tested here. A reader
    // that passes belongs to the caller.
    if (reader->sampleRate == 0.0) {
        delete reader;
        return nullptr;
    }
    return reader;
}

// ---------------------------------------------------------------- reader

FModAudioFormatReader::FModAudioFormatReader(const juce::File& file)
    : DecoderAudioFormatReader(nullptr, kFormatName), _file(file)
{
    // Returning early leaves the rate at 0. The base class received no input stream, because the
    // decoder opens the file by its name.
    const FModSystem* system = FModSystem::instance();
    if (!system || !system->isAvailable())
        return;
    // Opening measures the exact length and decodes the first frame, so an
    // empty, damaged or truncated file is refused here.
    if (!_decoder.openFile(nativeFileName(file)) || !_decoder.selectStream(_decoder.firstAudioStream())) {
        // Selecting the stream can fail after the file was opened, so the decoder is closed before
        // giving up.
        _decoder.close();
        return;
    }
    takeFormatFromDecoder();
}

bool FModAudioFormatReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    // A failed reader still fills the requested range with zeros, so the caller does not play
    // whatever the buffers held before.
    if (sampleRate == 0.0 || !_decoder.isOpen()) {
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] && numSamples > 0)
                juce::zeromem(destChannels[c] + startOffsetInDestBuffer, sizeof(int) * static_cast<size_t>(numSamples));
        return false;
    }
    // Comes after the failure test, so a failed reader answers false even to an empty request.
    if (numSamples <= 0)
        return true;
    if (!decode(startSampleInFile, destChannels, numDestChannels, startOffsetInDestBuffer, numSamples)) {
        // One failure ends the reader: with the decoder closed and the rate at 0, later reads give
        // zeros and getTag() gives empty texts.
        _decoder.close();
        sampleRate = 0.0;
        _position = startSampleInFile;
        return false;
    }
    // Only frames inside the track advance the position. In a track of 1000 frames, reading 200
    // from 900 moves it to 1000, and a read that starts at 1200 leaves it at 1200.
    _position = startSampleInFile + juce::jlimit<juce::int64>(0, numSamples, lengthInSamples - startSampleInFile);
    return true;
}

// The answer is how far readSamples() moved the position, which is why the old one is saved first.
// A block that crosses the end counts only the frames inside the track, and 0 means the end or a
// failure. At most two channels are written.
int FModAudioFormatReader::readNextBlock(int** dest, int numSamples)
{
    const juce::int64 from = _position;
    if (!readSamples(dest, std::min<int>(static_cast<int>(numChannels), 2), 0, from, numSamples))
        return 0;
    return static_cast<int>(_position - from);
}

juce::String FModAudioFormatReader::getTag(const juce::String& name)
{
    if (sampleRate == 0.0)
        return {};
    if (!_tagsLoaded)
        loadTags();
    // The first match wins even when its text is empty, so the order in which loadTags() appends
    // the entries matters.
    for (const Tag& tag : _tags)
        if (tag.ignoreCase ? tag.name.equalsIgnoreCase(name) : tag.name == name)
            return tag.text;
    return {};
}

void FModAudioFormatReader::loadTags()
{
    // Set before the file is opened, so a file that TagLib cannot read is tried only once.
    _tagsLoaded = true;
    // Passing false skips the audio properties, since the format comes from the decoder. `ref`
    // owns the file and its tags, so the texts are copied into _tags before it goes out of scope.
    TagLib::FileRef ref(nativeFileName(_file).c_str(), false);
    if (ref.isNull())
        return;
    TagLib::File* file = ref.file();

    auto addId3v2 = [this](TagLib::ID3v2::Tag* tag) {
        if (!tag)
            return;
        for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
            // The ID is a byte vector, so its size is passed along instead of relying on a
            // terminator.
            const juce::String id = juce::String::fromUTF8(frame->frameID().data(), static_cast<int>(frame->frameID().size()));
            // Comments keep their own text, without the description that
            // toString() would put in front of it.
            if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame))
                _tags.push_back({id, DecoderTags::fromTagLib(comment->text()), false});
            else
                _tags.push_back({id, DecoderTags::fromTagLib(frame->toString()), false});
        }
    };
    auto addId3v1 = [this](TagLib::ID3v1::Tag* tag) {
        if (!tag)
            return;
        _tags.push_back({"TITLE", DecoderTags::fromTagLib(tag->title()), false});
        _tags.push_back({"ARTIST", DecoderTags::fromTagLib(tag->artist()), false});
        _tags.push_back({"ALBUM", DecoderTags::fromTagLib(tag->album()), false});
        // TagLib answers 0 for a missing year or track; it is stored as an empty text rather than
        // "0".
        _tags.push_back({"YEAR", tag->year() ? juce::String(tag->year()) : juce::String(), false});
        _tags.push_back({"COMMENT", DecoderTags::fromTagLib(tag->comment()), false});
        _tags.push_back({"TRACK", tag->track() ? juce::String(tag->track()) : juce::String(), false});
        _tags.push_back({"GENRE", DecoderTags::fromTagLib(tag->genre()), false});
    };
    auto addXiph = [this](TagLib::Ogg::XiphComment* tag) {
        if (!tag)
            return;
        // A field may hold several values, and the first is kept. TagLib stores these names in
        // upper case, so they are marked to ignore case and "tracknumber" finds "TRACKNUMBER".
        for (const auto& field : tag->fieldListMap())
            if (!field.second.isEmpty())
                _tags.push_back({DecoderTags::fromTagLib(field.first), DecoderTags::fromTagLib(field.second.front()), true});
    };

    // The class TagLib chose for the file decides which tag systems are read. ID3v2 texts are
    // stored under their frame IDs and ID3v1 texts under plain names, so a file with both keeps
    // both reachable.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        addId3v2(mpeg->ID3v2Tag());
        addId3v1(mpeg->ID3v1Tag());
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        addXiph(flac->xiphComment());
        addId3v2(flac->ID3v2Tag());
        addId3v1(flac->ID3v1Tag());
    } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        addXiph(vorbis->tag());
    } else if (auto* oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) {
        addXiph(oggFlac->tag());
    } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
        addXiph(opus->tag());
    } else if (auto* speex = dynamic_cast<TagLib::Ogg::Speex::File*>(file)) {
        addXiph(speex->tag());
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        if (wav->hasID3v2Tag())
            addId3v2(wav->ID3v2Tag());
    } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
        // These fields are not part of the attribute list walked below, so they are added by name;
        // asfText() accepts the upper-case spelling.
        static const char* const fields[] = {"TITLE", "AUTHOR", "DESCRIPTION", "COPYRIGHT", "RATING"};
        for (const char* field : fields) {
            juce::String text;
            if (DecoderTags::asfText(*asf->tag(), field, text))
                _tags.push_back({field, text, false});
        }
        // Attributes without a text form, such as booleans, are left out. The others keep their
        // stored spelling, which a lookup must match exactly.
        for (const auto& attribute : asf->tag()->attributeListMap()) {
            const juce::String attributeName = DecoderTags::fromTagLib(attribute.first);
            juce::String text;
            if (DecoderTags::asfText(*asf->tag(), attributeName, text))
                _tags.push_back({attributeName, text, false});
        }
    }
}
