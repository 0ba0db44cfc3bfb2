#pragma once
// Cutting UTF-8 texts to the byte limit of a fixed field without splitting a
// character: a cut text always decodes to whole characters.
//
//   QByteArray name = vyr::utf8Truncated(text.toUtf8(), 31);

#include <QByteArray>

namespace vyr {

// n, less the bytes of a multi-byte character that starts before n and does
// not end by n. Bytes that are no UTF-8 at all are left to the decoder.
inline int utf8CompleteLength(const char* bytes, int n) noexcept
{
    if (!bytes || n <= 0)
        return 0;
    for (int back = 1; back <= 4 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        int needed = 1;
        if ((c & 0xE0) == 0xC0)
            needed = 2;
        else if ((c & 0xF0) == 0xE0)
            needed = 3;
        else if ((c & 0xF8) == 0xF0)
            needed = 4;
        return needed > back ? n - back : n;
    }
    return n;
}

// The longest prefix of text of at most maxBytes bytes that ends on a character boundary.
inline QByteArray utf8Truncated(const QByteArray& text, int maxBytes)
{
    if (maxBytes <= 0)
        return QByteArray();
    if (text.size() <= maxBytes)
        return text;
    return text.left(utf8CompleteLength(text.constData(), maxBytes));
}

} // namespace vyr
