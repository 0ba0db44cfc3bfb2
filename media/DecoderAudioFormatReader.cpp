/*
 * Connects JUCE's reader interface to an FFmpeg decoder and turns TagLib strings and attributes
 * into text. A derived reader opens the inherited decoder and then calls takeFormatFromDecoder()
 * to fill the JUCE fields; after that, reads pass through readSamples() and decode(). The tag
 * functions keep no state and do not depend on the reader.
 */
#include "media/DecoderAudioFormatReader.h"

#include <asftag.h>
#include <tstring.h>

#include <array>

DecoderAudioFormatReader::DecoderAudioFormatReader(juce::InputStream* input, const juce::String& formatName)
    : juce::AudioFormatReader(input, formatName)
{
    // A rate of 0 says that no stream is open; FModAudioFormat deletes a reader that still has it
    // after construction.
    sampleRate = 0.0;
    usesFloatingPointData = false;
}

void DecoderAudioFormatReader::takeFormatFromDecoder()
{
    sampleRate = _decoder.sampleRate();
    numChannels = static_cast<unsigned int>(_decoder.channels());
    lengthInSamples = _decoder.lengthInFrames();
    bitsPerSample = static_cast<unsigned int>(_decoder.bitsPerSample());
    usesFloatingPointData = false;
}

bool DecoderAudioFormatReader::decode(juce::int64 start, int* const* dest, int numDest, int offset, int numSamples)
{
    // Pointers are offset here, so the decoder writes exactly the frames the
    // caller prepared and nothing before or after them.
    std::array<int32_t*, 32> planes{};
    // At most 32 channel pointers are passed on. A null one stays null, because adding the offset
    // would hide from the decoder that the channel is not wanted.
    const int n = std::min<int>(numDest, static_cast<int>(planes.size()));
    for (int c = 0; c < n; ++c)
        planes[static_cast<size_t>(c)] = dest[c] ? dest[c] + offset : nullptr;
    return _decoder.read(start, planes.data(), n, numSamples);
}

bool DecoderAudioFormatReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples <= 0)
        return true;
    return decode(startSampleInFile, destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
}

namespace DecoderTags {

// toCString() points into a buffer owned by the TagLib string, so the characters are copied at
// once; `true` asks for UTF-8.
juce::String fromTagLib(const TagLib::String& text)
{
    return juce::String::fromUTF8(text.toCString(true));
}

// Description field names match in any case, attribute names only exactly. `text` is written only
// when the answer is true.
bool asfText(const TagLib::ASF::Tag& tag, const juce::String& name, juce::String& text)
{
    // Content-description fields live outside the attribute list.
    const juce::String lower = name.toLowerCase();
    const TagLib::String* field = nullptr;
    TagLib::String value;
    if (lower == "title")
        value = tag.title(), field = &value;
    else if (lower == "author")
        value = tag.artist(), field = &value;
    else if (lower == "description")
        value = tag.comment(), field = &value;
    else if (lower == "copyright")
        value = tag.copyright(), field = &value;
    else if (lower == "rating")
        value = tag.rating(), field = &value;
    // The pointer is set only for the five names above, so an empty description field answers
    // false without a look at the attributes.
    if (field) {
        if (field->isEmpty())
            return false;
        text = fromTagLib(*field);
        return true;
    }
    const TagLib::ASF::AttributeListMap& map = tag.attributeListMap();
    const auto it = map.find(TagLib::String(name.toRawUTF8(), TagLib::String::UTF8));
    if (it == map.end() || it->second.isEmpty())
        return false;
    // An attribute name can carry several values; the first one is used.
    const TagLib::ASF::Attribute& a = it->second.front();
    switch (a.type()) {
    case TagLib::ASF::Attribute::UnicodeType: text = fromTagLib(a.toString()); return true;
    case TagLib::ASF::Attribute::DWordType: text = juce::String(static_cast<juce::uint64>(a.toUInt())); return true;
    case TagLib::ASF::Attribute::QWordType: text = juce::String(static_cast<juce::uint64>(a.toULongLong())); return true;
    case TagLib::ASF::Attribute::WordType: text = juce::String(static_cast<juce::uint64>(a.toUShort())); return true;
    case TagLib::ASF::Attribute::BytesType: {
        const TagLib::ByteVector bytes = a.toByteVector();
        if (bytes.isEmpty())
            return false;
        // The unsigned cast keeps bytes above 127 positive: 0xFF gives "255", not "-1".
        text = juce::String(static_cast<int>(static_cast<unsigned char>(bytes[0])));
        return true;
    }
    default: return false;
    }
}

} // namespace DecoderTags
