/*
 * Pins down the analysis file that PeakFileStore keeps beside a track: a version, a tag flag,
 * zero-ended tag strings and a binary analysis block. Expected files are put together byte by byte
 * with local helpers and compared with what the store writes, or written to disk for the store to
 * read. Tags and analysis have separate writers that share one file, so much of the checking is
 * that each writer keeps the other's part. The remaining tests cover old versions, damaged
 * content, files that cannot be read or replaced, and two processes writing at once.
 */
#include "media/PeakFileStore.h"

#include "media/BeatAnalysisData.h"

#include "tests/support/DropPrivileges.h"
#include "tests/support/WatchedPipe.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using mediatest::bytesOf;
using mediatest::JuceLogCapture;
using mediatest::TempFolder;
using mediatest::writeBytes;

namespace {

// Byte builders written independently of the store, so that the expected
// files below say what the format is rather than what the code does.
std::string le32(int32_t v)
{
    std::string s(4, '\0');
    // The cast to unsigned comes before the shift, so a negative value gives its two's complement
    // bytes: -1 becomes four 0xFF bytes.
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((uint32_t(v) >> (8 * i)) & 0xFF);
    return s;
}

// The terminator is added by hand because building a std::string from a C string drops it, and in
// the file it is what separates one tag from the next.
std::string text(const char* utf8)
{
    return std::string(utf8) + '\0';
}

// Layout: tempo at byte 0, loop start, loop end and cue from 8, five quick cues from 20, the
// overview size at 40 and its floats from 44. The size counts bytes, not values: two floats store
// 8 and make a block of 52 bytes.
std::string analysisBlock(double tempo, int32_t loopStart, int32_t loopEnd, int32_t cue,
                          const std::array<int32_t, 5>& quickCues, const std::vector<float>& overview)
{
    std::string s(8, '\0');
    std::memcpy(&s[0], &tempo, 8); // little-endian host
    s += le32(loopStart) + le32(loopEnd) + le32(cue);
    for (int32_t q : quickCues)
        s += le32(q);
    s += le32(int32_t(overview.size() * 4));
    for (float f : overview)
    {
        char b[4];
        std::memcpy(b, &f, 4);
        s.append(b, 4);
    }
    return s;
}

juce::MemoryBlock toBlock(const std::string& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

std::string fromBlock(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Fills the fields in index order. The last value, the file name, has no counterpart in
// sampleTagBytes because the file does not hold it.
TrackMetaData sampleTags()
{
    TrackMetaData t;
    const char* values[] = {"\xC3\x84rtist", "Title \xF0\x9F\x98\x80", "Album", "7", "120", "Am", "House",
                            "180000", "c1&/%c2", "MP3", "320", "2011", "Lbl", "ignored.mp3"};
    for (int i = 0; i < TrackMetaData::NumFields; ++i)
        t[i] = juce::String::fromUTF8(values[i]);
    return t;
}

const std::string sampleBlock = analysisBlock(128.0, 0, 44100, 0, {-1, -1, -1, -1, -1}, {0.5f, 0.25f});

// Tags as a version-11 file holds them: each 16-bit unit encoded by itself,
// so the emoji is a surrogate pair of three-byte sequences.
std::string sampleTagBytes(const char* bpm)
{
    // The tempo text is a parameter because it depends on the last writer: writeTags stores the
    // "120" of sampleTags, while writeAnalysis puts its own tempo there, such as "128.0".
    return text("\xC3\x84rtist") + text("Title \xED\xA0\xBD\xED\xB8\x80") + text("Album") + text("7")
           + text(bpm) + text("Am") + text("House") + text("180000") + text("c1&/%c2") + text("MP3")
           + text("320") + text("2011") + text("Lbl");
}

// The defaults stand for nothing read: a file too short for version and flag keeps version 0 and
// flag -1, neither of which a current file has.
struct ParsedFile
{
    int32_t version = 0;
    int flag = -1;
    int strings = 0;
    bool blockValid = false;
};

// An independent reader: 13 strings, then a block whose overview count
// matches its size exactly.
ParsedFile parseCurrent(const std::string& bytes)
{
    ParsedFile p;
    // Four bytes of version and one of flag are the least a file can hold.
    if (bytes.size() < 5)
        return p;
    std::memcpy(&p.version, bytes.data(), 4);
    p.flag = uint8_t(bytes[4]);
    size_t pos = 5;
    if (p.flag == 1)
        for (; p.strings < 13; ++p.strings)
        {
            const size_t zero = bytes.find('\0', pos);
            // A missing terminator ends the parse with the strings counted so far and blockValid
            // still false.
            if (zero == std::string::npos)
                return p;
            pos = zero + 1;
        }
    // Cannot wrap around: pos starts at 5 in a file of at least 5 bytes, and later stands at most
    // one past a terminator that was found.
    const size_t rest = bytes.size() - pos;
    if (rest >= 44)
    {
        int32_t n = 0;
        std::memcpy(&n, bytes.data() + pos + 40, 4);
        // The sign is checked before the cast, since a negative count would turn into a huge
        // size_t. For two floats the test is 8 + 44 == 52.
        p.blockValid = n >= 0 && n % 4 == 0 && size_t(n) + 44 == rest;
    }
    return p;
}

// Every test gets a fresh folder and a store of its own instead of the shared instance. The track
// itself is never created: the store works from its path alone, and the only files in the folder
// are those a test or the store writes.
class PeakFileStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    juce::String track(const juce::String& name = "Track.mp3") const { return dir.path(name); }
    juce::File zad(const juce::String& name = "Track.mp3") const { return juce::File(track(name) + ".zad"); }

    TempFolder dir;
    PeakFileStore store;
};

} // namespace

// The suffix follows the whole name and does not replace the extension. Otherwise Track.mp3 and
// Track.wav in one folder would share a single analysis file.
TEST_F(PeakFileStoreTest, PathsAppendTheSuffixWhateverTheExtension)
{
    EXPECT_EQ(peakFilePathFor("/m/Track.mp3"), "/m/Track.mp3.zad");
    EXPECT_EQ(PeakFileStore::peakFilePath("/m/Track"), "/m/Track.zad");
    EXPECT_NE(peakFilePathFor("/m/Track.mp3"), peakFilePathFor("/m/Track.wav"));
}

// The tags go in with "120" as tempo text, and the analysis write that follows changes it to
// "128.0" in the stored tags. That is why both the expected bytes and the expected record differ
// from sampleTags in this field.
TEST_F(PeakFileStoreTest, WritesAndReadsTheGoldenVersion11File)
{
    store.writeTags(track(), sampleTags());
    store.writeAnalysis(track(), toBlock(sampleBlock), 128.0);

    const std::string expected = le32(11) + '\x01' + sampleTagBytes("128.0") + sampleBlock;
    EXPECT_EQ(bytesOf(zad()), expected);
    EXPECT_FALSE(juce::File(track() + ".zad.lck").exists());

    TrackMetaData read;
    // Set beforehand so that the comparison below shows a successful read clearing it.
    read.cacheMark = true;
    read[TrackMetaData::FileName] = "kept";
    EXPECT_EQ(store.readTags(track(), read), 11);
    TrackMetaData want = sampleTags();
    want[TrackMetaData::Bpm] = "128.0";
    want[TrackMetaData::FileName] = "kept";
    EXPECT_EQ(read, want); // the cache mark was cleared, the file name untouched

    int version = 0;
    EXPECT_EQ(fromBlock(store.readAnalysis(track(), version)), sampleBlock);
    EXPECT_EQ(version, 11);
}

TEST_F(PeakFileStoreTest, TagsAndBlockInOneWriteGiveTheFileOfTwoWrites)
{
    TrackMetaData tags = sampleTags();
    // The combined write takes no tempo of its own, so the text that writeAnalysis would have
    // produced is put into the tags here.
    tags[TrackMetaData::Bpm] = "128.0";
    // An older block with other values in every field, so any part of it that survived the
    // combined write would show in the bytes.
    store.writeAnalysis(track(), toBlock(analysisBlock(90.0, 1, 2, 3, {4, 5, 6, 7, 8}, {0.5f})), 90.0);
    store.writeTagsAndAnalysis(track(), tags, toBlock(sampleBlock));
    EXPECT_EQ(bytesOf(zad()), le32(11) + '\x01' + sampleTagBytes("128.0") + sampleBlock);
}

// Writing only the new part of a file that cannot be read would cost the
// other part.
TEST_F(PeakFileStoreTest, FolderInThePlaceOfTheFileIsLeftAsItIs)
{
    // The name exists but cannot be read as a file. A store that took this for a missing file
    // would go on to write a new one in its place.
    ASSERT_TRUE(zad().createDirectory());
    {
        JuceLogCapture log;
        store.writeTags(track(), sampleTags());
        store.writeAnalysis(track(), toBlock(sampleBlock), 120.0);
        EXPECT_TRUE(log.contains("Analysis file " + zad().getFullPathName() + ": cannot be read, left as it is"));
    }
    EXPECT_TRUE(zad().isDirectory());
}

// A named pipe under the analysis file's name: never opened for reading
// (that would wait for a writer), never written over.
TEST_F(PeakFileStoreTest, PipeInThePlaceOfTheFileIsLeftAsItIs)
{
    testsupport::WatchedPipe pipe(zad().getFullPathName().toStdString());
    ASSERT_TRUE(pipe.valid());
    {
        JuceLogCapture log;
        store.writeTags(track(), sampleTags());
        TrackMetaData read;
        EXPECT_EQ(store.readTags(track(), read), 0);
        EXPECT_TRUE(log.contains("Analysis file " + zad().getFullPathName() + ": cannot be read, left as it is"));
    }
    EXPECT_EQ(pipe.readersLetGo(), 0);
    // A replacement by rename would leave a regular file under this name, so the file type is
    // checked as well as the name.
    struct stat st;
    ASSERT_EQ(::stat(zad().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Mode 0200 lets the owner write but not read, so a writer that ignored the failed read could go
// on and lose the other part. Root is not bound by mode bits, hence the run without privileges.
TEST_F(PeakFileStoreTest, FileWithoutReadPermissionKeepsBothParts)
{
    const std::string content = le32(11) + '\x01' + sampleTagBytes("128.0") + sampleBlock;
    writeBytes(zad(), content);
    ASSERT_EQ(::chmod(zad().getFullPathName().toRawUTF8(), 0200), 0);
    const std::string failed = testsupport::runUnprivileged(
        {dir.folder().getFullPathName().toStdString()}, [&]() -> std::string {
            // Checks the premise first: if the file can still be read, the rest proves nothing.
            // The outcome travels back as text, and an empty string means success.
            if (zad().loadFileAsString().isNotEmpty())
                return "the file can be read";
            JuceLogCapture quiet;
            store.writeTags(track(), TrackMetaData());
            store.writeAnalysis(track(), juce::MemoryBlock(), 1.0);
            return "";
        });
    ::chmod(zad().getFullPathName().toRawUTF8(), 0644);
    EXPECT_EQ(failed, "");
    EXPECT_EQ(bytesOf(zad()), content);
}

TEST_F(PeakFileStoreTest, EachWriterKeepsTheOtherBlock)
{
    // Analysis first: no tags yet, so none are invented.
    store.writeAnalysis(track(), toBlock(sampleBlock), 97.5);
    // The flag is added as a char, which puts a real zero byte into the string. A string literal
    // holding only a zero would add nothing.
    EXPECT_EQ(bytesOf(zad()), le32(11) + '\x00' + sampleBlock);

    store.writeTags(track(), sampleTags());
    // The tempo text is "120" although the block says 128: writeTags stores the tags as given and
    // does not look into the block.
    EXPECT_EQ(bytesOf(zad()), le32(11) + '\x01' + sampleTagBytes("120") + sampleBlock);

    // An empty overview is allowed: its size field is 0 and the block ends after 44 bytes.
    const std::string newBlock = analysisBlock(97.5, 10, 20, 30, {1, 2, 3, 4, 5}, {});
    store.writeAnalysis(track(), toBlock(newBlock), 97.5);
    EXPECT_EQ(bytesOf(zad()), le32(11) + '\x01' + sampleTagBytes("97.5") + newBlock);
}

// The read switch governs what callers are given, not the reading that a write needs to carry the
// other part over. If it applied there too, saving an analysis with reading off would erase the
// tags.
TEST_F(PeakFileStoreTest, WriteAnalysisKeepsTagsEvenWithReadingDisabled)
{
    store.writeTags(track(), sampleTags());
    store.setReadEnabled(false);
    store.writeAnalysis(track(), toBlock(sampleBlock), 128.0);
    EXPECT_EQ(bytesOf(zad()), le32(11) + '\x01' + sampleTagBytes("128.0") + sampleBlock);

    TrackMetaData read;
    EXPECT_EQ(store.readTags(track(), read), 0); // reading disabled answers nothing
    EXPECT_EQ(read, TrackMetaData());
}

TEST_F(PeakFileStoreTest, DisabledWritingTouchesNoFile)
{
    store.setWriteEnabled(false);
    store.writeTags(track(), sampleTags());
    store.writeAnalysis(track(), toBlock(sampleBlock), 120.0);
    EXPECT_FALSE(zad().exists());

    // The file is put there by hand, as the store is not writing. Removal obeys the same switch,
    // so the first call leaves it and the second, with writing on again, deletes it.
    writeBytes(zad(), le32(11) + '\x00');
    store.removePeakFile(track());
    EXPECT_TRUE(zad().existsAsFile());
    store.setWriteEnabled(true);
    store.removePeakFile(track());
    EXPECT_FALSE(zad().exists());
}

// The version decides how many strings precede the block. A version 5 file has nine, so fields 0
// to 8 are read and the later ones keep their "preset", rather than being emptied.
TEST_F(PeakFileStoreTest, ReadsOlderVersionsWithTheirFieldCounts)
{
    struct Case { int32_t version; int strings; };
    const Case cases[] = {{5, 9}, {6, 11}, {7, 13}, {10, 13}};
    const char* values[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11", "a12"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        std::string bytes = le32(c.version) + '\x01';
        for (int i = 0; i < c.strings; ++i)
            bytes += text(values[i]);
        bytes += sampleBlock;
        writeBytes(zad(), bytes);

        TrackMetaData read;
        for (int i = 0; i < TrackMetaData::NumFields; ++i)
            read[i] = "preset";
        EXPECT_EQ(store.readTags(track(), read), c.version);
        for (int i = 0; i < TrackMetaData::NumFields; ++i)
            EXPECT_EQ(read[i], i < c.strings ? juce::String(values[i]) : juce::String("preset")) << i;

        // Starts at a value that none of the cases has, so the check below proves that the version
        // came from the file.
        int version = 11;
        EXPECT_EQ(fromBlock(store.readAnalysis(track(), version)), sampleBlock);
        EXPECT_EQ(version, c.version);

        // Rewriting upgrades the file and keeps the block.
        store.writeTags(track(), sampleTags());
        // To find the block, the writer has to skip as many strings as the old version holds.
        // Skipping thirteen in a version 5 file would take four more zero-ended pieces out of the
        // block itself.
        EXPECT_EQ(bytesOf(zad()), le32(11) + '\x01' + sampleTagBytes("120") + sampleBlock);
    }
}

TEST_F(PeakFileStoreTest, VersionBelowFiveIsDeletedWithItsMessage)
{
    // The negative value matters: read as unsigned, -3 would be 4294967293 and pass for a very new
    // version.
    for (int32_t version : {4, 0, -3})
        for (bool viaTags : {true, false})
        {
            SCOPED_TRACE(testing::Message() << version << (viaTags ? " readTags" : " readAnalysis"));
            // Written again in each round because the read before it deleted the file.
            writeBytes(zad(), le32(version) + '\x01' + sampleTagBytes("1") + sampleBlock);
            JuceLogCapture log;
            if (viaTags)
            {
                TrackMetaData read;
                EXPECT_EQ(store.readTags(track(), read), 0);
            }
            else
            {
                int v = 11;
                EXPECT_TRUE(store.readAnalysis(track(), v).isEmpty());
                // The version found is reported even though the block comes back empty and the
                // file is deleted.
                EXPECT_EQ(v, version);
            }
            EXPECT_TRUE(log.contains("Incorrect Peak file version number, trying to delete it: "
                                     + zad().getFullPathName()));
            EXPECT_FALSE(zad().exists());
        }
}

// On POSIX systems replacing a file by rename depends on the rights of the folder, not on the mode
// of the file, so the store has to respect the read-only mode itself. The version 4 content covers
// the readers too, which would otherwise delete such a file.
TEST_F(PeakFileStoreTest, ReadOnlyFileStaysUnchanged)
{
    const std::string golden = le32(11) + '\x01' + sampleTagBytes("128.0") + sampleBlock;
    const std::string old = le32(4) + '\x01';
    for (const std::string& content : {golden, old})
    {
        writeBytes(zad(), content);
        ASSERT_EQ(::chmod(zad().getFullPathName().toRawUTF8(), 0444), 0);

        store.writeTags(track(), TrackMetaData());
        store.writeAnalysis(track(), juce::MemoryBlock(), 1.0);
        store.removePeakFile(track());
        TrackMetaData read;
        store.readTags(track(), read);
        int version = 0;
        store.readAnalysis(track(), version);

        EXPECT_EQ(bytesOf(zad()), content);
        ::chmod(zad().getFullPathName().toRawUTF8(), 0644);
        zad().deleteFile();
    }
}

// An answer of 0 means that no tags were delivered, whether the file has none or does not exist.
// The record then stays as it was, cache mark included, whereas a successful read clears the mark.
TEST_F(PeakFileStoreTest, TagFlagZeroAndMissingFiles)
{
    // A valid version without tags: readTags answers 0 and leaves the record.
    writeBytes(zad(), le32(11) + '\x00' + sampleBlock);
    TrackMetaData read;
    read[TrackMetaData::Artist] = "untouched";
    read.cacheMark = true;
    EXPECT_EQ(store.readTags(track(), read), 0);
    EXPECT_EQ(read[TrackMetaData::Artist], "untouched");
    EXPECT_TRUE(read.cacheMark);

    // writeTags keeps the whole remainder as the block and sets the flag.
    store.writeTags(track(), sampleTags());
    EXPECT_EQ(bytesOf(zad()), le32(11) + '\x01' + sampleTagBytes("120") + sampleBlock);

    // A missing file: empty block, the caller's version preset kept.
    int version = 11;
    EXPECT_TRUE(store.readAnalysis(track("Other.mp3"), version).isEmpty());
    EXPECT_EQ(version, 11);
    EXPECT_EQ(store.readTags(track("Other.mp3"), read), 0);
    EXPECT_FALSE(juce::File(track("Other.mp3") + ".zad.lck").exists());
}

TEST_F(PeakFileStoreTest, BadOverviewCountMeansNoAnalysisBlock)
{
    std::string header = analysisBlock(120.0, 0, 100, 0, {-1, -1, -1, -1, -1}, {});
    // An empty overview gives 44 bytes. Cutting to 40 removes the size field, so that each case
    // can add its own.
    header.resize(40);
    struct Case { const char* what; std::string block; bool valid; };
    const Case cases[] = {
        {"negative count", header + le32(-4) + std::string(8, '\0'), false},
        {"not a multiple of 4", header + le32(6) + std::string(8, '\0'), false},
        {"larger than the rest", header + le32(4000) + std::string(8, '\0'), false},
        {"shorter than the fixed part", header.substr(0, 10), false},
        {"empty overview", header + le32(0), true},
        {"two values", header + le32(8) + std::string(8, '\0'), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeBytes(zad(), le32(11) + '\x00' + c.block);
        JuceLogCapture log;
        int version = 0;
        const juce::MemoryBlock block = store.readAnalysis(track(), version);
        EXPECT_EQ(version, 11);
        // A rejected block comes back empty and leaves a log line, but the version is still
        // reported: the damage lies in the block, not in the file header.
        EXPECT_EQ(fromBlock(block), c.valid ? c.block : std::string());
        EXPECT_EQ(log.contains("damaged analysis block"), !c.valid);
    }
}

TEST_F(PeakFileStoreTest, FailedWriteKeepsTheOldContent)
{
    // A name that fits, with its lock file, in the file system's name limit,
    // while no temporary name beside it can be linked: the replacement fails.
    const juce::String name = juce::String::repeatedString("t", 246);
    // 246 characters and ".zad" make 250, and ".lck" brings that to 254, just inside the usual
    // limit of 255 bytes. A temporary name that adds more than five characters to the file's name
    // no longer fits.
    const juce::File file = zad(name);
    const std::string golden = le32(11) + '\x01' + sampleTagBytes("128.0") + sampleBlock;
    writeBytes(file, golden);
    // Makes sure that the long name can be created here at all, before the failure of the writes
    // is taken to mean anything.
    ASSERT_EQ(bytesOf(file), golden);

    JuceLogCapture log;
    store.writeTags(track(name), TrackMetaData());
    store.writeAnalysis(track(name), juce::MemoryBlock(), 1.0);
    EXPECT_EQ(bytesOf(file), golden);
    EXPECT_TRUE(log.contains("cannot be written")) << log.all().toStdString();
    EXPECT_FALSE(juce::File(file.getFullPathName() + ".lck").exists());
}

// A writer of two files replaces both or neither: each new file is written
// beside its old one, and the old one stays until the writer lets it go.
TEST_F(PeakFileStoreTest, AReplacementHeldBackAtItsLastStepLeavesTheOldFileAndNothingElse)
{
    const std::string golden = le32(11) + '\x01' + sampleTagBytes("128.0") + sampleBlock;
    const std::string newBlock = analysisBlock(97.5, 0, 44100, 0, {-1, -1, -1, -1, -1}, {0.75f});
    const QString trackPath = QString::fromUtf8(track().toRawUTF8());
    const juce::File grid(juce::String::fromUTF8(BeatAnalysisData::analysisFilePath(trackPath).toUtf8().constData()));
    // Lists the whole folder in a fixed order, hidden files included, so a leftover lock or
    // temporary file shows up in the comparison.
    const auto names = [this] {
        juce::StringArray found;
        for (const juce::File& f : dir.folder().findChildFiles(juce::File::findFiles, false, "*"))
            found.add(f.getFileName());
        found.sort(false);
        return found.joinIntoString(" ").toStdString();
    };
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "let go" : "held back");
        writeBytes(zad(), golden);
        writeBytes(grid, "old grid");
        int asked = 0;
        {
            // Lives in an inner scope so that it is gone before the folder is listed. In the round
            // that never calls place(), its unplaced file has to vanish with it.
            BeatAnalysisData::PendingFile pending(trackPath, QByteArray("new grid"));
            ASSERT_TRUE(pending.isWritten());
            EXPECT_EQ(bytesOf(grid), "old grid");
            // The callback decides the last step of the replacement: true lets the new file take
            // the old one's place, false drops it. Placing the grid inside the callback ties the
            // two files together, as both new versions are already written by then.
            store.writeTagsAndAnalysis(track(), sampleTags(), toBlock(newBlock), [&] {
                ++asked;
                // The new file is written, the old one still in place, the lock held.
                EXPECT_EQ(bytesOf(zad()), golden);
                EXPECT_TRUE(juce::File(zad().getFullPathName() + ".lck").exists());
                if (replace) {
                    EXPECT_TRUE(pending.place());
                }
                return replace;
            });
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(bytesOf(grid), replace ? "new grid" : "old grid");
        int version = 0;
        EXPECT_EQ(fromBlock(store.readAnalysis(track(), version)), replace ? newBlock : sampleBlock);
        EXPECT_EQ(names(), "Track.mp3.xml Track.mp3.zad");
    }

    // Nothing to replace: never asked.
    store.setWriteEnabled(false);
    bool asked = false;
    // The assignment is intended: it records the call and returns true in one expression.
    store.writeTagsAndAnalysis(track(), sampleTags(), toBlock(newBlock), [&] { return asked = true; });
    EXPECT_FALSE(asked);
}

// The inputs are every prefix of a good file, from empty to complete, and 200 random strings of 0
// to 159 bytes. The generator has a fixed seed, so a failure comes back with the same input on the
// next run.
TEST_F(PeakFileStoreTest, TruncatedAndRandomFilesNeverCrash)
{
    const std::string golden = le32(11) + '\x01' + sampleTagBytes("128.0") + sampleBlock;
    JuceLogCapture quiet;
    std::mt19937 random(1234);
    std::vector<std::string> inputs;
    for (size_t n = 0; n <= golden.size(); ++n)
        inputs.push_back(golden.substr(0, n));
    for (int i = 0; i < 200; ++i)
    {
        std::string bytes(random() % 160, '\0');
        for (char& b : bytes)
            b = char(random());
        if (i % 2 == 0 && bytes.size() >= 5)
        {
            // Random bytes seldom form a plausible version. Every second input of at least 5 bytes
            // therefore gets a version from 5 to 12 and a flag of 0 or 1, which takes it past the
            // version check into the parsing of strings and block.
            bytes.replace(0, 4, le32(int32_t(5 + random() % 8)));
            bytes[4] = char(random() % 2);
        }
        inputs.push_back(bytes);
    }

    for (const std::string& input : inputs)
    {
        writeBytes(zad(), input);
        TrackMetaData read;
        store.readTags(track(), read);
        // Restored before each step, since reading a version below 5 deletes the file and the next
        // call would find nothing.
        writeBytes(zad(), input);
        int version = 0;
        const juce::MemoryBlock block = store.readAnalysis(track(), version);
        if (!block.isEmpty())
        {
            EXPECT_TRUE(PeakFileStore::isAnalysisBlockValid(block.getData(), block.getSize()));
        }

        writeBytes(zad(), input);
        store.writeTags(track(), sampleTags());
        store.writeAnalysis(track(), toBlock(sampleBlock), 128.0);
        // Whatever was there before, one write of each kind has to leave a complete current file.
        const ParsedFile parsed = parseCurrent(bytesOf(zad()));
        EXPECT_EQ(parsed.version, 11);
        EXPECT_EQ(parsed.strings, 13);
        EXPECT_TRUE(parsed.blockValid);
    }
}

TEST_F(PeakFileStoreTest, TwoProcessesWritingOneTrackAlwaysLeaveBothBlocks)
{
    // Both parts exist before the children start, so every later read can demand tags and block
    // together.
    store.writeTags(track(), sampleTags());
    store.writeAnalysis(track(), toBlock(sampleBlock), 128.0);
    const std::string path = zad().getFullPathName().toStdString();

    pid_t children[2];
    for (int k = 0; k < 2; ++k)
    {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        // The child leaves through _exit and not by returning. A return would run the fixture's
        // teardown in the child as well, and its copy of the temporary folder object would delete
        // the folder that the others still use.
        if (children[k] == 0)
        {
            PeakFileStore own;
            for (int i = 0; i < 200; ++i)
            {
                // The two children are out of step: in the same round one writes tags while the
                // other writes analysis. Each write has to read the other part and put it back,
                // which is where an update could get lost without the lock.
                if ((i + k) % 2 == 0)
                {
                    TrackMetaData tags = sampleTags();
                    tags[TrackMetaData::Artist] = "writer " + juce::String(k) + " " + juce::String(i);
                    own.writeTags(track(), tags);
                }
                else
                {
                    // One to seven values, so blocks run from 48 to 72 bytes and the file length
                    // keeps changing. A mix of old and new content would then fail the size check
                    // in parseCurrent.
                    std::vector<float> overview(size_t(1 + i % 7), 0.125f);
                    own.writeAnalysis(track(),
                                      toBlock(analysisBlock(100.0 + i, 0, k * 1000 + i, 0,
                                                            {-1, -1, -1, -1, -1}, overview)),
                                      100.0 + i);
                }
            }
            ::_exit(0);
        }
    }

    // Read without the lock while they write: a replaced file is whole or old.
    int reads = 0;
    int running = 2;
    int statuses[2] = {-1, -1};
    bool torn = false;
    while (running > 0)
    {
        const ParsedFile parsed = parseCurrent(bytesOf(zad()));
        // Reports the first bad read only and kills the children, but the loop goes on until both
        // have been waited for, so that no child process outlives the test.
        if (!torn && !(parsed.version == 11 && parsed.flag == 1 && parsed.strings == 13 && parsed.blockValid))
        {
            torn = true;
            ADD_FAILURE() << "read " << reads << ": version " << parsed.version << ", flag " << parsed.flag
                          << ", " << parsed.strings << " strings, block valid " << parsed.blockValid;
            for (pid_t child : children)
                ::kill(child, SIGKILL);
        }
        ++reads;
        for (int k = 0; k < 2; ++k)
        {
            int status = 0;
            // A status of -1 marks a child not yet collected. WNOHANG returns at once if it is
            // still running, which keeps the reads going.
            if (statuses[k] == -1 && ::waitpid(children[k], &status, WNOHANG) == children[k])
            {
                statuses[k] = status;
                --running;
            }
        }
    }
    ASSERT_FALSE(torn);
    for (int status : statuses)
    {
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_GT(reads, 0);

    TrackMetaData read;
    EXPECT_EQ(store.readTags(track(), read), 11);
    EXPECT_TRUE(read[TrackMetaData::Artist].startsWith("writer "));
    int version = 0;
    EXPECT_FALSE(store.readAnalysis(track(), version).isEmpty());
    EXPECT_FALSE(juce::File(path + ".lck").exists());
    // No temporary file is left beside the track.
    EXPECT_EQ(dir.folder().getNumberOfChildFiles(juce::File::findFiles), 1);
}

// Expects to start without an instance, so any other test in the same process that makes one has
// to delete it again. A second makeInstance returns the existing object, with reading and writing
// enabled from the start.
TEST(PeakFileStoreInstanceTest, OneInstancePerProcess)
{
    EXPECT_EQ(PeakFileStore::instance(), nullptr);
    PeakFileStore& made = PeakFileStore::makeInstance();
    EXPECT_EQ(PeakFileStore::instance(), &made);
    EXPECT_EQ(&PeakFileStore::makeInstance(), &made);
    EXPECT_TRUE(made.isReadEnabled());
    EXPECT_TRUE(made.isWriteEnabled());
    PeakFileStore::deleteInstance();
    EXPECT_EQ(PeakFileStore::instance(), nullptr);
}
