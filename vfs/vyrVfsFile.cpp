#include "vfs/vyrVfsFile.h"

#include "state/ByteIO.h"
#include "vfs/vyrVfsFileProxy.h"

#include <QDebug>
#include <QStringList>

#include <iterator>
#include <map>

namespace {

// Tag, two 8-byte fields, the index tag and the top-level folder count.
constexpr int64_t headerSize = 28;
// The smallest records a valid container can hold: a one-byte name.
constexpr int64_t minDirRecord = 4 + 1 + 16;
constexpr int64_t minFileRecord = 4 + 1 + 8;

} // namespace

// Reads the index with every position checked against the container's size,
// and remembers which byte ranges records have taken, so that a record that
// overlaps another (a cycle back into the index included) is refused.
class vyrVfsFile::Reader
{
public:
    Reader(QIODevice& device, int64_t size) : m_device(device), m_size(size) {}

    int64_t size() const noexcept { return m_size; }
    int64_t pos() const noexcept { return m_pos; }
    void seek(int64_t pos) noexcept { m_pos = pos; }

    const QString& error() const { return m_error; }
    bool fail(const QString& why)
    {
        if (m_error.isEmpty())
            m_error = why;
        return false;
    }

    bool readBytes(char* out, int64_t count)
    {
        if (count < 0 || m_pos < 0 || m_pos > m_size || count > m_size - m_pos)
            return fail(QStringLiteral("a record runs past the end of the file at %1").arg(m_pos));
        if (count == 0)
            return true;
        if (!m_device.seek(m_pos) || m_device.read(out, count) != count)
            return fail(QStringLiteral("the file could not be read at %1").arg(m_pos));
        m_pos += count;
        return true;
    }

    bool readInt32(int32_t& out)
    {
        char bytes[4];
        return readBytes(bytes, 4) && vyr::readLE(bytes, 4, 0, out);
    }

    // Takes [start, end) for one record; refuses a range that another record
    // already holds.
    bool claim(int64_t start, int64_t end)
    {
        auto next = m_used.lower_bound(start);
        if (next != m_used.end() && next->first < end)
            return fail(QStringLiteral("records overlap at %1").arg(start));
        if (next != m_used.begin() && std::prev(next)->second > start)
            return fail(QStringLiteral("records overlap at %1").arg(start));
        m_used.emplace(start, end);
        return true;
    }

    // A record of fixed part `fixed` after its name, starting at the current
    // position: claims it and leaves the position on the name's length.
    bool claimRecord(int64_t fixed)
    {
        const int64_t start = m_pos;
        int32_t n = 0;
        if (!readInt32(n))
            return false;
        if (n <= 0)
            return fail(QStringLiteral("a record at %1 has an empty name").arg(start));
        const int64_t end = start + 4 + int64_t(n) + fixed;
        if (end > m_size)
            return fail(QStringLiteral("a record at %1 runs past the end of the file").arg(start));
        if (!claim(start, end))
            return false;
        m_pos = start;
        return true;
    }

    // An int32 byte count and that many bytes of UTF-8; the name ends at its
    // first zero byte. A name must be one path segment of the merged tree.
    bool readString(QString& out)
    {
        const int64_t start = m_pos;
        int32_t n = 0;
        if (!readInt32(n))
            return false;
        if (n < 0 || n > m_size - m_pos)
            return fail(QStringLiteral("a name at %1 has a bad length").arg(start));
        QByteArray bytes(n, Qt::Uninitialized);
        if (!readBytes(bytes.data(), n))
            return false;
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        out = QString::fromUtf8(bytes);
        if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")
            || out.contains(QLatin1Char('/')))
            return fail(QStringLiteral("the name \"%1\" at %2 is not a plain name").arg(out).arg(start));
        return true;
    }

    // Every folder and file entry the index makes; each needs a record of its
    // own bytes, so the count of them is bounded by the file's size whatever
    // the counts in the records claim.
    bool takeNode()
    {
        if (++m_nodes > m_size / minFileRecord)
            return fail(QStringLiteral("more records than the file can hold at %1").arg(m_pos));
        return true;
    }

    // A count of records of at least minRecord bytes each, to be read from
    // offset on: refuses counts the file cannot hold before anything is
    // allocated for them.
    bool checkRun(int32_t offset, int32_t count, int64_t minRecord, int64_t at)
    {
        if (count < 0)
            return fail(QStringLiteral("a negative record count at %1").arg(at));
        if (offset == -1) {
            if (count != 0)
                return fail(QStringLiteral("records counted without an offset at %1").arg(at));
            return true;
        }
        // An offset is followed only when it has records to read.
        if (count > 0 && (offset < headerSize || offset >= m_size))
            return fail(QStringLiteral("a record offset outside the index at %1").arg(at));
        if (int64_t(count) * minRecord > m_size - offset)
            return fail(QStringLiteral("a record count the file cannot hold at %1").arg(at));
        return true;
    }

private:
    QIODevice& m_device;
    int64_t m_size;
    int64_t m_pos = 0;
    std::map<int64_t, int64_t> m_used; // start -> end of every record read
    int64_t m_nodes = 0;
    QString m_error;
};

vyrVfsFile::vyrVfsFile(const QString& path) : m_path(path), m_file(path)
{
    m_file.open(QIODevice::ReadOnly);
    Reader in(m_file, m_file.isOpen() ? m_file.size() : 0);
    readHeader(in);
    if (buildIndex(in)) {
        m_valid = true;
    } else {
        m_root.dirs.clear();
        m_root.dirs.shrink_to_fit();
    }
}

vyrVfsFile::~vyrVfsFile() = default;

const QByteArray& vyrVfsFile::key()
{
    static const QByteArray letters = QByteArrayLiteral("QmvTrazKpLwEoXbNcYdHsGuFiJtRkAlVnZqPeW");
    return letters;
}

