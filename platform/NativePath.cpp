/*
 * Turns file name bytes into text and back, and runs the file system queries that depend on it.
 * pathFromNative keeps Qt's decoding when it is reversible and otherwise escapes byte by byte;
 * nativePath undoes this and may ask the disk which of two readings exists. The stat helpers reach
 * nativePath through statOf, while listNativeFolder examines entries by their raw bytes and
 * converts names just for the result. No state is kept between calls.
 */
#include "platform/NativePath.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr::platform {

namespace {

bool isContinuation(uchar c) noexcept
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p (Unicode's table 3-7:
// no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
int sequenceLength(const uchar* p, int left) noexcept
{
    const uchar c = p[0];
    if (c < 0x80)
        return 1;
    // C0 and C1 are left out because they could start only overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF)
        return left >= 2 && isContinuation(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2]))
            return 0;
        // E0 80 80 would spell a value below U+0800, which fits in two bytes; ED A0 80 would be
        // the surrogate U+D800.
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
            return 0;
        // F0 with a second byte below 90 stays under U+10000, and F4 with one above 8F passes
        // U+10FFFF.
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// Lower-case digits give -1, so "\xe9" stays plain text and only the form appendEscape writes is
// decoded.
int hexValue(QChar c) noexcept
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Whether an escape "\xHH" starts at i.
bool escapeAt(const QString& text, int i) noexcept
{
    return i + 3 < text.size() && text.at(i) == QLatin1Char('\\') && text.at(i + 1) == QLatin1Char('x')
        && hexValue(text.at(i + 2)) >= 0 && hexValue(text.at(i + 3)) >= 0;
}

bool roundTrips(const QByteArray& bytes)
{
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

void appendEscape(QString& out, uchar byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += QLatin1String("\\x");
    out += QLatin1Char(digits[byte >> 4]);
    out += QLatin1Char(digits[byte & 0xF]);
}

// Copies plain runs whole, so surrogate pairs stay together for toUtf8: "caf\xE9.mp3" yields
// "caf", the byte E9, then ".mp3".
QByteArray unescaped(const QString& path)
{
    QByteArray bytes;
    bytes.reserve(path.size() * 2);
    int plainStart = 0;
    for (int i = 0; i < path.size();) {
        if (!escapeAt(path, i)) {
            ++i;
            continue;
        }
        bytes += path.mid(plainStart, i - plainStart).toUtf8();
        bytes += char(hexValue(path.at(i + 2)) << 4 | hexValue(path.at(i + 3)));
        i += 4;
        plainStart = i;
    }
    bytes += path.mid(plainStart).toUtf8();
    return bytes;
}

// st is meaningful only after true, so callers must test the result before reading it.
bool statOf(const QString& path, struct stat& st)
{
    const QByteArray native = nativePath(path);
    return !native.isEmpty() && ::stat(native.constData(), &st) == 0;
}

} // namespace

QString pathFromNative(const QByteArray& bytes)
{
    // A name that survives the round trip keeps its backslashes, even if it reads like an escape;
    // nativePath tells the two apart.
    if (roundTrips(bytes))
        return QFile::decodeName(bytes);
    QString out;
    out.reserve(bytes.size() + 8);
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const int size = bytes.size();
    for (int i = 0; i < size;) {
        const int length = sequenceLength(p + i, size - i);
        // Escaping the backslash keeps literal text from being decoded later: \x41 inside such a
        // name becomes \x5Cx41.
        if (length == 0 || p[i] == '\\') {
            appendEscape(out, p[i]);
            ++i;
            continue;
        }
        out += QString::fromUtf8(bytes.constData() + i, length);
        i += length;
    }
    // Where Qt's decoder and the table above disagree on a sequence, every
    // byte outside ASCII is escaped: longer, but always the same bytes again.
    if (unescaped(out) != bytes) {
        out.clear();
        for (int i = 0; i < size; ++i) {
            if (p[i] < 0x80 && p[i] != '\\')
                out += QLatin1Char(char(p[i]));
            else
                appendEscape(out, p[i]);
        }
    }
    return out;
}

// Checks the spelling alone, so a UTF-8 name that literally contains "\x41" also gives true.
bool hasNativeEscapes(const QString& path)
{
    const int first = path.indexOf(QLatin1String("\\x"));
    if (first < 0)
        return false;
    for (int i = first; i < path.size(); ++i)
        if (escapeAt(path, i))
            return true;
    return false;
}

QByteArray nativePath(const QString& path)
{
    const QByteArray literal = QFile::encodeName(path);
    if (!hasNativeEscapes(path))
        return literal;
    // For "a\x41" this gives "aA", which is valid, so the literal text is returned below.
    const QByteArray bytes = unescaped(path);
    // Escapes are made only for names that are not UTF-8: where they stand
    // for UTF-8, the text is a name of its own that happens to hold "\x".
    if (roundTrips(bytes))
        return literal;
    struct stat st;
    // lstat lets a dangling link count as existing. If both readings exist, or neither does, the
    // decoded bytes win.
    if (::lstat(bytes.constData(), &st) != 0 && ::lstat(literal.constData(), &st) == 0)
        return literal;
    return bytes;
}

bool nativeExists(const QString& path)
{
    struct stat st;
    return statOf(path, st);
}

bool nativeIsFile(const QString& path)
{
    struct stat st;
    return statOf(path, st) && S_ISREG(st.st_mode);
}

bool nativeIsDir(const QString& path)
{
    struct stat st;
    return statOf(path, st) && S_ISDIR(st.st_mode);
}

qint64 nativeFileSize(const QString& path)
{
    struct stat st;
    // A folder gives -1 too, while 0 is the size of an empty file.
    return statOf(path, st) && S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
}

QDateTime nativeLastModified(const QString& path)
{
    struct stat st;
    if (!statOf(path, st))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

std::vector<NativeEntry> listNativeFolder(const QString& folder)
{
    std::vector<NativeEntry> entries;
    const QByteArray native = nativePath(folder);
    if (native.isEmpty())
        return entries;
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return entries;
    // The descriptor belongs to dir, so closedir must wait until the fstatat calls are done.
    const int dirFd = ::dirfd(dir);
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The name is copied because a later readdir may overwrite the entry.
        names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    QString prefix = folder;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    for (const QByteArray& name : names) {
        NativeEntry e;
        e.name = pathFromNative(name);
        e.path = prefix + e.name;
        struct stat st;
        // Looks at the entry itself first; only a link needs the second call, which follows it to
        // the target.
        bool known = ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (known && S_ISLNK(st.st_mode)) {
            e.isSymLink = true;
            known = ::fstatat(dirFd, name.constData(), &st, 0) == 0; // a dangling link is neither
        }
        // A failed call leaves no usable mode; zero makes both tests below false, yet the entry is
        // still listed.
        if (!known)
            st.st_mode = 0;
        e.isFile = S_ISREG(st.st_mode);
        e.isDir = S_ISDIR(st.st_mode);
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return entries;
}

} // namespace vyr::platform
