/*
 * Builds iPod databases in memory, writes them into a temporary folder laid out like a mounted
 * iPod, and checks which track a file path leads to. The bytes have to be on disk before an
 * IpodDatabase is made, since the making looks for databases on the given mounts. Lookups then go
 * through the parsed tracks and playlists, and a track in no playlist is not found. Damaged input
 * is parsed by a single reused node. Other tests put a file system that stops answering among the
 * mounts and run the work on a second thread, so that a blocked call fails the test rather than
 * hanging it.
 */
#include "media/IpodDatabase.h"
#include "media/TrackMetaDataCache.h"

#include "IpodDbWriter.h"
#include "MediaTestSupport.h"
#include "tests/support/StallingFileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using mediatest::JuceLogCapture;
using mediatest::TempFolder;
using mediatest::writeBytes;
using namespace ipodtest;

namespace {

// A UTF-16 unit takes two bytes, so 150 units make 300 bytes, over the 254-byte limit for a text;
// 127 units would just fit.
std::u16string longText(size_t units)
{
    return std::u16string(units, u'x');
}

// The leading numbers are id, track number, year, bit rate and tempo; the data objects' types are
// 1 title, 2 location, 3 album, 4 artist, 5 genre, 8 comment and 12 composer. Each track has its
// own purpose: the first fills the fields, the second has a title that is too long, the third is
// left out of the playlists and the fourth points outside the volume.
std::vector<std::string> sampleTracks()
{
    return {
        mhit({1, 3, 0, 256, 0,
              {mhod(1, u"Song \u00DC"), mhod(2, u":iPod_Control:Music:F01:XYZ.m4a"), mhod(3, u"Album"),
               mhod(4, u"Artist"), mhod(5, u"House"), mhod(8, u"Nice"), mhod(6, u"unused"),
               mhod(12, u"Composer", 777)}}),
        mhit({2, 1, 2004, 320, 128,
              {mhod(1, longText(150)), mhod(4, u"After Long"), mhod(2, u":iPod_Control:Music:F02:AB.mp3")}},
             244),
        mhit({3, 0, 0, 0, 0, {mhod(2, u":iPod_Control:Music:F03:unlisted.mp3")}}),
        mhit({4, 0, 0, 0, 0, {mhod(2, u":..:..:outside.mp3")}}),
    };
}

std::string sampleDatabase(bool withPlaylists = true)
{
    const std::vector<std::string> tracks = sampleTracks();
    // The section of type 3 sits between the tracks and the playlists, so the parser has to step
    // over it by its length to reach what follows.
    std::vector<std::string> sets = {mhsd(1, list("mhlt", uint32_t(tracks.size()), tracks)),
                                     mhsd(3, std::string(40, '\x33'))};
    // Each pair starts with a track id. "Library" lists tracks 2, 1 and 4, out of id order, and
    // "Other" lists track 1 a second time, so neither order nor repetition may matter. Track 3
    // appears in neither.
    if (withPlaylists)
        sets.push_back(mhsd(2, list("mhlp", 2,
                                    {mhyp(u"Library", {{2, 1}, {1, 2}, {4, 3}}), mhyp(u"Other", {{1, 1}})})));
    return mhbd(sets);
}

// Both folders lie inside one temporary folder, but only "ipod" gets the iTunes directory. It
// counts as an iPod once writeDatabase has put the file there.
class IpodDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ipod = dir.folder().getChildFile("ipod");
        plain = dir.folder().getChildFile("plain");
        ASSERT_TRUE(ipod.getChildFile("iPod_Control/iTunes").createDirectory());
        ASSERT_TRUE(plain.createDirectory());
    }

    void writeDatabase(const std::string& bytes)
    {
        writeBytes(ipod.getChildFile("iPod_Control/iTunes/iTunesDB"), bytes);
    }

    // The first mount encloses the other two, so a file on the iPod lies below two mounts at once.
    // A lookup has to settle on the one that holds a database.
    juce::Array<juce::File> mounts() const { return {dir.folder(), ipod, plain}; }

    TempFolder dir;
    juce::File ipod, plain;
};

} // namespace

