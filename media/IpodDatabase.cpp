#include "media/IpodDatabase.h"

#include "media/HeldInstance.h"
#include "media/Utf16Units.h"
#include "platform/GivenUpThreads.h"
#include "platform/MountPoints.h"
#include "state/ZorletException.h"
#include "state/ZorletThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

namespace {

HeldInstance<IpodDatabase> theDatabase;

constexpr int32_t tagOf(const char (&name)[5])
{
    return int32_t(uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8
                   | uint32_t(uint8_t(name[2])) << 16 | uint32_t(uint8_t(name[3])) << 24);
}

constexpr int32_t tagMhbd = tagOf("mhbd");
constexpr int32_t tagMhsd = tagOf("mhsd");
constexpr int32_t tagMhlt = tagOf("mhlt");
constexpr int32_t tagMhlp = tagOf("mhlp");
constexpr int32_t tagMhit = tagOf("mhit");
constexpr int32_t tagMhod = tagOf("mhod");
constexpr int32_t tagMhyp = tagOf("mhyp");
constexpr int32_t tagMhip = tagOf("mhip");

// Offset of a data object's text, and the longest text that is read.
constexpr int64_t textOffset = 40;
constexpr int64_t longestText = 254;

struct ChunkHead
{
    int64_t start = 0;
    uint32_t headerLength = 0;
    uint32_t totalLength = 0;

    int64_t headerEnd() const noexcept { return start + int64_t(headerLength); }
    int64_t end() const noexcept { return start + int64_t(totalLength); }
};

// Reads the database one field at a time. Every skip is clamped to the end
// of the file, and a read past the end answers 0, which no chunk head
// accepts: whatever a length or a count claims, reading stops at the file's
// end.
class ChunkReader
{
public:
    explicit ChunkReader(juce::InputStream& stream) : in(stream), fileLength(stream.getTotalLength()) {}

    ChunkHead readHead(int32_t expectedTag)
    {
        ChunkHead head;
        head.start = in.getPosition();
        if (readInt32() != expectedTag)
            throw ZorletException("Couldn't read IpodDB chunk name for" + std::to_string(expectedTag));
        head.headerLength = uint32_t(readInt32());
        if (head.headerLength == 0)
            throw ZorletException("Couldn't read IpodDB chunk header size for" + std::to_string(expectedTag));
        head.totalLength = uint32_t(readInt32());
        if (head.totalLength == 0)
            throw ZorletException("Couldn't read IpodDB chunk size for" + std::to_string(expectedTag));
        return head;
    }

    int32_t readInt32() { return int32_t(in.readInt()); }
    uint16_t readUInt16() { return uint16_t(in.readShort()); }
    void pass(int values)
    {
        for (int i = 0; i < values; ++i)
            readInt32();
    }

    void skipTo(int64_t position)
    {
        if (position > in.getPosition())
            in.setPosition(std::min(position, fileLength));
    }
    void skipBy(int64_t bytes) { skipTo(in.getPosition() + bytes); }

    bool atEnd() { return in.isExhausted(); }

