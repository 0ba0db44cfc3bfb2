#include "media/PeakFileStore.h"

#include "media/HeldInstance.h"

#include "media/LockedFile.h"
#include "media/Utf16Units.h"
#include "state/ByteIO.h"

#include <QSaveFile>

#include "state/SaveFileCommit.h"
#include <QString>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

HeldInstance<PeakFileStore> theStore;

int storedTagCount(int version) noexcept
{
    if (version == 5)
        return 9;
    if (version == 6)
        return 11;
    return TrackMetaData::numStoredFields;
}

// Reads a file image the way the format expects a damaged file to read:
// past the end numbers are 0 and strings empty.
class Reader
{
public:
    explicit Reader(const juce::MemoryBlock& block)
        : data(static_cast<const char*>(block.getData())), size(block.getSize())
    {
    }

    int32_t readInt32() noexcept
    {
        int32_t v = 0;
        if (!vyr::readLE(data, int64_t(size), int64_t(pos), v))
            v = 0;
        pos = std::min(pos + 4, size);
        return v;
    }

    uint8_t readByte() noexcept { return pos < size ? uint8_t(data[pos++]) : uint8_t(0); }

    juce::String readString()
    {
        const char* start = data + pos;
        const void* zero = std::memchr(start, 0, size - pos);
        const size_t length = zero != nullptr ? size_t(static_cast<const char*>(zero) - start) : size - pos;
        pos += length;
        if (pos < size)
            ++pos; // the terminating zero
        return vyr::utf16::decodeUnitwise(start, length);
    }

    juce::MemoryBlock rest() const { return juce::MemoryBlock(data + pos, size - pos); }

private:
    const char* data;
    size_t size;
    size_t pos = 0;
};

