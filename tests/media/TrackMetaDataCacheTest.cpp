// The process's cache of track tags: served from analysis files, read from
// the audio file once and written back, guarded for several threads.
#include "AudioFixtures.h"
#include "MediaTestSupport.h"
#include "TaggedFixtures.h"

#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "media/TrackMetaDataCache.h"
#include "media/Utf16Units.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Takes the path as UTF-8; JUCE's plain constructor from a char pointer is meant for ASCII.
juce::File fileOf(const std::string& path)
{
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

juce::String u(const char* s)
{
    return juce::String::fromUTF8(s);
}

// Writes the version in the machine's byte order, a byte 1, and then each string with a zero byte
// after it. The file lies beside the track, with ".zad" added to the full name: "served.mp3.zad".
void writeZad(const juce::File& track, int32_t version, const std::vector<std::string>& strings)
{
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &version, 4);
    bytes += '\x01';
    for (const std::string& s : strings) {
        bytes += vyr::utf16::encodeUnitwise(juce::String::fromUTF8(s.c_str()));
        bytes += '\0';
    }
    mediatest::writeBytes(juce::File(track.getFullPathName() + ".zad"), bytes);
}

// Counts the opens of one file, by any process and any user, root included:
// a test that must prove a file was never opened cannot rely on permissions.
class OpenCounter
{
public:
    // Watching starts here, so opens made earlier, while the test prepares its file, are not
    // counted. The file must already exist. The descriptor is non-blocking so that count() returns
    // when no event is waiting.
    explicit OpenCounter(const juce::File& file) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, file.getFullPathName().toRawUTF8(), IN_OPEN), 0);
    }
    ~OpenCounter() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The opens so far.
    int count()
    {
        // The events are read in place from this buffer, so it needs their alignment.
        alignas(inotify_event) char buffer[4096];
        // Reads until the queue is empty, when read returns -1 and the loop ends.
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            // One read can return several events, each a header followed by len bytes of name, so
            // the step differs from event to event.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The kernel can queue events that were not asked for, such as a queue overflow;
                // they do not count as opens.
                m_opens += (event->mask & IN_OPEN) != 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_opens;
    }

private:
    int m_fd;
    // Kept between calls, so count() returns a running total. The kernel merges identical events
    // that are still unread, so several opens may count as one; only zero against more than zero
    // is meaningful.
    int m_opens = 0;
};

// Each test has its own cache object instead of the process's instance, so it starts with no
// records.
class TrackMetaDataCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        system = std::make_unique<FModSystem>();
        store = &PeakFileStore::makeInstance();
    }
    void TearDown() override { PeakFileStore::deleteInstance(); }

    static juce::File zadOf(const juce::File& track) { return juce::File(track.getFullPathName() + ".zad"); }

    std::unique_ptr<FModSystem> system;
    // Borrowed from the process's store, and invalid once TearDown has deleted it.
    PeakFileStore* store = nullptr;
    TrackMetaDataCache cache;
};

} // namespace

TEST_F(TrackMetaDataCacheTest, RecentAnalysisFileIsServedWithoutOpeningTheAudio)
{
    // A tagged track whose analysis file leaves two texts empty: reading the
    // audio could only fill them, and every open of it is counted.
    const juce::File track = fileOf(tagged::taggedCopy("MP3", "served.mp3", tagged::sampleTags()));
    // Each stored text differs from the audio's tag or is empty: key and genre are blank here but
    // "Am" and "House" in the MP3. A value taken from the audio would therefore show.
    writeZad(track, 11, {"Zed", "Zong", "Zalbum", "1", "128.0", "", "", "1000", "c", "MP3", "320", "2020", "Zlab"});
    const std::string before = mediatest::bytesOf(zadOf(track));
    OpenCounter opens(track);
    const TrackMetaData r = cache.record(track);
    const char* expected[13] = {"Zed", "Zong", "Zalbum", "1", "128.0", "", "", "1000", "c", "MP3", "320", "2020", "Zlab"};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(r[i], expected[i]) << i;
    // A record served from an analysis file carries the full path as its file name; one read from
    // the audio carries the bare name.
    EXPECT_EQ(r[TrackMetaData::FileName], track.getFullPathName());
    EXPECT_EQ(cache.field(track, 1), "Zong");
    EXPECT_EQ(opens.count(), 0) << "the audio file was opened";
    EXPECT_EQ(mediatest::bytesOf(zadOf(track)), before); // nothing written

    // The count sees the opens of a track the cache must read.
    const juce::File fresh = fileOf(tagged::taggedCopy("MP3", "unserved.mp3", tagged::sampleTags()));
    OpenCounter freshOpens(fresh);
    EXPECT_EQ(cache.record(fresh)[TrackMetaData::Genre], "House");
    // Proves that the counter works, without which the zero above would mean little.
    EXPECT_GT(freshOpens.count(), 0);
}