    // The text of a data object whose head is given; the stream stands at
    // the object's offset 40.
    juce::String readText(const ChunkHead& head)
    {
        const int64_t length = int64_t(head.totalLength) - textOffset;
        if (length <= 0 || length > longestText)
            return {};
        uint8_t bytes[longestText];
        const int got = std::max(0, in.read(bytes, int(length)));
        uint16_t units[longestText / 2];
        const size_t count = size_t(got / 2);
        for (size_t i = 0; i < count; ++i)
            units[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return vyr::utf16::toString(units, count);
    }

private:
    juce::InputStream& in;
    const int64_t fileLength;
};

void readTrackObject(ChunkReader& reader, IpodDbItem& item)
{
    const ChunkHead head = reader.readHead(tagMhod);
    const int32_t type = reader.readInt32(); // 12
    reader.pass(3);                          // 16, 20, 24
    const int32_t lengthValue = reader.readInt32(); // 28
    reader.pass(2);                                 // 32, 36
    const juce::String text = reader.readText(head);
    item.length = juce::String(lengthValue);
    switch (type)
    {
        case 1: item.title = text; break;
        case 2: item.location = text.replaceCharacter(':', '/').substring(1); break;
        case 3: item.album = text; break;
        case 4: item.artist = text; break;
        case 5: item.genre = text; break;
        case 8: item.comment = text; break;
        case 12: item.composer = text; break;
        default: break;
    }
    reader.skipTo(head.end());
}

std::unique_ptr<IpodDbItem> readTrack(ChunkReader& reader)
{
    auto item = std::make_unique<IpodDbItem>();
    const ChunkHead head = reader.readHead(tagMhit);
    const uint32_t objects = uint32_t(reader.readInt32()); // 12
    item->id = reader.readInt32();                          // 16
    reader.pass(6);                                         // 20 .. 40
    item->trackNumber = juce::String(reader.readInt32());   // 44
    reader.pass(1);                                         // 48
    item->year = juce::String(reader.readInt32());          // 52
    item->bitRate = juce::String(reader.readInt32());       // 56
    reader.skipBy(62);                                      // 60
    const uint16_t bpm = reader.readUInt16();               // 122
    item->bpm = bpm == 0 ? juce::String() : juce::String(int(bpm));
    reader.skipTo(head.headerEnd());

    for (uint32_t i = 0; i < objects && !reader.atEnd(); ++i)
        readTrackObject(reader, *item);
    reader.skipTo(head.end());
    return item;
}

IpodDbPlaylist readPlaylist(ChunkReader& reader)
{
    IpodDbPlaylist playlist;
    const ChunkHead head = reader.readHead(tagMhyp);
    const uint32_t objects = uint32_t(reader.readInt32()); // 12
    const uint32_t entries = uint32_t(reader.readInt32()); // 16
    reader.pass(1);                                        // 20
    reader.skipTo(head.headerEnd());

    for (uint32_t i = 0; i < objects && !reader.atEnd(); ++i)
    {
        const ChunkHead object = reader.readHead(tagMhod);
        if (reader.readInt32() == 1)
        {
            reader.pass(6); // 16 .. 36
            playlist.title = reader.readText(object);
        }
        reader.skipTo(object.end());
    }

    for (uint32_t i = 0; i < entries && !reader.atEnd(); ++i)
    {
        const ChunkHead entry = reader.readHead(tagMhip);
        const uint32_t entryObjects = uint32_t(reader.readInt32()); // 12
        reader.pass(2);                                              // 16, 20
        const int32_t trackId = reader.readInt32();                  // 24
        reader.skipTo(entry.headerEnd());
        int32_t position = 0;
        for (uint32_t j = 0; j < entryObjects && !reader.atEnd(); ++j)
        {
            const ChunkHead object = reader.readHead(tagMhod);
            if (reader.readInt32() == 100)
            {
                reader.pass(2); // 16, 20
                position = reader.readInt32();
            }
            reader.skipTo(object.end());
        }
        playlist.entries.emplace_back(trackId, position);
        reader.skipTo(entry.end());
    }
    reader.skipTo(head.end());
    return playlist;
}

// What the looks at the mounts found, shared with the threads that look.
class MountLooks
{
public:
    enum Answer { NoAnswer, NoDatabase, Database };

    explicit MountLooks(int mounts) : answers(size_t(mounts), NoAnswer), waiting(mounts) {}

    void found(int mount, bool database)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            answers[size_t(mount)] = database ? Database : NoDatabase;
            --waiting;
        }
        changed.notify_all();
    }

    // The answers once every mount answered, or as they stand when wait is over.
    std::vector<Answer> waitForAnswers(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, wait, [this] { return waiting == 0; });
        return answers;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Answer> answers;
    int waiting;
};

juce::Array<juce::File> fileList(const std::vector<std::string>& paths)
{
    juce::Array<juce::File> files;
    for (const std::string& path : paths)
        files.add(juce::File(juce::String::fromUTF8(path.data(), int(path.size()))));
    return files;
}

juce::String lowerKey(const juce::File& file)
{
    return file.getFullPathName().toLowerCase();
}

} // namespace

// ---------------------------------------------------------------------------

IpodDbNode::IpodDbNode(const juce::File& volumeRoot)
    : databaseFile(volumeRoot.getChildFile("iPod_Control/iTunes/iTunesDB")), root(volumeRoot)
{
}