// Linux lets the owner of a folder replace or unlink a file whatever the
// file's own mode, and root passes every access check; a file without any
// write permission is therefore read-only by decision, not by the system.
bool isReadOnly(const juce::File& file)
{
    const juce::String path = file.getFullPathName();
    struct stat st;
    if (::stat(path.toRawUTF8(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::access(path.toRawUTF8(), W_OK) != 0;
}

enum class Load
{
    Read,
    Missing,
    Unreadable
};

// Everything one open of the file sees. The file is read through the open
// descriptor until its end, so a replacement of the name meanwhile (by a
// writer that does not follow the lock protocol) cannot make sizes disagree.
Load loadFile(const juce::File& file, juce::MemoryBlock& out)
{
    // A named pipe in the file's place would hold the loader until a writer
    // came: anything but a regular file is refused unopened, and the open
    // does not wait, in case the name changed in between.
    struct stat st;
    if (::stat(file.getFullPathName().toRawUTF8(), &st) != 0)
        return errno == ENOENT ? Load::Missing : Load::Unreadable;
    if (!S_ISREG(st.st_mode))
        return Load::Unreadable;
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Load::Missing : Load::Unreadable;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return Load::Unreadable;
    }
    juce::MemoryOutputStream data(out, false);
    char buffer[65535];
    Load result = Load::Read;
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            data.write(buffer, size_t(got));
        else if (got == 0)
            break;
        else if (errno != EINTR)
        {
            result = Load::Unreadable;
            break;
        }
    }
    ::close(fd);
    data.flush();
    return result;
}

// The parts of a file image. The parts of a damaged file read as empty.
struct Stored
{
    int version = 0;
    bool hasTags = false;
    TrackMetaData tags;      // the stored leading fields when hasTags
    juce::MemoryBlock block; // everything after the tags
};

// False for a version older than the format reads (version is set all the same).
bool parse(const juce::MemoryBlock& image, Stored& out)
{
    Reader in(image);
    out.version = in.readInt32();
    if (out.version < PeakFileStore::oldestVersion)
        return false;
    out.hasTags = in.readByte() != 0;
    if (out.hasTags)
        for (int i = 0; i < storedTagCount(out.version); ++i)
            out.tags[i] = in.readString();
    out.block = in.rest();
    return true;
}

void logBadVersion(const juce::File& zad)
{
    juce::Logger::writeToLog("Incorrect Peak file version number, trying to delete it: "
                             + zad.getFullPathName());
}

void deleteUnlessReadOnly(const juce::File& zad)
{
    if (!isReadOnly(zad))
        zad.deleteFile();
}

void writeString(juce::MemoryOutputStream& out, const juce::String& text)
{
    const std::string bytes = vyr::utf16::encodeUnitwise(text);
    out.write(bytes.data(), bytes.size());
    out.writeByte(0);
}

// Writes the whole new content beside the old file and renames it over the
// old one, so that no reader ever sees a half-written file and a failed write
// leaves the old content in place. beforeReplacing, when given, runs once the
// new content is on the disk, just before the rename; false keeps the old
// file.
bool replaceFile(const juce::File& target, const juce::MemoryBlock& content,
                 const std::function<bool()>& beforeReplacing)
{
    const juce::String path = target.getFullPathName();
    QSaveFile out(QString::fromUtf8(path.toRawUTF8()));
    bool ok = out.open(QIODevice::WriteOnly);
    if (ok)
    {
        const qint64 size = qint64(content.getSize());
        ok = size == 0 || out.write(static_cast<const char*>(content.getData()), size) == size;
        if (!ok)
            out.cancelWriting();
    }
    QString reason;
    if (ok && beforeReplacing)
    {
        ok = vyr::flushSaveFile(out, &reason);
        if (!ok)
            out.cancelWriting();
        else if (!beforeReplacing())
            return false; // the temporary file goes with out
    }
    ok = ok && vyr::commitSaveFile(out, &reason);
    if (!ok)
        juce::Logger::writeToLog("Analysis file " + path + ": cannot be written ("
                                 + juce::String::fromUTF8((reason.isEmpty() ? out.errorString() : reason).toUtf8().constData())
                                 + "), old content kept");
    return ok;
}

// Replaces the stored parts that change alters and keeps the others.
template <class Change>
void rewrite(const PeakFileStore& store, const juce::String& trackPath, Change change,
             const std::function<bool()>& beforeReplacing = {})
{
    if (!store.isWriteEnabled())
        return;

    const juce::File zad(peakFilePathFor(trackPath));
    LockedFile guard(zad);
    if (zad.exists() && isReadOnly(zad))
    {
        juce::Logger::writeToLog("Analysis file " + zad.getFullPathName()
                                 + ": cannot be written (read-only), old content kept");
        return;
    }

    // A file that is there but cannot be read is left alone: writing only
    // the new part would cost the part it holds.
    Stored stored;
    juce::MemoryBlock old;
    const Load load = loadFile(zad, old);
    if (load == Load::Unreadable)
    {
        juce::Logger::writeToLog("Analysis file " + zad.getFullPathName()
                                 + ": cannot be read, left as it is");
        return;
    }
    if (load == Load::Read && !parse(old, stored))
    {
        logBadVersion(zad); // replaced below
        stored = Stored();
    }
    change(stored);

    juce::MemoryOutputStream out;
    out.writeInt(PeakFileStore::currentVersion);
    out.writeByte(stored.hasTags ? 1 : 0);
    if (stored.hasTags)
        for (int i = 0; i < TrackMetaData::numStoredFields; ++i)
            writeString(out, stored.tags[i]);
    out.write(stored.block.getData(), stored.block.getSize());
    replaceFile(zad, out.getMemoryBlock(), beforeReplacing);
}

} // namespace

juce::String peakFilePathFor(const juce::String& trackPath)
{
    return trackPath + ".zad";
}

PeakFileStore* PeakFileStore::instance() noexcept
{
    return theStore.get();
}

PeakFileStore& PeakFileStore::makeInstance()
{
    return theStore.make();
}

void PeakFileStore::deleteInstance()
{
    theStore.drop();
}

