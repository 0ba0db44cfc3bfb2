/*
 * Collects folders and files in a tree and turns it into the container's bytes. The add functions
 * go through dirAt, which creates missing folders on the way, and append to the tree in call
 * order. build then walks the tree twice, first to give each record and each file's data a
 * position, then to write them; both walks must keep the same order and sizes, or the stored
 * offsets point to the wrong place. It leaves the tree unchanged, so one tree can be built in
 * either mode.
 */
#include "vfs/tools/VfsbWriter.h"

#include "vfs/vyrVfsFile.h"

#include <QFile>
#include <QStringList>

#include <cstring>
#include <deque>

// Walks down from the root one path part at a time and creates what is missing; an empty path
// gives the root. Names are compared as exact bytes, so letter case counts. The pointer leads into
// a vector and holds only until a folder is added beside it or one of its parents, so callers use
// it at once.
VfsbWriter::Dir* VfsbWriter::dirAt(const QString& path)
{
    Dir* dir = &m_root;
    if (path.isEmpty())
        return dir;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        const QByteArray name = part.toUtf8();
        Dir* next = nullptr;
        for (Dir& d : dir->dirs) {
            if (d.name == name) {
                next = &d;
                break;
            }
        }
        if (!next) {
            dir->dirs.push_back(Dir{name, {}, {}});
            // Taken after push_back, which may have moved the vector's elements.
            next = &dir->dirs.back();
        }
        dir = next;
    }
    return dir;
}

void VfsbWriter::addFile(const QString& path, const QByteArray& data)
{
    // "Devices/KnownDevices.xml" splits into the folder "Devices" and the name "KnownDevices.xml".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    addRawFile(path.left(slash), path.mid(slash + 1).toUtf8(), data);
}

void VfsbWriter::addDir(const QString& path)
{
    dirAt(path);
}

void VfsbWriter::addRawFile(const QString& folder, const QByteArray& rawName, const QByteArray& data)
{
    dirAt(folder)->files.push_back(File{rawName, data});
}

void VfsbWriter::addRawDir(const QString& folder, const QByteArray& rawName)
{
    // Appends without looking for the name first, so a repeated name gives a second record; dirAt
    // keeps finding the first.
    dirAt(folder)->dirs.push_back(Dir{rawName, {}, {}});
}

namespace {

void putInt32(QByteArray& out, int32_t v)
{
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

// These sizes must match what build writes: a length, the name, then four int32 for a folder or
// two for a file. "Devices" takes 4 + 7 + 16 = 27 bytes.
int64_t dirRecordSize(const QByteArray& name) { return 4 + name.size() + 16; }
int64_t fileRecordSize(const QByteArray& name) { return 4 + name.size() + 8; }

} // namespace

QByteArray VfsbWriter::build(Mode mode, Layout* layout) const
{
    // First pass: positions. The top-level records follow the header; each
    // folder's sub-folder records and then its file records follow in
    // breadth-first order; the data come last.
    struct Placed
    {
        const Dir* dir;
        QString path;
        int64_t dirsAt = -1;
        int64_t filesAt = -1;
    };
    std::vector<Placed> placed; // every folder, root first
    // Holds indexes, not pointers, because placed may move its elements as it grows.
    std::deque<size_t> queue;
    placed.push_back(Placed{&m_root, QString()});
    queue.push_back(0);
    // The header is 4 + 16 + 4 + 4 bytes. With only "Devices/KnownDevices.xml" holding 10 bytes,
    // the folder record is at 28, the file record at 55 and the data at 83, ending at 93.
    int64_t cursor = 28;
    while (!queue.empty()) {
        const size_t i = queue.front();
        queue.pop_front();
        const Dir* dir = placed[i].dir;
        if (!dir->dirs.empty()) {
            // Stays -1 for a folder without sub-folders, which the reader takes as no records to
            // follow.
            placed[i].dirsAt = cursor;
            for (const Dir& d : dir->dirs) {
                cursor += dirRecordSize(d.name);
                const QString p = placed[i].path.isEmpty() ? QString::fromUtf8(d.name)
                                                           : placed[i].path + "/" + QString::fromUtf8(d.name);
                placed.push_back(Placed{&d, p});
                queue.push_back(placed.size() - 1);
            }
        }
        if (!dir->files.empty()) {
            placed[i].filesAt = cursor;
            for (const File& f : dir->files)
                cursor += fileRecordSize(f.name);
        }
    }
    // The root's own sub-folder records must sit at 28: they are the top level.
    QMap<const Dir*, size_t> indexOf;
    for (size_t i = 0; i < placed.size(); ++i)
        indexOf.insert(placed[i].dir, i);

    QMap<const File*, int64_t> dataAt;
    for (const Placed& p : placed) {
        for (const File& f : p.dir->files) {
            dataAt.insert(&f, cursor);
            cursor += f.data.size();
        }
    }

    // Second pass: bytes, in the same order.
    QByteArray out;
    out.append(mode == Scrambled ? "vfsx" : "vfsb", 4);
    // The reader skips both header fields; zeros keep the output reproducible.
    out.append(16, '\0');
    out.append("vfsi", 4);
    putInt32(out, int32_t(m_root.dirs.size()));
    // Folders entered placed in the order they were queued, so this plain loop repeats the first
    // pass.
    for (const Placed& p : placed) {
        for (const Dir& d : p.dir->dirs) {
            const Placed& child = placed[indexOf.value(&d)];
            if (layout)
                layout->record.insert(child.path, out.size());
            putInt32(out, d.name.size());
            out.append(d.name);
            putInt32(out, int32_t(child.dirsAt));
            putInt32(out, int32_t(d.dirs.size()));
            putInt32(out, int32_t(child.filesAt));
            putInt32(out, int32_t(d.files.size()));
        }
        for (const File& f : p.dir->files) {
            if (layout)
                layout->record.insert(p.path + "/" + QString::fromUtf8(f.name), out.size());
            putInt32(out, f.name.size());
            out.append(f.name);
            putInt32(out, int32_t(dataAt.value(&f)));
            putInt32(out, f.data.size());
        }
    }
    for (const Placed& p : placed) {
        for (const File& f : p.dir->files) {
            if (layout)
                layout->data.insert(p.path + "/" + QString::fromUtf8(f.name), out.size());
            // Changing the copy detaches it, so the tree keeps the unscrambled data.
            QByteArray data = f.data;
            if (mode == Scrambled)
                vyrVfsFile::scramble(data.data(), data.size(), 0);
            out.append(data);
        }
    }
    return out;
}

bool VfsbWriter::writeTo(const QString& fileName, Mode mode, Layout* layout) const
{
    return writeBytes(fileName, build(mode, layout));
}

bool VfsbWriter::writeBytes(const QString& fileName, const QByteArray& bytes)
{
    QFile f(fileName);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void VfsbWriter::patchInt32(QByteArray& bytes, int64_t position, int32_t value)
{
    // In 100 bytes the last position accepted is 96.
    if (position < 0 || position + 4 > bytes.size())
        return;
    std::memcpy(bytes.data() + position, &value, 4);
}