const IpodDbItem* IpodDbNode::findTrack(const juce::File& file)
{
    std::lock_guard<std::mutex> hold(lock);
    if (playlistIndex.empty())
    {
        // Records already handed out stay valid: a parse only happens while
        // no index exists, and no record is handed out without one.
        juce::ignoreUnused(parseLocked());
    }
    const auto found = byPath.find(lowerKey(file).toStdString());
    return found != byPath.end() ? found->second : nullptr;
}

size_t IpodDbNode::trackCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return tracks.size();
}

size_t IpodDbNode::playlistCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return playlists.size();
}

int IpodDbNode::parse()
{
    std::lock_guard<std::mutex> hold(lock);
    return parseLocked();
}

int IpodDbNode::parseLocked()
{
    // A database that gave no playlists is read again at the next lookup;
    // start from nothing so that a re-read never repeats entries.
    tracks.clear();
    playlists.clear();
    playlistIndex.clear();
    byPath.clear();

    if (!databaseFile.existsAsFile())
        return 0;
    auto file = std::make_unique<juce::FileInputStream>(databaseFile);
    if (!file->openedOk())
        return 0;
    juce::BufferedInputStream in(file.release(), 65535, true);
    return parseStream(in);
}

int IpodDbNode::parseStream(juce::InputStream& in)
{
    ChunkReader reader(in);
    try
    {
        const ChunkHead database = reader.readHead(tagMhbd);
        reader.skipTo(database.headerEnd());

        for (;;)
        {
            ChunkHead set;
            int32_t type = 0;
            try
            {
                set = reader.readHead(tagMhsd);
                type = reader.readInt32();
            }
            catch (const ZorletException&)
            {
                break;
            }
            if (type == 0)
                break;
            reader.skipTo(set.headerEnd());

            if (type == 1 || type == 2)
            {
                const ChunkHead list = reader.readHead(type == 1 ? tagMhlt : tagMhlp);
                reader.skipTo(list.headerEnd());
                for (uint32_t i = 0; i < list.totalLength && !reader.atEnd(); ++i)
                {
                    try
                    {
                        if (type == 1)
                            tracks.push_back(readTrack(reader));
                        else
                            playlists.push_back(readPlaylist(reader));
                    }
                    catch (const ZorletException&)
                    {
                        // That child is lost; the next one is tried from here.
                    }
                }
            }
            reader.skipTo(set.end());
        }
        buildIndex();
    }
    catch (const ZorletException& e)
    {
        juce::Logger::writeToLog(juce::String::fromUTF8(e.what()));
        return 0;
    }
    return int(playlistIndex.size());
}

void IpodDbNode::buildIndex()
{
    std::unordered_map<int32_t, std::vector<const IpodDbItem*>> byId;
    for (const auto& track : tracks)
        byId[track->id].push_back(track.get());

    int refused = 0;
    for (const IpodDbPlaylist& playlist : playlists)
    {
        IpodDbPlaylistIndex entry;
        entry.title = playlist.title;
        for (const auto& [trackId, position] : playlist.entries)
        {
            juce::ignoreUnused(position);
            const auto found = byId.find(trackId);
            if (found == byId.end())
                continue;
            for (const IpodDbItem* track : found->second)
            {
                // The location comes from the device: one that resolves
                // outside the volume (".." or an absolute path) names no track.
                const juce::File file = root.getChildFile(track->location);
                if (!file.isAChildOf(root))
                {
                    ++refused;
                    continue;
                }
                entry.tracks.push_back(track);
                entry.files.push_back(file);
                byPath.emplace(lowerKey(file).toStdString(), track);
            }
        }
        playlistIndex.push_back(std::move(entry));
    }
    if (refused > 0)
        juce::Logger::writeToLog("iPod database " + databaseFile.getFullPathName() + ": "
                                 + juce::String(refused) + " track locations outside the volume skipped");
}

// ---------------------------------------------------------------------------