void vyrVfsFile::scramble(char* data, int64_t count, int64_t filePos) noexcept
{
    static_assert(sizeof("QmvTrazKpLwEoXbNcYdHsGuFiJtRkAlVnZqPeW") == 38 + 1, "the key has 38 letters");
    const char* k = key().constData();
    // The key index follows the unsigned 32-bit sum, as the writer computes it.
    for (int64_t i = 0; i < count; ++i)
        data[i] ^= k[uint32_t(filePos + i) % 38u];
}

void vyrVfsFile::readHeader(Reader& in)
{
    char tag[4] = {};
    in.readBytes(tag, 4);
    // The two 8-byte fields carry nothing the reader needs.
    in.seek(4 + 16);
    m_scrambled = QByteArray(tag, 4) == "vfsx";
}

bool vyrVfsFile::buildIndex(Reader& in)
{
    char tag[4];
    if (in.size() < 24 || !in.readBytes(tag, 4) || QByteArray(tag, 4) != "vfsi") {
        qWarning() << "vyrVfsFile::buildIndex"
                   << "Found corrupt vfsb, index hdr was not vfsi! File" << m_path << "will not be used";
        return false;
    }
    int32_t count = 0;
    bool ok = in.claim(0, headerSize) && in.readInt32(count) && in.checkRun(headerSize, count, minDirRecord, 24);
    if (ok)
        ok = vyrVfsDirEntry::readRun(in, count, 1, m_root.dirs);
    if (!ok) {
        qWarning() << "vyrVfsFile::buildIndex"
                   << "Found corrupt vfsb," << in.error() << "! File" << m_path << "will not be used";
        return false;
    }
    return true;
}

bool vyrVfsFile::vyrVfsDirEntry::read(Reader& in, int depth)
{
    if (depth > maxDepth)
        return in.fail(QStringLiteral("folders nested deeper than %1").arg(maxDepth));
    position = in.pos();
    int32_t dirOffset = 0, dirCount = 0, fileOffset = 0, fileCount = 0;
    if (!in.claimRecord(16) || !in.readString(name) || !in.readInt32(dirOffset) || !in.readInt32(dirCount)
        || !in.readInt32(fileOffset) || !in.readInt32(fileCount))
        return false;
    const int64_t behind = in.pos();
    if (!in.checkRun(dirOffset, dirCount, minDirRecord, position)
        || !in.checkRun(fileOffset, fileCount, minFileRecord, position))
        return false;

    if (dirOffset != -1) {
        in.seek(dirOffset);
        if (!readRun(in, dirCount, depth + 1, dirs))
            return false;
    }
    if (fileOffset != -1) {
        in.seek(fileOffset);
        // Grown entry by entry: a count is only a claim until its records are read.
        for (int32_t i = 0; i < fileCount; ++i) {
            vyrVfsFileEntry file;
            if (!in.takeNode() || !file.read(in))
                return false;
            files.push_back(std::move(file));
        }
    }
    in.seek(behind);
    return true;
}

bool vyrVfsFile::vyrVfsDirEntry::readRun(Reader& in, int32_t count, int depth, std::vector<vyrVfsDirEntry>& out)
{
    // Grown entry by entry, never sized from the count: nested counts would
    // otherwise all be allocated before a single record of theirs is read.
    for (int32_t i = 0; i < count; ++i) {
        vyrVfsDirEntry dir;
        if (!in.takeNode() || !dir.read(in, depth))
            return false;
        out.push_back(std::move(dir));
    }
    return true;
}

bool vyrVfsFile::vyrVfsFileEntry::read(Reader& in)
{
    const int64_t at = in.pos();
    if (!in.claimRecord(8) || !in.readString(name) || !in.readInt32(offset) || !in.readInt32(size))
        return false;
    // -1 stands for "nothing" in either field; anything else must lie in the file.
    const int64_t start = offset == -1 ? 0 : offset;
    const int64_t length = size == -1 ? 0 : size;
    if (offset < -1 || size < -1 || (offset == -1 && length > 0) || start + length > in.size())
        return in.fail(QStringLiteral("the data of \"%1\" (record at %2) lie outside the file").arg(name).arg(at));
    return true;
}

const vyrVfsFile::vyrVfsDirEntry* vyrVfsFile::walk(const QStringList& parts, int count) const
{
    const vyrVfsDirEntry* dir = &m_root;
    for (int i = 0; i < count; ++i) {
        const vyrVfsDirEntry* next = nullptr;
        for (const vyrVfsDirEntry& d : dir->dirs) {
            if (d.name == parts.at(i)) {
                next = &d;
                break;
            }
        }
        if (!next)
            return nullptr;
        dir = next;
    }
    return dir;
}

const vyrVfsFile::vyrVfsDirEntry* vyrVfsFile::dirEntry(const QString& path) const
{
    qDebug() << "vyrVfsFile::dirEntry" << path;
    const QStringList parts = path.split(QLatin1Char('/'));
    qDebug() << "vyrVfsFile::dirEntry" << parts;
    return walk(parts, parts.size());
}

std::unique_ptr<vyrVfsFileProxy> vyrVfsFile::createFileProxy(const QString& path) const
{
    qDebug() << "vyrVfsFile::createFileProxy" << path;
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() < 2)
        return nullptr;
    qDebug() << "vyrVfsFile::createFileProxy" << parts;
    const vyrVfsDirEntry* dir = walk(parts, parts.size() - 1);
    if (!dir)
        return nullptr;
    for (const vyrVfsFileEntry& f : dir->files) {
        if (f.name == parts.last())
            return std::make_unique<vyrVfsFileProxy>(this, f.offset, f.size);
    }
    return nullptr;
}
