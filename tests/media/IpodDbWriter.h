/*
 * Builds database bytes from the inside out as plain strings: each chunk function returns a
 * finished chunk, which the caller hands as a child to the chunk around it. Text objects go into a
 * track, tracks or playlists into a list, a list into a set and the sets into the database. The
 * lengths come from children that already exist, so no length is patched in afterwards.
 */
#pragma once
// A small iPod database writer that follows the chunk layout the reader
// expects: each chunk is a tag, its header length and its total length (or a
// child count for the lists), then its fields and children. The tests and
// the fuzzing seeds build their databases with it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ipodtest {

inline std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

inline std::string le16(uint16_t v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}

inline std::string utf16le(const std::u16string& text)
{
    std::string s;
    for (char16_t c : text)
        s += le16(uint16_t(c));
    return s;
}

inline std::string head(const char* tag, uint32_t headerLength, uint32_t total)
{
    return std::string(tag, 4) + le32(headerLength) + le32(total);
}

// Pads a header with a recognisable filler up to its declared length.
inline std::string padded(std::string s, size_t length)
{
    // Also cuts: a length below the bytes already written drops the last fields.
    s.resize(length, char(0xAB));
    return s;
}

inline size_t sizeOf(const std::vector<std::string>& parts)
{
    size_t n = 0;
    for (const std::string& p : parts)
        n += p.size();
    return n;
}

inline std::string joined(const std::vector<std::string>& parts)
{
    std::string s;
    for (const std::string& p : parts)
        s += p;
    return s;
}

// The declared header ends after 24 bytes, but 16 more precede the text, hence the 40. Two
// characters take 4 bytes and give a total of 44. lengthValue is written as passed and not checked
// against the text.
inline std::string mhod(uint32_t type, const std::u16string& text, uint32_t lengthValue = 0)
{
    const std::string bytes = utf16le(text);
    return head("mhod", 24, uint32_t(40 + bytes.size())) + le32(type) + le32(0) + le32(0) + le32(1)
           + le32(lengthValue) + le32(0) + le32(0) + bytes;
}

struct TrackFields
{
    uint32_t id;
    uint32_t trackNumber, year, bitRate;
    uint16_t bpm;
    std::vector<std::string> objects;
};

// The named fields end at byte 124, with bpm in the last two. A headerLength below 124 therefore
// cuts them off, while the total still matches the bytes produced.
inline std::string mhit(const TrackFields& t, uint32_t headerLength = 156)
{
    std::string h = head("mhit", headerLength, uint32_t(headerLength + sizeOf(t.objects)))
                    + le32(uint32_t(t.objects.size())) + le32(t.id) + le32(0) + le32(0) + std::string(4, '\x11')
                    + le32(0) + le32(0) + le32(0) + le32(t.trackNumber) + le32(0) + le32(t.year)
                    + le32(t.bitRate) + std::string(62, '\x22') + le16(t.bpm);
    return padded(h, headerLength) + joined(t.objects);
}

inline std::string mhyp(const std::u16string& title, const std::vector<std::pair<uint32_t, uint32_t>>& entries)
{
    const std::string titleBytes = utf16le(title);
    const std::string titleObject = head("mhod", 24, uint32_t(40 + titleBytes.size())) + le32(1)
                                    + std::string(24, '\0') + titleBytes;
    std::string items;
    for (const auto& [trackId, position] : entries)
    {
        // Each entry is a 76-byte item followed by its 44-byte position object, 120 bytes
        // together. The item's total covers both.
        const std::string positionObject =
            padded(head("mhod", 24, 44) + le32(100) + le32(0) + le32(0) + le32(position), 44);
        items += padded(head("mhip", 76, 76 + 44) + le32(1) + le32(0) + le32(0) + le32(trackId), 76)
                 + positionObject;
    }
    const std::string body = titleObject + items;
    return padded(head("mhyp", 108, uint32_t(108 + body.size())) + le32(1) + le32(uint32_t(entries.size()))
                      + le32(0),
                  108)
           + body;
}

// The third word is the child count instead of a total. It is passed separately, so a caller can
// declare a count that differs from the children given.
inline std::string list(const char* tag, uint32_t count, const std::vector<std::string>& children)
{
    return padded(head(tag, 92, count), 92) + joined(children);
}

inline std::string mhsd(uint32_t type, const std::string& content)
{
    return padded(head("mhsd", 96, uint32_t(96 + content.size())) + le32(type), 96) + content;
}

inline std::string mhbd(const std::vector<std::string>& sets)
{
    const std::string body = joined(sets);
    return padded(head("mhbd", 104, uint32_t(104 + body.size())), 104) + body;
}

} // namespace ipodtest
