#pragma once
// The music databases of iPods mounted as drives ("iPod_Control/iTunes/iTunesDB",
// read only): which files lie on an iPod, and the track record that describes
// such a file.
//
//   if (const IpodDbItem* item = IpodDatabase::instance()->findTrack(file))
//       tags[TrackMetaData::Title] = item->title;
//
// The volumes are found once, at construction, among the mounted file
// systems of the machine's own devices (an iPod is a drive; a network share
// or a FUSE server with no device behind it is never looked at, as a call
// its server does not answer would keep the program from ending): each
// mount is looked at on a thread of its own, and one that has not answered
// within the construction's wait (a drive that stopped answering) is passed
// over for the run, with a log line, so that it holds the start no longer
// than that. Lookups go by the file's path alone and touch only the volumes
// found. A volume's database is parsed at its first lookup, under that
// volume's lock; once it has yielded playlists it is kept as it stands, so
// the records handed out stay valid until the database object is deleted. isOnIpod and findTrack are safe on any thread.

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

struct IpodDbItem
{
    int32_t id = 0;
    juce::String title, location, artist, genre, comment, composer;
    juce::String length;
    juce::String album;
    juce::String trackNumber, bpm, bitRate, year;
};

struct IpodDbPlaylist
{
    juce::String title;
    std::vector<std::pair<int32_t, int32_t>> entries; // track id, position
};

struct IpodDbPlaylistIndex
{
    juce::String title;
    std::vector<const IpodDbItem*> tracks; // owned by the volume
    std::vector<juce::File> files;         // the file of each track, same index
};

// One iPod volume and its parsed database.
class IpodDbNode
{
public:
    explicit IpodDbNode(const juce::File& root);

    const juce::File& getRoot() const noexcept { return root; }
    const juce::File& getDatabaseFile() const noexcept { return databaseFile; }

    // The record of the track whose file is file (compared ignoring letter
    // case, as on the device's own file system), or none. Parses the
    // database first when no playlist index has been built yet.
    const IpodDbItem* findTrack(const juce::File& file);

    // Rebuilds everything from the database file; answers the number of
    // playlists indexed. findTrack calls it when needed.
    int parse();

    // For inspection (tests): the state after the last parse.
    size_t trackCount();
    size_t playlistCount();

private:
    int parseLocked();
    int parseStream(juce::InputStream& in);
    void buildIndex();

    const juce::File databaseFile;
    const juce::File root;

    std::mutex lock; // guards everything below
    std::vector<IpodDbPlaylistIndex> playlistIndex;
    std::vector<std::unique_ptr<IpodDbItem>> tracks;
    std::vector<IpodDbPlaylist> playlists;
    // Lower-cased full path -> the first indexed track with that file.
    std::unordered_map<std::string, const IpodDbItem*> byPath;
};

class IpodDatabase
{
public:
    // How long the construction waits for the mounts to answer: a local
    // disk answers in milliseconds, and a start waits no longer than this
    // for a drive that does not.
    static constexpr std::chrono::milliseconds MountWait{1000};

    // Scans the mounted file systems of local devices.
    explicit IpodDatabase(std::chrono::milliseconds wait = MountWait);
    // Scans each of the given mount points (a snapshot of the mount table).
    explicit IpodDatabase(const juce::Array<juce::File>& mountPoints, std::chrono::milliseconds wait = MountWait);

    IpodDatabase(const IpodDatabase&) = delete;
    IpodDatabase& operator=(const IpodDatabase&) = delete;

    // The process-wide database: none before makeInstance, none after deleteInstance.
    static IpodDatabase* instance() noexcept;
    static IpodDatabase& makeInstance();
    // Lets the database go: at once, or once the last hold on it goes.
    static void deleteInstance();
    // The database, held for a reading that may outlast the engine.
    static std::shared_ptr<IpodDatabase> hold();

    // True when the mount point that holds file is a known iPod volume.
    bool isOnIpod(const juce::File& file) const;
    const IpodDbItem* findTrack(const juce::File& file);

    size_t getNumVolumes() const noexcept { return volumes.size(); }

    // The mount points listed in a /proc/self/mountinfo text.
    static juce::Array<juce::File> mountPointsFromMountInfo(const juce::String& mountInfo);

private:
    struct Mounts
    {
        juce::Array<juce::File> all;    // tell which mount holds a file
        juce::Array<juce::File> looked; // are scanned for a database
    };
    IpodDatabase(const Mounts& mounts, std::chrono::milliseconds wait);

    IpodDbNode* volumeOf(const juce::File& file) const;

    juce::Array<juce::File> mountPoints;
    std::vector<std::unique_ptr<IpodDbNode>> volumes;
};