TEST_F(TrackMetaDataCacheTest, TrackWithoutAnalysisFileIsReadAndWrittenBack)
{
    const juce::File track = fileOf(tagged::taggedCopy("MP3", "fresh.mp3", tagged::sampleTags()));
    // Without this the record could come from an analysis file left beside the track.
    ASSERT_FALSE(zadOf(track).exists());
    const TrackMetaData r = cache.record(track);
    EXPECT_EQ(r[TrackMetaData::Artist], u("Björk Ōtomo"));
    EXPECT_EQ(r[TrackMetaData::Title], u("Tōkyō Nächte – 東京"));
    EXPECT_EQ(r[TrackMetaData::Album], u("Ünïcødé Sessions"));
    EXPECT_EQ(r[TrackMetaData::Comment], u("Ça va très bien"));
    EXPECT_EQ(r[TrackMetaData::TrackNumber], "7");
    EXPECT_EQ(r[TrackMetaData::Genre], "House");
    EXPECT_EQ(r[TrackMetaData::Type], "MP3");
    EXPECT_EQ(r[TrackMetaData::Year], "2011");
    // Accepts 182 to 202, as the average rate of an encoded file need not be exactly its nominal
    // one.
    EXPECT_NEAR(r[TrackMetaData::Bitrate].getIntValue(), 192, 10);
    EXPECT_EQ(r[TrackMetaData::FileName], "fresh.mp3");

    ASSERT_TRUE(zadOf(track).existsAsFile());
    TrackMetaData stored;
    // readTags returns the version of the file it read, so 11 shows that the current layout was
    // written.
    EXPECT_EQ(store->readTags(track.getFullPathName(), stored), 11);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(stored[i], r[i]) << i;

    // Once per process: a changed file is not read again.
    zadOf(track).deleteFile();
    cache.record(track);
    EXPECT_FALSE(zadOf(track).exists());
}

TEST_F(TrackMetaDataCacheTest, SourcesNeverBlankATextAnEarlierSourceFound)
{
    // An Ogg file: the decoder's tags give title and artist; the genre
    // source finds no genre and must not blank the one the decoder found.
    tagged::Tags t;
    // Only title and artist are tagged; genre and label stay unset so that no source can supply
    // them.
    t.title = "Ogg Title";
    t.artist = "Ogg Artist";
    const juce::File ogg = fileOf(tagged::taggedCopy("OGG", "merge.ogg", t));
    TrackMetaData r;
    // Filled in beforehand, as if an earlier source had found them.
    r[TrackMetaData::Genre] = "Kept";
    r[TrackMetaData::Label] = "Kept Label";
    EXPECT_TRUE(readTrackMetaData(ogg, r));
    EXPECT_EQ(r[TrackMetaData::Title], "Ogg Title");
    EXPECT_EQ(r[TrackMetaData::Artist], "Ogg Artist");
    EXPECT_EQ(r[TrackMetaData::Genre], "Kept");
    EXPECT_EQ(r[TrackMetaData::Label], "Kept Label");
    EXPECT_EQ(r[TrackMetaData::FileName], "merge.ogg");
}

// The artist falls back to the file name without its extension, while the title stays empty.
TEST_F(TrackMetaDataCacheTest, UntaggedTrackIsNamedAfterItsFile)
{
    const juce::File wav = fileOf(fixtures::copyOf("WAV16", "No Tags Here.wav"));
    const TrackMetaData r = cache.record(wav);
    EXPECT_EQ(r[TrackMetaData::Artist], "No Tags Here");
    EXPECT_EQ(r[TrackMetaData::Title], "");
    EXPECT_EQ(r[TrackMetaData::Type], "WAV");
}