TEST_F(IpodDatabaseTest, ResolvesTheTracksOfABuiltDatabase)
{
    writeDatabase(sampleDatabase());
    IpodDatabase db(mounts());
    EXPECT_EQ(db.getNumVolumes(), 1u);

    // The stored location ":iPod_Control:Music:F01:XYZ.m4a" uses colons as separators. They become
    // slashes and the leading one goes, giving a path relative to the volume.
    const juce::File song = ipod.getChildFile("iPod_Control/Music/F01/XYZ.m4a");
    EXPECT_TRUE(db.isOnIpod(song));
    const IpodDbItem* item = db.findTrack(song);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id, 1);
    EXPECT_EQ(item->title, juce::String::fromUTF8("Song \xC3\x9C"));
    EXPECT_EQ(item->location, "iPod_Control/Music/F01/XYZ.m4a");
    EXPECT_EQ(item->album, "Album");
    EXPECT_EQ(item->artist, "Artist");
    EXPECT_EQ(item->genre, "House");
    EXPECT_EQ(item->comment, "Nice");
    EXPECT_EQ(item->composer, "Composer");
    EXPECT_EQ(item->length, "777"); // the last data object's value
    EXPECT_EQ(item->trackNumber, "3");
    // Zero is treated differently by field: a year of 0 stays "0", while a tempo of 0 becomes an
    // empty text below.
    EXPECT_EQ(item->year, "0");
    EXPECT_EQ(item->bitRate, "256");
    EXPECT_EQ(item->bpm, "");

    // The device's file system ignores letter case, and so does the lookup.
    EXPECT_EQ(db.findTrack(ipod.getChildFile("IPOD_CONTROL/music/f01/xyz.M4A")), item);

    const IpodDbItem* second = db.findTrack(ipod.getChildFile("iPod_Control/Music/F02/AB.mp3"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->title, ""); // longer than 254 bytes
    // The artist object comes after the oversized title, so its arrival shows that the parser
    // skips the title by its length and carries on.
    EXPECT_EQ(second->artist, "After Long");
    EXPECT_EQ(second->bpm, "128");
    EXPECT_EQ(second->year, "2004");
}

TEST_F(IpodDatabaseTest, FilesOutsideAnIpodOrItsPlaylistsHaveNoTrack)
{
    writeDatabase(sampleDatabase());
    // The capture starts before the database is made, so that messages logged at any point from
    // then on are kept.
    JuceLogCapture log;
    IpodDatabase db(mounts());

    // This is the relative path of a track that does exist on the iPod, placed on a mount without
    // a database; a lookup that ignored the volume would find it.
    const juce::File elsewhere = plain.getChildFile("iPod_Control/Music/F01/XYZ.m4a");
    EXPECT_FALSE(db.isOnIpod(elsewhere));
    EXPECT_EQ(db.findTrack(elsewhere), nullptr);
    EXPECT_FALSE(db.isOnIpod(dir.folder().getChildFile("loose.mp3")));

    EXPECT_EQ(db.findTrack(ipod.getChildFile("iPod_Control/Music/F03/unlisted.mp3")), nullptr);
    // A location that climbs out of the volume names nothing.
    EXPECT_EQ(db.findTrack(dir.folder().getParentDirectory().getChildFile("outside.mp3")), nullptr);
    // From the iPod folder, ":..:..:outside.mp3" climbs to the parent of the temporary folder. The
    // track is in a playlist, so the location alone rules it out.
    EXPECT_TRUE(log.contains("outside the volume"));

    IpodDatabase none(juce::Array<juce::File>{plain});
    EXPECT_EQ(none.getNumVolumes(), 0u);
    EXPECT_EQ(none.findTrack(elsewhere), nullptr);
}

TEST_F(IpodDatabaseTest, EmptyTrackListLogsAndFindsNothing)
{
    // The playlist names track 1 although the track list is empty, so the parser also meets an id
    // that leads to no track.
    writeDatabase(mhbd({mhsd(1, list("mhlt", 0, {})), mhsd(2, list("mhlp", 1, {mhyp(u"P", {{1, 1}})}))}));
    JuceLogCapture log;
    IpodDatabase db(mounts());
    EXPECT_EQ(db.findTrack(ipod.getChildFile("iPod_Control/Music/F01/XYZ.m4a")), nullptr);
    // The log shows the tag as a number, not as letters. Reading "mhlt" with the first letter in
    // the lowest byte gives 0x746C686D, or 1953261677, printed directly after "for".
    const int32_t mhltValue = int32_t('m' | 'h' << 8 | 'l' << 16 | 't' << 24);
    EXPECT_TRUE(log.contains("Couldn't read IpodDB chunk size for" + juce::String(mhltValue))) << log.all();
}