std::shared_ptr<PeakFileStore> PeakFileStore::hold()
{
    return theStore.hold();
}

juce::String PeakFileStore::peakFilePath(const juce::String& trackPath)
{
    return peakFilePathFor(trackPath);
}

bool PeakFileStore::isAnalysisBlockValid(const void* data, size_t size) noexcept
{
    int32_t overviewBytes = 0;
    if (!vyr::readLE(static_cast<const char*>(data), int64_t(size), 40, overviewBytes))
        return false;
    return overviewBytes >= 0 && overviewBytes % 4 == 0
           && int64_t(overviewBytes) <= int64_t(size) - analysisHeaderBytes;
}

void PeakFileStore::writeTags(const juce::String& trackPath, const TrackMetaData& tags)
{
    rewrite(*this, trackPath, [&tags](Stored& stored) {
        stored.hasTags = true;
        stored.tags = tags;
    });
}

void PeakFileStore::writeTagsAndAnalysis(const juce::String& trackPath, const TrackMetaData& tags,
                                         const juce::MemoryBlock& block,
                                         const std::function<bool()>& beforeReplacing)
{
    rewrite(
        *this, trackPath,
        [&](Stored& stored) {
            stored.hasTags = true;
            stored.tags = tags;
            stored.block = block;
        },
        beforeReplacing);
}

int PeakFileStore::readTags(const juce::String& trackPath, TrackMetaData& tags, bool alreadyLocked)
{
    if (!isReadEnabled())
        return 0;
    const juce::File zad(peakFilePath(trackPath));
    if (!zad.existsAsFile())
        return 0;

    LockedFile guard(zad, alreadyLocked);
    juce::MemoryBlock data;
    if (loadFile(zad, data) != Load::Read)
        return 0;

    Stored stored;
    if (!parse(data, stored))
    {
        logBadVersion(zad);
        deleteUnlessReadOnly(zad);
        return 0;
    }
    if (!stored.hasTags)
        return 0;
    for (int i = 0; i < storedTagCount(stored.version); ++i)
        tags[i] = stored.tags[i];
    tags.cacheMark = false;
    return stored.version;
}

void PeakFileStore::writeAnalysis(const juce::String& trackPath, const juce::MemoryBlock& block,
                                  double tempo, juce::int64 lengthMs)
{
    // The stored tags are carried over whether or not this process reads
    // tags from analysis files: a new block must never cost the old tags.
    rewrite(*this, trackPath, [&](Stored& stored) {
        if (stored.hasTags) {
            stored.tags[TrackMetaData::Bpm] = juce::String(tempo, 1);
            if (lengthMs >= 0)
                stored.tags[TrackMetaData::Length] = juce::String(lengthMs);
        }
        stored.block = block;
    });
}

juce::MemoryBlock PeakFileStore::readAnalysis(const juce::String& trackPath, int& version)
{
    const juce::File zad(peakFilePath(trackPath));
    LockedFile guard(zad);
    juce::MemoryBlock data;
    if (loadFile(zad, data) != Load::Read)
        return {};

    Stored stored;
    const bool readable = parse(data, stored);
    version = stored.version;
    if (!readable)
    {
        logBadVersion(zad);
        deleteUnlessReadOnly(zad);
        return {};
    }

    const juce::MemoryBlock& block = stored.block;
    if (block.isEmpty())
        return {};
    if (!isAnalysisBlockValid(block.getData(), block.getSize()))
    {
        juce::Logger::writeToLog("Analysis file " + zad.getFullPathName()
                                 + ": damaged analysis block (" + juce::String(int64_t(block.getSize()))
                                 + " bytes), ignored");
        return {};
    }
    return block;
}

void PeakFileStore::removePeakFile(const juce::String& trackPath)
{
    if (!isWriteEnabled())
        return;
    const juce::File zad(peakFilePath(trackPath));
    LockedFile guard(zad);
    if (zad.existsAsFile() && !isReadOnly(zad))
        zad.deleteFile();
}
