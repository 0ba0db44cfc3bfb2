// Opening tracks for the decks: the order of the formats and what the log
// says when none takes a file, the decoded-cache source and the compressed
// source.
#include "StreamingFixtures.h"

#include "media/AudioReaderFactory.h"
#include "engine/CompressedAudioSource.h"
#include "engine/RawAudioSource.h"
#include "media/FModAudioFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

using namespace streamingtest;

namespace {

// The general decoder needs its process-wide set-up, made once for the run.
class DecoderEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // An instance that already exists is left to its owner: m_system then stays null, and
        // TearDown() resets an empty pointer, which does nothing.
        if (!FModSystem::instance())
            m_system = std::make_unique<FModSystem>();
    }
    void TearDown() override { m_system.reset(); }

private:
    std::unique_ptr<FModSystem> m_system;
};

::testing::Environment* const decoderEnvironment = ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed by the
// end of the statement and the next line can open the complete file. A failed write is not
// reported here.
void writeBytes(const juce::String& path, const std::string& bytes)
{
    std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

TEST(AudioReaderFactoryTest, FormatsAreTriedInOrderAndRefusalsAreLogged)
{
    TempFolder folder;
    juce::AiffAudioFormat aiff;
    ASSERT_TRUE(writeWav(folder.path("pcm.wav"), 1000, 2, 44100.0, 16, sinePair));
    ASSERT_TRUE(writeAudio(aiff, folder.path("aiff.aiff"), 1000, 2, 44100.0, 16, sinePair));
    // AIFF content under a ".wav" name: refused by the WAV reader, never
    // offered to the AIFF reader, taken by the general decoder.
    ASSERT_TRUE(writeAudio(aiff, folder.path("aiff.wav"), 1000, 2, 44100.0, 16, sinePair));
    // One repeated byte carries no header that a format could recognise, so the same content shows
    // how the log text depends on the extension alone.
    const std::string noise(5000, '\x5a');
    writeBytes(folder.path("noise.wav"), noise);
    writeBytes(folder.path("noise.wma"), noise);
    writeBytes(folder.path("noise.m4a"), noise);
    writeBytes(folder.path("noise.xyz"), noise);

    struct Case
    {
        const char* name;
        const char* format;   // null: refused
        // Null for the accepted cases, where it is never appended to a string. The comparison is
        // exact, so the number of leading spaces counts: two for the refused files, one for the
        // file that does not exist.
        const char* logged;   // what the log line ends with
    };
    const Case cases[] = {
        {"pcm.wav", "WAV file", nullptr},
        {"aiff.aiff", "AIFF file", nullptr},
        {"aiff.wav", "FMOD FILE", nullptr},
        {"noise.wav", nullptr, "  -- unsupported FMOD format"},
        {"noise.wma", nullptr, "  -- unsupported WMA format"},
        {"noise.m4a", nullptr, "  -- unsupported format"},
        {"noise.xyz", nullptr, "  -- unsupported format"},
        {"missing.wav", nullptr, " -- unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case, so a line logged for one file cannot satisfy or spoil the
        // check of the next.
        JuceLogCapture log;
        const juce::String path = folder.path(c.name);
        std::unique_ptr<juce::AudioFormatReader> reader(createAudioReader(path));
        if (c.format) {
            // ASSERT rather than EXPECT, because the lines below dereference the reader; a failure
            // here ends the whole test, including the remaining cases.
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(reader->getFormatName(), c.format);
            EXPECT_EQ(reader->lengthInSamples, 1000);
            EXPECT_TRUE(log.all().isEmpty());
        } else {
            EXPECT_EQ(reader, nullptr);
            EXPECT_EQ(log.all(), "Couldn't open " + path + c.logged);
        }
    }
}

TEST(AudioReaderFactoryTest, ARefusedWmaFileIsClosed)
{
    TempFolder folder;
    const juce::String path = folder.path("noise.wma");
    writeBytes(path, std::string(5000, '\x33'));
    // Counts the entries of Linux's per-process descriptor directory. Listing it may take a
    // descriptor too, but that adds the same to both counts.
    auto openDescriptors = [] {
        return juce::File("/proc/self/fd").getNumberOfChildFiles(juce::File::findFiles | juce::File::findDirectories);
    };
    JuceLogCapture log;
    const int before = openDescriptors();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(createAudioReader(path), nullptr);
    // One descriptor left open per refusal would give before + 20. The margin of 5 allows for a
    // few that a library opens once and keeps.
    EXPECT_LT(openDescriptors(), before + 5);
}

TEST(RawAudioSourceTest, ReadsWholeFramesAndLeavesTheRestAlone)
{
    TempFolder folder;
    const juce::String path = folder.path("0.raw");
    // Interleaved native floats, left then right, 8 bytes a frame: 1000 frames take 8000 bytes,
    // and the torn 5 make 8005, which must still count as 1000 frames.
    std::string bytes;
    for (int frame = 0; frame < 1000; ++frame)
        for (float v : {leftAt(frame), rightAt(frame)})
            bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    bytes.append(5, '\x7f');   // a torn frame at the end
    writeBytes(path, bytes);

    vyr::ref_ptr<RawAudioSource> source(new RawAudioSource(QString::fromUtf8(path.toRawUTF8())));
    EXPECT_EQ(source->length(), 1000);

    struct Case
    {
        int start, count, delivered;
    };
    // The first case runs into the end of the file and the next goes back to frame 0, so a stream
    // position or end-of-file state carried over between reads would show.
    const Case cases[] = {{995, 10, 5}, {0, 3, 3}, {500, 1, 1}, {999, 1, 1}, {1000, 4, 0}, {12, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.count);
        // One element more than requested, so that a write past the count is caught and data() is
        // valid for a count of 0. For 995+10, elements 0 to 4 hold frames 995 to 999 and elements
        // 5 to 10 must still be 42.
        std::vector<float> left(size_t(c.count + 1), 42.0f), right(size_t(c.count + 1), 42.0f);
        EXPECT_EQ(source->read(c.start, c.count, left.data(), right.data()), c.delivered);
        for (int i = 0; i <= c.count; ++i) {
            const bool written = i < c.delivered;
            EXPECT_EQ(left[size_t(i)], written ? leftAt(c.start + i) : 42.0f) << i;
            EXPECT_EQ(right[size_t(i)], written ? rightAt(c.start + i) : 42.0f) << i;
        }
    }

    // Frames appended later are read; the length stays as it was taken.
    std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc).write(bytes.data(), 8000);
    {
        // The rewrite above dropped the torn 5 bytes, so this frame starts at byte 8000, exactly
        // where frame 1000 belongs. The inner scope closes the stream, which puts the frame in the
        // file before it is read.
        std::ofstream more(path.toStdString(), std::ios::binary | std::ios::app);
        for (float v : {leftAt(1000), rightAt(1000)})
            more.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
    float l = 0.0f, r = 0.0f;
    // Succeeds only if read() goes by what the file holds now and not by length(), which is still
    // 1000.
    EXPECT_EQ(source->read(1000, 1, &l, &r), 1);
    EXPECT_EQ(l, leftAt(1000));
    EXPECT_EQ(source->length(), 1000);
}

TEST(RawAudioSourceTest, AMissingCacheFileThrows)
{
    TempFolder folder;
    EXPECT_THROW(RawAudioSource(QString::fromUtf8(folder.path("none.raw").toRawUTF8())), std::runtime_error);

    const juce::String path = folder.path("gone.raw");
    // 80 bytes are ten whole frames, so frame 0 is within the length taken at construction and the
    // throw below comes from the missing file, not from the range.
    writeBytes(path, std::string(80, '\0'));
    vyr::ref_ptr<RawAudioSource> source(new RawAudioSource(QString::fromUtf8(path.toRawUTF8())));
    // On Linux a deleted file stays readable through a descriptor that is already open, so the
    // throw also shows that the constructor kept none for this read.
    juce::File(path).deleteFile();
    float l = 0.0f, r = 0.0f;
    // The thread's file is opened at its first read.
    EXPECT_THROW(source->read(0, 1, &l, &r), std::runtime_error);
}

TEST(CompressedAudioSourceTest, EachThreadReadsThroughAReaderOfItsOwn)
{
    TempFolder folder;
    const juce::String path = folder.path("sine.wav");
    ASSERT_TRUE(writeWav(path, 5000, 2, 44100.0, 32, sinePair));
    vyr::ref_ptr<AudioSource> source(new CompressedAudioSource(QString::fromUtf8(path.toRawUTF8())));

    // Returns the number of wrong results instead of asserting, so the same check can run on
    // another thread and be judged on this one. The buffers start at 9, so silence has to be
    // written, not merely left.
    auto check = [&source](int start) {
        std::vector<float> left(100, 9.0f), right(100, 9.0f);
        int mismatches = source->read(start, 100, left.data(), right.data()) == 100 ? 0 : 1;
        for (int i = 0; i < 100; ++i) {
            const bool inside = start + i < 5000;
            mismatches += left[size_t(i)] != (inside ? sinePair(start + i, 0) : 0.0f);
            mismatches += right[size_t(i)] != (inside ? sinePair(start + i, 1) : 0.0f);
        }
        return mismatches;
    };
    EXPECT_EQ(check(0), 0);
    // Frames 4950 to 4999 are real and the other 50 must be zeros, yet the read still reports all
    // 100, unlike RawAudioSource, which returns a short count.
    EXPECT_EQ(check(4950), 0);   // past the end: silence
    // No count of mismatches can be -1, so the check fails if the thread never stores its result.
    // The join comes before other is read and keeps the captured references valid.
    int other = -1;
    std::thread([&] { other = check(1234); }).join();
    EXPECT_EQ(other, 0);

    // A file that cannot be opened writes nothing.
    vyr::ref_ptr<AudioSource> missing(new CompressedAudioSource(QString::fromUtf8(folder.path("none.wav").toRawUTF8())));
    JuceLogCapture log;
    // The marker 7 tells an untouched buffer from one filled with silence.
    float l = 7.0f, r = 7.0f;
    EXPECT_EQ(missing->read(0, 1, &l, &r), 0);
    EXPECT_EQ(l, 7.0f);
}