TEST_F(IpodDatabaseTest, ReparsingADatabaseWithoutPlaylistsNeverDuplicates)
{
    writeDatabase(sampleDatabase(false));
    IpodDbNode node(ipod);
    const juce::File song = ipod.getChildFile("iPod_Control/Music/F01/XYZ.m4a");
    // While no playlists are known, a lookup parses the file again. The count staying at 4 shows
    // that a parse starts from empty lists; appending would give 8 on the second pass.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(node.findTrack(song), nullptr);
        EXPECT_EQ(node.trackCount(), 4u);
        EXPECT_EQ(node.playlistCount(), 0u);
    }
    // Once the device has playlists, the next lookup sees them.
    writeDatabase(sampleDatabase());
    EXPECT_NE(node.findTrack(song), nullptr);
    EXPECT_EQ(node.trackCount(), 4u);
    EXPECT_EQ(node.playlistCount(), 2u);
}

TEST_F(IpodDatabaseTest, ConcurrentFirstLookupsParseOnce)
{
    writeDatabase(sampleDatabase());
    IpodDatabase db(mounts());
    const juce::File song = ipod.getChildFile("iPod_Control/Music/F02/AB.mp3");
    std::vector<const IpodDbItem*> found(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that is not resized meanwhile, so the results
    // need no lock.
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] { found[i] = db.findTrack(song); });
    for (std::thread& t : threads)
        t.join();
    // Checked first, because eight null pointers would also be equal to one another. Equal
    // non-null pointers mean that the threads share one parsed item.
    ASSERT_NE(found[0], nullptr);
    for (const IpodDbItem* item : found)
        EXPECT_EQ(item, found[0]);
}

TEST_F(IpodDatabaseTest, TruncatedAndRandomDatabasesNeverCrash)
{
    const std::string good = sampleDatabase();
    std::vector<std::string> inputs;
    // Cuts the file at every third length, beginning with an empty one, so that it ends inside
    // headers, counts and texts alike.
    for (size_t n = 0; n < good.size(); n += 3)
        inputs.push_back(good.substr(0, n));

    // A fixed seed makes a failing input come back on the next run.
    std::mt19937 random(99);
    for (int i = 0; i < 300; ++i)
    {
        std::string bytes = good;
        // Overwrites one to eight bytes: one when i is 0, eight when i is 7, then one again. Most
        // of the structure stays valid, so the parser gets further than it would with pure noise.
        for (int flips = 0; flips < 1 + i % 8; ++flips)
            bytes[random() % bytes.size()] = char(random());
        inputs.push_back(bytes);
    }
    // Counts and lengths that claim far more than the file holds.
    std::string hugeCounts = good;
    const size_t listAt = good.find("mhlt");
    // Replaces four bytes with four, so later offsets stay put. This is the largest signed 32-bit
    // count; the two values below read as -1 and -16 when taken as signed, and can wrap when added
    // to a position.
    hugeCounts.replace(listAt + 8, 4, le32(0x7FFFFFFF));
    const size_t trackAt = good.find("mhit");
    hugeCounts.replace(trackAt + 12, 4, le32(0xFFFFFFFF));
    hugeCounts.replace(trackAt + 8, 4, le32(0xFFFFFFF0));
    inputs.push_back(hugeCounts);
    for (int i = 0; i < 50; ++i)
    {
        std::string bytes(size_t(random() % 400), '\0');
        for (char& b : bytes)
            b = char(random());
        inputs.push_back(bytes);
    }

    JuceLogCapture quiet;
    // One node parses the inputs in turn, so anything left over from a damaged file would show in
    // the next count.
    IpodDbNode node(ipod);
    for (const std::string& input : inputs)
    {
        writeDatabase(input);
        const int playlists = node.parse();
        EXPECT_GE(playlists, 0);
        // The number of tracks is bounded by the size of the file, not by the count it claims:
        // 1000 bytes allow at most 4 + 1000 / 124 = 12.
        EXPECT_LE(node.trackCount(), 4u + input.size() / 124);
    }
}