TEST_F(TrackMetaDataCacheTest, AacFileTakesItsTagsFromTheAacReader)
{
    // Opened for its tags only, an M4A gives TagReader no key, tempo or label, as its own test
    // shows. Here all three must arrive.
    const juce::File m4a = fileOf(tagged::taggedCopy("M4A", "cache.m4a", tagged::sampleTags()));
    const TrackMetaData r = cache.record(m4a);
    EXPECT_EQ(r[TrackMetaData::Title], u("Tōkyō Nächte – 東京"));
    EXPECT_EQ(r[TrackMetaData::Key], "Am");
    EXPECT_EQ(r[TrackMetaData::Bpm], "128");
    EXPECT_EQ(r[TrackMetaData::Label], u("Étiquette"));
    EXPECT_EQ(r[TrackMetaData::Type], "M4A");
    EXPECT_GT(r[TrackMetaData::Bitrate].getIntValue(), 0);
    EXPECT_EQ(r[TrackMetaData::FileName], "cache.m4a");
}

TEST_F(TrackMetaDataCacheTest, OlderAnalysisFileKeepsItsTagsAndGainsTheNewFields)
{
    const juce::File track = fileOf(tagged::taggedCopy("MP3", "older.mp3", tagged::sampleTags()));
    // Version 5 stores fields 0 to 8 only.
    writeZad(track, 5, {"Old Artist", "Old Title", "", "", "125.0", "", "", "", ""});
    // The nine stored strings win, while year, type and bit rate, which version 5 does not hold,
    // are filled in from the audio.
    const TrackMetaData r = cache.record(track);
    EXPECT_EQ(r[TrackMetaData::Artist], "Old Artist");
    EXPECT_EQ(r[TrackMetaData::Title], "Old Title");
    EXPECT_EQ(r[TrackMetaData::Bpm], "125.0");
    EXPECT_EQ(r[TrackMetaData::Album], ""); // stored empty: kept as stored
    EXPECT_EQ(r[TrackMetaData::Year], "2011");
    EXPECT_EQ(r[TrackMetaData::Type], "MP3");
    EXPECT_GT(r[TrackMetaData::Bitrate].getIntValue(), 0);
    // The full path, as for a record served from a current analysis file.
    EXPECT_EQ(r[TrackMetaData::FileName], track.getFullPathName());
    TrackMetaData stored;
    // The completed record was written back in the current layout.
    EXPECT_EQ(store->readTags(track.getFullPathName(), stored), 11); // upgraded
    EXPECT_EQ(stored[TrackMetaData::Year], "2011");
}

TEST_F(TrackMetaDataCacheTest, AudioCdTrackIsNamedWithoutTouchingFiles)
{
    // No such file is needed: the lower-case extension alone selects this path, and the name gives
    // the artist.
    const juce::File cd("/dev/sr0/Track01.cda");
    const TrackMetaData r = cache.record(cd);
    EXPECT_EQ(r[TrackMetaData::Artist], "Track01");
    EXPECT_EQ(r[TrackMetaData::FileName], "/dev/sr0/Track01.cda");
    // ".CDA" is not an audio-CD track: it is read like any other file.
    mediatest::TempFolder folder;
    // The file is never created in the folder, so an unreadable track still gets a record named
    // after it. The bare file name shows that it took the ordinary route.
    const TrackMetaData other = cache.record(juce::File(folder.path("Track02.CDA")));
    EXPECT_EQ(other[TrackMetaData::Artist], "Track02");
    EXPECT_EQ(other[TrackMetaData::FileName], "Track02.CDA");
}

