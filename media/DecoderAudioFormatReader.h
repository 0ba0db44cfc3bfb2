#pragma once
// Base of the readers that decode through the FFmpeg decoder core (the WMA,
// AAC/M4A and general fallback formats). It adds the two reader operations
// the deck loader and the tag back ends use beside JUCE's random-access read:
//
//   if (auto* r = dynamic_cast<DecoderAudioFormatReader*>(reader))
//       r->prepareToRead(blockSize);      // before the first read
//   int got = r->readNextBlock(dest, n);  // sequential reads at the reader's position
//
// Samples are 32-bit integers, left-justified (a 16-bit sample s is s << 16,
// a 24-bit one s << 8), one buffer per channel, as JUCE's reader base expects
// when usesFloatingPointData is false. A reader owns its decoder and is used
// by one thread at a time; readers on different threads share nothing.

#include "platform/FfmpegDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace TagLib {
class String;
namespace ASF {
class Tag;
}
}

class DecoderAudioFormatReader : public juce::AudioFormatReader
{
public:
    ~DecoderAudioFormatReader() override = default;

    // The largest block a caller will read. The decoder converts one codec
    // frame at a time into a buffer sized when the stream opens, so reads of
    // any size are safe; the hint is kept for callers that ask for it.
    virtual void prepareToRead(int maxSamples) { _maxBlock = maxSamples; }
    int preparedBlockSize() const noexcept { return _maxBlock; }

    // Reads numSamples frames at the reader's own position into dest[0] and,
    // for a stereo file, dest[1] when not null. What the answer counts and how
    // the position moves is each format's rule.
    virtual int readNextBlock(int** dest, int numSamples) = 0;

    // JUCE's read slot: frames from startSampleInFile on, written from
    // startOffsetInDestBuffer on. Frames outside the track are zeros; a
    // decoding failure zeroes what was not decoded and answers false.
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    const FfmpegDecoder& decoder() const noexcept { return _decoder; }

protected:
    DecoderAudioFormatReader(juce::InputStream* input, const juce::String& formatName);

    // Copies the open decoder's rate, channels, length and bit depth into the
    // JUCE reader fields.
    void takeFormatFromDecoder();
    // Reads from frame start through the decoder into dest (channel pointers
    // may be null); answers whether the decoder succeeded.
    bool decode(juce::int64 start, int* const* dest, int numDest, int offset, int numSamples);

    FfmpegDecoder _decoder;
    int _maxBlock = 0;
};

// Tag texts taken from TagLib, shared by the format readers.
namespace DecoderTags {

juce::String fromTagLib(const TagLib::String& text);
// The text of a Windows Media header attribute ("WM/AlbumTitle", ...) or
// content-description field ("Title", "Author", "Description", "Copyright",
// "Rating"): strings as they are, numbers as decimal text, binary values as
// the decimal text of their first byte. False when the file has no such value
// or its type has no text (boolean, GUID).
bool asfText(const TagLib::ASF::Tag& tag, const juce::String& name, juce::String& text);

} // namespace DecoderTags
