#pragma once
// Text as 16-bit units, the way the media files store it: the iPod database
// keeps UTF-16LE, and analysis files encode every 16-bit unit on its own as
// UTF-8 (a character beyond the basic plane becomes two three-byte
// sequences). Decoding accepts both that and ordinary four-byte UTF-8, and
// turns anything malformed into U+FFFD instead of passing it on.
// Free functions without state: safe on any thread.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyr::utf16 {

// Builds a string from 16-bit units; stops at a zero unit.
inline juce::String toString(const uint16_t* units, size_t count)
{
    std::vector<juce::juce_wchar> chars;
    chars.reserve(count + 1);
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t u = units[i];
        if (u == 0)
            break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00
            && units[i + 1] <= 0xDFFF)
        {
            chars.push_back(juce::juce_wchar(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
        }
        else if (u >= 0xD800 && u <= 0xDFFF)
            chars.push_back(0xFFFD);
        else
            chars.push_back(juce::juce_wchar(u));
    }
    chars.push_back(0);
    return juce::String(juce::CharPointer_UTF32(chars.data()));
}

// Each 16-bit unit of text encoded by itself as UTF-8 (one to three bytes).
inline std::string encodeUnitwise(const juce::String& text)
{
    std::string out;
    const juce::String::CharPointerType begin = text.getCharPointer();
    for (juce::CharPointer_UTF8 p = begin; !p.isEmpty();)
    {
        uint32_t c = uint32_t(p.getAndAdvance());
        uint32_t units[2];
        int n = 1;
        if (c >= 0x10000 && c <= 0x10FFFF)
        {
            c -= 0x10000;
            units[0] = 0xD800 + (c >> 10);
            units[1] = 0xDC00 + (c & 0x3FF);
            n = 2;
        }
        else
            units[0] = c > 0x10FFFF ? 0xFFFD : c;

        for (int i = 0; i < n; ++i)
        {
            const uint32_t u = units[i];
            if (u < 0x80)
                out.push_back(char(u));
            else if (u < 0x800)
            {
                out.push_back(char(0xC0 | (u >> 6)));
                out.push_back(char(0x80 | (u & 0x3F)));
            }
            else
            {
                out.push_back(char(0xE0 | (u >> 12)));
                out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
                out.push_back(char(0x80 | (u & 0x3F)));
            }
        }
    }
    return out;
}

// Decodes UTF-8 whose characters beyond the basic plane may be written either
// as four-byte sequences or as surrogate pairs of three-byte sequences.
inline juce::String decodeUnitwise(const char* bytes, size_t size)
{
    std::vector<uint16_t> units;
    units.reserve(size);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    auto continuation = [&](size_t at) { return at < size && (b[at] & 0xC0) == 0x80; };
    while (i < size)
    {
        const unsigned char lead = b[i];
        uint32_t c = 0xFFFD;
        size_t length = 1;
        if (lead < 0x80)
            c = lead;
        else if ((lead & 0xE0) == 0xC0 && continuation(i + 1))
        {
            c = ((lead & 0x1Fu) << 6) | (b[i + 1] & 0x3Fu);
            length = 2;
            if (c < 0x80)
                c = 0xFFFD;
        }
        else if ((lead & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2))
        {
            c = ((lead & 0x0Fu) << 12) | ((b[i + 1] & 0x3Fu) << 6) | (b[i + 2] & 0x3Fu);
            length = 3;
            if (c < 0x800)
                c = 0xFFFD;
        }
        else if ((lead & 0xF8) == 0xF0 && continuation(i + 1) && continuation(i + 2)
                 && continuation(i + 3))
        {
            c = ((lead & 0x07u) << 18) | ((b[i + 1] & 0x3Fu) << 12) | ((b[i + 2] & 0x3Fu) << 6)
                | (b[i + 3] & 0x3Fu);
            length = 4;
            if (c < 0x10000 || c > 0x10FFFF)
                c = 0xFFFD;
        }
        i += length;

        if (c >= 0x10000)
        {
            c -= 0x10000;
            units.push_back(uint16_t(0xD800 + (c >> 10)));
            units.push_back(uint16_t(0xDC00 + (c & 0x3FF)));
        }
        else
            units.push_back(uint16_t(c));
    }
    return toString(units.data(), units.size());
}

} // namespace vyr::utf16