TEST_F(TrackMetaDataCacheTest, SetFieldOnlyChangesExistingRecordsAndWritesChanges)
{
    const juce::File track = fileOf(fixtures::writeRandom("set-field.mp3", 2000, 9));
    // The track has no record yet, so the call must neither create one nor write an analysis file,
    // although writing is asked for.
    cache.setField(track, 1, "Nope", true);
    EXPECT_FALSE(cache.contains(track));
    EXPECT_FALSE(zadOf(track).exists());

    writeZad(track, 11, {"A", "T", "", "", "", "", "", "", "", "", "", "", ""});
    // The lookup creates the record; from here on setField has something to change.
    EXPECT_EQ(cache.field(track, 1), "T");
    const std::string before = mediatest::bytesOf(zadOf(track));
    cache.setField(track, 1, "T", true); // same text: nothing written
    EXPECT_EQ(mediatest::bytesOf(zadOf(track)), before);
    cache.setField(track, 1, "New", false); // not written back
    EXPECT_EQ(mediatest::bytesOf(zadOf(track)), before);
    EXPECT_EQ(cache.field(track, 1), "New");
    // Writing saves the whole record, so the title "New", until now only in memory, reaches the
    // file together with the artist.
    cache.setField(track, 0, u("Ärtist"), true);
    TrackMetaData stored;
    store->readTags(track.getFullPathName(), stored);
    EXPECT_EQ(stored[TrackMetaData::Artist], u("Ärtist"));
    EXPECT_EQ(stored[TrackMetaData::Title], "New");

    // Indices outside the record are refused.
    mediatest::JuceLogCapture log;
    // Index 14 is the first one past the record, and -1 lies before it; both answer empty text.
    EXPECT_EQ(cache.field(track, 14), "");
    EXPECT_EQ(cache.field(track, -1), "");
    cache.setField(track, 14, "x", true);
    EXPECT_TRUE(log.contains("no field 14"));
    // The refused call left the record as it was.
    EXPECT_EQ(cache.record(track)[TrackMetaData::Artist], u("Ärtist"));
}

TEST_F(TrackMetaDataCacheTest, MarkIsKeptPerRecord)
{
    // Audio-CD names need no files on disk, so only the records themselves matter here.
    const juce::File a("/nowhere/a.cda"), b("/nowhere/b.cda");
    EXPECT_FALSE(cache.isMarked(a));
    // mark() also creates the record when there is none and returns it with the flag set.
    EXPECT_TRUE(cache.mark(a).cacheMark);
    EXPECT_TRUE(cache.isMarked(a));
    EXPECT_FALSE(cache.isMarked(b));
}

TEST_F(TrackMetaDataCacheTest, ProcessInstanceIsMadeOnce)
{
    // Holds only while no other test in this process leaves an instance behind, so whoever makes
    // one must delete it.
    EXPECT_EQ(TrackMetaDataCache::instance(), nullptr);
    TrackMetaDataCache& made = TrackMetaDataCache::makeInstance();
    // A second call returns the same object and does not replace it.
    EXPECT_EQ(&TrackMetaDataCache::makeInstance(), &made);
    EXPECT_EQ(TrackMetaDataCache::instance(), &made);
    TrackMetaDataCache::deleteInstance();
    EXPECT_EQ(TrackMetaDataCache::instance(), nullptr);
}

// Four threads look up the same eight tracks while also changing titles. Only titles change, so
// the artist check holds in whatever order the threads run.
TEST_F(TrackMetaDataCacheTest, ConcurrentLookupsAgreeOnOneRecord)
{
    std::vector<juce::File> tracks;
    for (int i = 0; i < 8; ++i) {
        const juce::File f = fileOf(fixtures::writeRandom("thread-" + std::to_string(i) + ".mp3", 500, unsigned(i)));
        // Each track gets an analysis file, because its random bytes hold no tags to read.
        writeZad(f, 11, {"Artist " + std::to_string(i), "T", "", "", "", "", "", "", "", "", "", "", ""});
        tracks.push_back(f);
    }
    std::vector<std::thread> threads;
    // The lambda copies t, since the loop changes it while threads run; the tracks and the cache
    // are shared by reference.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t]() {
            for (int round = 0; round < 50; ++round)
                for (size_t i = 0; i < tracks.size(); ++i) {
                    // Each thread starts at a different track, so they overlap on different ones:
                    // for t = 3 and i = 6 the index is 9 % 8 = 1.
                    const juce::File& f = tracks[(i + size_t(t)) % tracks.size()];
                    // Each thread writes in five of its fifty rounds; thread 2 does so in rounds
                    // 2, 12, 22, 32 and 42. The new title stays in memory.
                    if (round % 10 == t)
                        cache.setField(f, 1, "Title " + juce::String(round), false);
                    EXPECT_TRUE(cache.field(f, 0).startsWith("Artist "));
                }
        });
    // The threads use this function's locals, so they must end before it does and before the
    // records are counted.
    for (auto& th : threads)
        th.join();
    // Eight records for eight tracks: threads racing on a first lookup must not add a second one.
    EXPECT_EQ(cache.size(), tracks.size());
}