TEST(IpodMountTableTest, MountPointsComeFromTheMountTable)
{
    // The mount point is the fifth field and the file system type follows the lone dash. Spaces
    // are stored as the octal escape \040. The autofs entry and the malformed line are left out,
    // and the others keep their order.
    const juce::String table =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 25 8:17 / /media/user/MY\\040IPOD rw,nosuid shared:30 - vfat /dev/sdb1 rw\n"
        "41 25 0:40 / /mnt/auto rw - autofs systemd-1 rw\n"
        "garbage\n";
    const juce::Array<juce::File> points = IpodDatabase::mountPointsFromMountInfo(table);
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].getFullPathName(), "/proc");
    EXPECT_EQ(points[1].getFullPathName(), "/");
    EXPECT_EQ(points[2].getFullPathName(), "/media/user/MY IPOD");

    IpodDatabase scanned; // the real mount table: must simply work
    // Making an IpodDatabase directly does not register it; instance() stays null until
    // makeInstance and is null again after deleteInstance.
    EXPECT_EQ(IpodDatabase::instance(), nullptr);
    IpodDatabase& made = IpodDatabase::makeInstance();
    EXPECT_EQ(IpodDatabase::instance(), &made);
    IpodDatabase::deleteInstance();
    EXPECT_EQ(IpodDatabase::instance(), nullptr);
}

// A share that stops answering, mounted before an iPod, holds neither the
// scan for databases nor the lookups after it: the making passes over the
// share (and says so) and still finds the iPod mounted after it, also when
// it scans the process's own mount table; a lookup of a file on the share,
// as the tags of a track loaded from it ask for, answers without a call on
// the share. The share holds a database too, which is not found while it
// does not answer.
TEST_F(IpodDatabaseTest, ThreadsLookingAtAShareThatStopsAnsweringHoldNeitherTheScanNorTheLookups)
{
    writeDatabase(sampleDatabase());
    const juce::File backing = dir.folder().getChildFile("backing");
    ASSERT_TRUE(backing.getChildFile("iPod_Control/iTunes").createDirectory());
    writeBytes(backing.getChildFile("iPod_Control/iTunes/iTunesDB"), sampleDatabase());
    const juce::File mounted = dir.folder().getChildFile("share");
    testsupport::StallingFileSystem share(QString::fromStdString(backing.getFullPathName().toStdString()),
                                          QString::fromStdString(mounted.getFullPathName().toStdString()), 60);
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    // A database left over from an earlier test would already have been made before the share
    // stalled, and the second making below would prove nothing.
    ASSERT_EQ(IpodDatabase::instance(), nullptr);
    // Both paths name the same track in identical databases, so the mount is all that tells the
    // two lookups apart.
    const juce::File onShare = mounted.getChildFile("iPod_Control/Music/F01/XYZ.m4a");
    const juce::File onIpod = ipod.getChildFile("iPod_Control/Music/F01/XYZ.m4a");

    // The stall begins once the folders, the database files and the mount are in place, since
    // setting them up could otherwise be held as well.
    share.stall();
    // Off the test's thread, so that a call held by the share holds only
    // the case; the share answers, and ends the case, when one is.
    const auto offTheTestsThread = [&](const char* what, const std::function<void()>& work) {
        auto done = std::async(std::launch::async, work);
        if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
            return done.get();
        ADD_FAILURE() << what << " waited for the share that stopped answering";
        share.answer();
        // The work refers to locals of this test, so it has to finish before the helper returns.
        // The share must answer first, or this wait would not end.
        done.get();
    };
    JuceLogCapture log;
    std::unique_ptr<IpodDatabase> db;
    offTheTestsThread("the making", [&] {
        // The share comes first in the list, so reaching the iPod requires getting past it.
        db = std::make_unique<IpodDatabase>(juce::Array<juce::File>{mounted, ipod, plain});
    });
    offTheTestsThread("the making from the mount table", [] { IpodDatabase::makeInstance(); });
    ASSERT_TRUE(db);
    EXPECT_EQ(db->getNumVolumes(), 1u);
    EXPECT_TRUE(log.contains(mounted.getFullPathName() + " did not answer")) << log.all();

    struct Lookup
    {
        const char* what;
        std::function<bool()> holds;
    };
    // These run later, each on a second thread, and capture the test's locals by reference; the
    // helper waits for each before starting the next.
    const std::vector<Lookup> lookups = {
        {"a file on the share is on no iPod", [&] { return !db->isOnIpod(onShare); }},
        {"a file on the share has no track", [&] { return db->findTrack(onShare) == nullptr; }},
        {"the process's database knows no track on the share",
         [&] { return IpodDatabase::instance()->findTrack(onShare) == nullptr; }},
        {"a file on the iPod after the share is on an iPod", [&] { return db->isOnIpod(onIpod); }},
        {"its track is found", [&] { const IpodDbItem* item = db->findTrack(onIpod); return item && item->id == 1; }},
        {"a local file's tags are read with the process's database consulted",
         [&] {
             // This file is not created here, so the expected artist is simply its name without
             // the extension.
             TrackMetaDataCache cache;
             return cache.record(plain.getChildFile("loose.mp3"))[TrackMetaData::Artist] == "loose";
         }},
    };
    for (const Lookup& lookup : lookups)
        offTheTestsThread(lookup.what, [&] { EXPECT_TRUE(lookup.holds()) << lookup.what; });

    // The share answers again before the process's database is deleted and the mount taken down,
    // so neither step can be held by it.
    share.answer();
    IpodDatabase::deleteInstance();
}