IpodDatabase::IpodDatabase(std::chrono::milliseconds wait)
    : IpodDatabase(
          [] {
              // A file's mount is told among all of them, but only drives
              // are looked at: once a call on a share is handed to its
              // server, the kernel waits for the answer, and a server that
              // stopped answering keeps even a program that ends.
              const std::vector<vyr::platform::MountTableLine> table = vyr::platform::currentMountTable();
              std::vector<vyr::platform::MountTableLine> drives;
              std::copy_if(table.begin(), table.end(), std::back_inserter(drives), vyr::platform::isLocalDeviceMount);
              Mounts mounts{fileList(vyr::platform::mountPointsOf(table)),
                            fileList(vyr::platform::mountPointsOf(drives))};
              if (mounts.all.isEmpty())
              {
                  juce::File::findFileSystemRoots(mounts.all);
                  mounts.looked = mounts.all;
              }
              return mounts;
          }(),
          wait)
{
}

IpodDatabase::IpodDatabase(const juce::Array<juce::File>& points, std::chrono::milliseconds wait)
    : IpodDatabase(Mounts{points, points}, wait)
{
}

IpodDatabase::IpodDatabase(const Mounts& mounts, std::chrono::milliseconds wait)
{
    for (const juce::File& point : mounts.all)
        mountPoints.addIfNotAlreadyThere(point);
    juce::Array<juce::File> looked;
    for (const juce::File& point : mounts.looked)
        looked.addIfNotAlreadyThere(point);

    // Each mount is looked at on a thread of its own, so that one that does
    // not answer (a failing drive) holds neither the caller nor the
    // looks at the others. A look still waiting when the wait is over is
    // left to end by itself when its mount answers; what it finds then is
    // not taken.
    const auto looks = std::make_shared<MountLooks>(looked.size());
    for (int i = 0; i < looked.size(); ++i)
    {
        const juce::File database = looked[i].getChildFile("iPod_Control/iTunes/iTunesDB");
        try
        {
            std::thread([looks, i, database] {
                setCurrentThreadName("IpodMountLook");
                looks->found(i, database.existsAsFile());
            }).detach();
        }
        catch (const std::system_error&)
        {
            // No thread to be had: this mount is looked at here.
            looks->found(i, database.existsAsFile());
        }
    }
    const std::vector<MountLooks::Answer> answers = looks->waitForAnswers(wait);

    for (int i = 0; i < looked.size(); ++i)
    {
        if (answers[size_t(i)] == MountLooks::Database)
            volumes.push_back(std::make_unique<IpodDbNode>(looked[i]));
        else if (answers[size_t(i)] == MountLooks::NoAnswer)
        {
            vyr::platform::noteThreadGivenUp();
            juce::Logger::writeToLog("iPod databases: the mount " + looked[i].getFullPathName()
                                     + " did not answer within " + juce::String(juce::int64(wait.count()))
                                     + " ms: passed over in this run");
        }
    }
}

IpodDatabase* IpodDatabase::instance() noexcept
{
    return theDatabase.get();
}

IpodDatabase& IpodDatabase::makeInstance()
{
    return theDatabase.make();
}

void IpodDatabase::deleteInstance()
{
    theDatabase.drop();
}

std::shared_ptr<IpodDatabase> IpodDatabase::hold()
{
    return theDatabase.hold();
}

IpodDbNode* IpodDatabase::volumeOf(const juce::File& file) const
{
    if (volumes.empty())
        return nullptr;

    // A file's volume is the innermost mount point that holds it.
    const juce::File* best = nullptr;
    for (const juce::File& point : mountPoints)
        if ((file == point || file.isAChildOf(point))
            && (best == nullptr || point.getFullPathName().length() > best->getFullPathName().length()))
            best = &point;
    if (best == nullptr)
        return nullptr;

    for (const auto& volume : volumes)
        if (volume->getRoot() == *best)
            return volume.get();
    return nullptr;
}

bool IpodDatabase::isOnIpod(const juce::File& file) const
{
    return volumeOf(file) != nullptr;
}

const IpodDbItem* IpodDatabase::findTrack(const juce::File& file)
{
    IpodDbNode* volume = volumeOf(file);
    return volume != nullptr ? volume->findTrack(file) : nullptr;
}

juce::Array<juce::File> IpodDatabase::mountPointsFromMountInfo(const juce::String& mountInfo)
{
    return fileList(vyr::platform::mountPointsFromMountInfo(mountInfo.toStdString()));
}