// The database made from the process's own mount table looks for iPods on
// drives alone: a share (sshfs and the like) is never asked, stalled or not,
// since a call its server does not answer would keep the program from
// ending; a drive, even one served through FUSE, is looked at, and passed
// over when it does not answer.
TEST_F(IpodDatabaseTest, TheMountTableIsLookedAtForDrivesAloneNeverForShares)
{
    struct Case
    {
        const char* what;
        testsupport::StallingServer server;
        bool lookedAt;
    };
    // Both entries are served by the same stalling file system; they differ in source and type,
    // and that alone has to decide whether the mount is looked at.
    const Case cases[] = {
        {"a network share", {"dj@studio:/music", "sshfs", true}, false},
        {"a drive served through FUSE", {"/dev/vesklin-stall", "exfat", true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const juce::File backing = dir.folder().getChildFile("backing");
        ASSERT_TRUE(backing.getChildFile("iPod_Control/iTunes").createDirectory());
        writeBytes(backing.getChildFile("iPod_Control/iTunes/iTunesDB"), sampleDatabase());
        const juce::File mounted = dir.folder().getChildFile("mounted");
        // The mount lives for one pass of the loop, so the next case can use the same folder with
        // a different source and type.
        testsupport::StallingFileSystem share(QString::fromStdString(backing.getFullPathName().toStdString()),
                                              QString::fromStdString(mounted.getFullPathName().toStdString()), 60,
                                              c.server);
        if (!share.mounted())
            GTEST_SKIP() << "no stalling file system here: " << share.why();
        share.stall();
        JuceLogCapture log;
        std::unique_ptr<IpodDatabase> db;
        // Without a list of mounts the constructor reads the machine's own table. Its real drives
        // may be included, so no number of volumes is checked here.
        auto made = std::async(std::launch::async, [&] { db = std::make_unique<IpodDatabase>(); });
        // The order matters: the verdict is taken while the share is still silent, then the share
        // answers, and only then is the result collected. Collecting it first could block for
        // good.
        const bool madeInTime = made.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        share.answer();
        made.get();
        EXPECT_TRUE(madeInTime) << "the making waited for the share";
        // The number of held calls shows whether the mount was touched: zero for the network
        // share, at least one for the drive. Timing alone could not tell a quick refusal from a
        // mount that was never asked.
        EXPECT_EQ(share.waited() > 0, c.lookedAt) << share.waited() << " calls waited";
        EXPECT_EQ(log.contains(mounted.getFullPathName() + " did not answer"), c.lookedAt) << log.all();
        // The share answers by now and does hold a database, yet it stays unknown: the lookup goes
        // by what was found at the making.
        EXPECT_FALSE(db->isOnIpod(mounted.getChildFile("iPod_Control/Music/F01/XYZ.m4a")));
    }
}
